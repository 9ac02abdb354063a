// PreparePPFFile on names that are not ordinary files: each is refused at
// once, without reading from it.
#include <sys/stat.h>

#include <cstdlib>
#include <future>

#include "app_fixture.hpp"

namespace inkhaven::app::test {
namespace {

using PreparePathTest = AppFixture;

// A runaway read cannot be stopped from here, so a call that does not come
// back ends the test program instead of hanging it.
Result<Prepared> PrepareWithin(App& app, const std::string& path) {
  auto call = std::make_shared<std::packaged_task<Result<Prepared>()>>([&app, path] { return app.PreparePPFFile(path); });
  auto done = call->get_future();
  std::thread([call] { (*call)(); }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "PreparePPFFile(" << path << ") did not come back within 10 s";
    std::_Exit(1);
  }
  return done.get();
}

TEST_F(PreparePathTest, OnlyOrdinaryFilesUpToTheLimitAreRead) {
  auto app = Start();
  const fs::path fifo = dir_ / "job.ppf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.ppf");
  const fs::path big = dir_ / "big.ppf";
  Spit(big, "%!PS");
  fs::resize_file(big, static_cast<uintmax_t>(kMaxPPFBytes) + 1);  // sparse: nothing is written

  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {fifo.string(), fifo.string() + " is not an ordinary file"},
      {"/dev/zero", "/dev/zero is not an ordinary file"},
      {(dir_ / "folder.ppf").string(), (dir_ / "folder.ppf").string() + " is a folder"},
      {big.string(), big.string() + " is too large: a PPF job may have at most 192 MiB"},
  };
  for (const auto& c : cases) {
    auto got = PrepareWithin(*app, c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.error);
  }
  EXPECT_EQ(app->currentSettings().NextFileID, 7234) << "nothing was read, no file id taken";
}

}  // namespace
}  // namespace inkhaven::app::test
