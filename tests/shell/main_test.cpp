// `inkhaven --help` and the subcommands' own help, as a newcomer reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "run_inkhaven.hpp"

namespace inkhaven::shell {
namespace {

using test::RunInkhaven;

// Runs the built program for its help texts and for one misspelled subcommand, and checks the
// printed text with searches and regular expressions. The names in this list drive both help tests
// and go into the patterns unescaped, which works because they hold only letters and hyphens. A
// new subcommand is covered only once it is added here.
constexpr const char* kSubcommands[] = {"convert", "dem-info", "make-ppf", "serve", "probe", "fake-press"};

class MainHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(test::InkhavenBinary())) GTEST_SKIP() << "build the inkhaven target first";
  }
};

TEST_F(MainHelpTest, ListsEverySubcommandOnOneLineAndSaysWhatHappensWithoutOne) {
  const auto ran = RunInkhaven({"--help"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("Without a subcommand, inkhaven opens the operator's window"), std::string::npos) << ran.out;
  for (const char* name : kSubcommands) {
    // The name, at least two spaces, then a one-line description.
    const std::regex line(std::string("\n  ") + name + "  +[a-z][^\n]{10,}\n");
    EXPECT_TRUE(std::regex_search(ran.out, line)) << name << " in\n" << ran.out;
  }
}

TEST_F(MainHelpTest, EverySubcommandHelpEndsWithAnExample) {
  for (const char* name : kSubcommands) {
    const auto ran = RunInkhaven({name, "--help"});
    EXPECT_EQ(ran.status, 0) << name;
    // Each [^\n]* keeps the match on one line, and the closing \n$ demands that nothing follows
    // the example.
    const std::regex example(std::string("\nExample: [^\n]*inkhaven ") + name + "[^\n]*\n$");
    EXPECT_TRUE(std::regex_search(ran.out, example)) << name << ":\n" << ran.out;
  }
}

TEST_F(MainHelpTest, UnknownSubcommandFailsWithAMessage) {
  const auto ran = RunInkhaven({"convrt", "job.ppf"});
  EXPECT_NE(ran.status, 0);
  // The message must repeat the mistyped word.
  EXPECT_NE(ran.err.find("convrt"), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace inkhaven::shell
