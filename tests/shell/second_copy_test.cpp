// A second running copy of the program on the same settings file or data
// folder is kept out: it would hand out the file ids the first one hands out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "common/json.hpp"
#include "run_inkhaven.hpp"
#include "support/test_support.hpp"

namespace inkhaven::shell {
namespace {

namespace fs = std::filesystem;

TEST(SecondCopy, SameSettingsOrDataFolderIsRefused) {
  test::TempDir dir;
  const fs::path settings = dir / "settings.json";
  const fs::path data = dir / "data";
  const fs::path exe = test::InkhavenBinary();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(exe.c_str(), "inkhaven", "serve", "--port", "0", "--settings", settings.c_str(), "--data-dir", data.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {0};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr) << "the first copy started";

  // The same settings file: the second start says so and ends (a copy that
  // starts all the same is stopped after 20 s).
  test::TempDir scratch;
  test::Ran second = test::RunShell("timeout 20 '" + exe.string() + "' serve --port 0 --settings '" +
                                        settings.string() + "' --data-dir '" + (dir / "other-data").string() + "'",
                                    scratch.path());
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_EQ(second.err, "inkhaven serve: Inkhaven is already running with the settings file " + settings.string() +
                            "; use the window that is open, or close it first.\n");
  EXPECT_FALSE(fs::exists(dir / "other-data")) << "nothing was opened";

  // Another settings file on the same data folder: the folder is not opened.
  test::Spit(dir / "own.json", common::DumpJson(common::Json{{"dataDir", data.string()}}));
  auto app = app::newApp(nullptr, nullptr, dir / "own.json");
  EXPECT_EQ(app->GetAppState().StoreError,
            "data folder " + data.string() + ": it is in use by another running copy of Inkhaven");
  EXPECT_FALSE(app->ListJobs(false)) << "job operations refuse";
  app.reset();

  kill(first, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  fclose(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Once the first copy is gone, both are free again.
  auto after = app::newApp(nullptr, nullptr, dir / "own.json");
  EXPECT_EQ(after->GetAppState().StoreError, "");
  EXPECT_TRUE(app::HoldSettingsFile(settings));
}

}  // namespace
}  // namespace inkhaven::shell
