// The JSON the bridge answers for the page's main calls, kept as files in
// frontend/src/fixtures/ that the page's normalisation tests read. The files
// are compared by their shape (every member, its kind, the kind of a list's
// items): the key values themselves change from run to run. When a member
// comes, goes or changes kind, this test fails until the files are made again
// (INKHAVEN_WRITE_FIXTURES=1), and then the page's tests show what the page
// must follow.
#include <algorithm>
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "app/bridge.hpp"
#include "app/operations.hpp"
#include "app_fixture.hpp"
#include "common/codec.hpp"
#include "ppf/ppf_writer.hpp"

namespace inkhaven::app::test {
namespace {

using JsonFixtureTest = AppFixture;

const fs::path kFixtures = fs::path(INKHAVEN_SOURCE_DIR) / "frontend" / "src" / "fixtures";

// Values that differ from run to run, made the same: the temporary folder,
// times of day, and numbers of seconds or milliseconds since 1970.
Json Steady(const Json& j, const std::string& tempDir) {
  static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?)");
  static const std::regex clock(R"(^\d\d:\d\d:\d\d\.\d{3} )");
  static const std::regex local(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
  switch (j.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [k, v] : j.items()) out[k] = Steady(v, tempDir);
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& v : j) out.push_back(Steady(v, tempDir));
      return out;
    }
    case Json::value_t::string: {
      std::string s = j.get<std::string>();
      for (size_t at; !tempDir.empty() && (at = s.find(tempDir)) != std::string::npos;) {
        s.replace(at, tempDir.size(), "/tmp/fixture");
      }
      if (std::regex_match(s, local)) return "2026-01-02 03:04:05";
      return std::regex_replace(std::regex_replace(s, iso, "2026-01-02T03:04:05Z"), clock, "03:04:05.000 ");
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      // Seconds (from 2001) or milliseconds since 1970 are times of this run.
      auto v = j.get<int64_t>();
      if (v > 978307200 && v < 4102444800) return 1767323045;
      if (v > 978307200000 && v < 4102444800000) return 1767323045000;
      return j;
    }
    default:
      return j;
  }
}

// Job ids and folders carry the time of the run: each distinct one becomes
// "<kind>-1", "<kind>-2"... in the order met, the same in every file.
class Renamer {
 public:
  void Learn(const std::string& value, const std::string& kind) {
    if (!value.empty() && names_.find(value) == names_.end()) {
      names_[value] = kind + "-" + std::to_string(++counts_[kind]);
    }
  }
  Json Apply(const Json& j) const {
    if (j.is_object()) {
      Json out = Json::object();
      for (const auto& [k, v] : j.items()) out[k] = Apply(v);
      return out;
    }
    if (j.is_array()) {
      Json out = Json::array();
      for (const auto& v : j) out.push_back(Apply(v));
      return out;
    }
    if (!j.is_string()) return j;
    std::string s = j.get<std::string>();
    for (const auto& [from, to] : names_) {
      for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
    }
    return s;
  }

 private:
  std::map<std::string, std::string> names_;
  std::map<std::string, int> counts_;
};

// What the page's types rest on: the members, the kind of each value, and
// the kind of a list's items (all of them: a list whose items differ in
// shape keeps each distinct one).
Json Shape(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [k, v] : j.items()) out[k] = Shape(v);
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& v : j) {
        Json one = Shape(v);
        if (std::find(out.begin(), out.end(), one) == out.end()) out.push_back(std::move(one));
      }
      return out;
    }
    case Json::value_t::string:
      return "text";
    case Json::value_t::boolean:
      return "true or false";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

Json Answer(const Bridge& bridge, std::string_view op, Json args) {
  auto r = bridge.Call(op, std::move(args));
  EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error().message());
  return r ? *r : Json();
}

TEST_F(JsonFixtureTest, PageFixturesMatchTheBridgesAnswers) {
#ifdef _WIN32
  GTEST_SKIP() << "the fixtures hold the answers with POSIX paths";
#endif
  auto app = Start();
  ConnectSimulator(*app);
  Bridge bridge;
  RegisterOperations(bridge, *app);

  ppf::JobSpec job;
  job.jobName = "Spring flyer";
  job.width = 80;
  job.height = 104;
  Json prepared =
      Answer(bridge, "PreparePPFData", Json::array({"Spring flyer.ppf", common::Base64Encode(ppf::MakePPF(job))}));
  ASSERT_TRUE(prepared.is_object());
  Json keys = Json::array();
  for (const auto& u : prepared.at("units")) keys.push_back(u.at("planned"));
  Json sent = Answer(bridge, "SendToMachine", Json::array({{{"preparedId", prepared.at("id")}, {"keys", keys}}}));
  ASSERT_TRUE(sent.is_object());
  const std::string jobId = sent.value("jobId", "");
  ASSERT_NE(jobId, "") << sent.dump();

  std::map<std::string, Json> files = {
      {"app-state.json", Answer(bridge, "GetAppState", Json::array())},
      {"prepared.json", prepared},
      {"send-result.json", sent},
      {"job-rows.json", Answer(bridge, "ListJobRows", Json::array({true, 0, ""}))},
      {"job-detail.json", Answer(bridge, "GetJob", Json::array({jobId, true}))},
  };
  Renamer names;
  names.Learn(prepared.value("id", ""), "prepared");
  names.Learn(jobId, "job");
  const std::string temp = dir_.path().string();

  const bool write = std::getenv("INKHAVEN_WRITE_FIXTURES") != nullptr &&
                     std::string(std::getenv("INKHAVEN_WRITE_FIXTURES")) == "1";
  const std::string remake =
      "make the files again with INKHAVEN_WRITE_FIXTURES=1 build/test_app --gtest_filter=JsonFixtureTest.* and run "
      "the page's tests (cd frontend && npx vitest run)";
  for (const auto& [name, answer] : files) {
    const Json steady = names.Apply(Steady(answer, temp));
    const fs::path path = kFixtures / name;
    if (write) {
      fs::create_directories(kFixtures);
      Spit(path, common::DumpJson(steady, 2) + "\n");
      continue;
    }
    ASSERT_TRUE(fs::exists(path)) << path << " is missing: " << remake;
    Json kept = Json::parse(Slurp(path), nullptr, false);
    ASSERT_FALSE(kept.is_discarded()) << path << " is not JSON: " << remake;
    EXPECT_EQ(Shape(kept), Shape(steady)) << path << " no longer has the shape of what the bridge answers. If the "
                                          << "change is meant, " << remake;
  }
}

}  // namespace
}  // namespace inkhaven::app::test
