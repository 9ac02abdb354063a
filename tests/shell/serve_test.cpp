// The operations and events of the App over HTTP, in-process and through the
// `inkhaven serve` command.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/operations.hpp"
#include "common/files.hpp"
#include "http_server.hpp"
#include "support/test_support.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
namespace fs = std::filesystem;

class ServeAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Spit(dir_ / "settings.json", common::DumpJson(Json{{"dataDir", (dir_ / "data").string()},
                                                                {"pollSeconds", 600}}));
    auto events = [this](std::string name, Json payload) { bridge_.Emit(name, payload); };
    app_ = app::newApp(nullptr, events, dir_ / "settings.json");
    app::RegisterOperations(bridge_, *app_);
    server_ = std::make_unique<HttpServer>(bridge_, std::map<std::string, PageFile>{}, "tok");
    auto port = server_->Bind(0);
    ASSERT_TRUE(port);
    port_ = *port;
    thread_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    server_->Stop();
    thread_.join();
    app_->shutdown();
  }
  Json Call(const std::string& op, Json args) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(5, 0);
    for (int i = 0; i < 200; ++i) {
      auto r = c.Post("/api/call", {{"X-Inkhaven-Token", "tok"}}, common::DumpJson(Json{{"op", op}, {"args", args}}),
                      "application/json");
      if (r) return Json::parse(r->body);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Json();
  }

  test::TempDir dir_;
  app::Bridge bridge_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(ServeAppTest, OperationRoundTrip) {
  Json state = Call("GetAppState", Json::array());
  ASSERT_TRUE(state.contains("result")) << state.dump();
  EXPECT_EQ(state["result"]["dataDir"], (dir_ / "data").string());
  EXPECT_EQ(state["result"]["machine"]["connected"], false);
  EXPECT_EQ(Call("ListJobs", Json::array({true})), Json::parse(R"({"result":[]})"));
  EXPECT_EQ(Call("GetJob", Json::array({"nope", 1})),
            Json::parse(R"({"error":"argument 2 of GetJob must be true or false"})"));
  EXPECT_EQ(Call("PreparePPFData", Json::array({"a.ppf", "!!"}))["error"].get<std::string>().rfind(
                "the dropped file could not be read: ", 0),
            0u);
}

TEST_F(ServeAppTest, EventStreamDeliversMachineAndTracked) {
  std::string received;
  std::mutex mu;
  std::atomic<bool> subscribed{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    c.Get(
        "/api/events?token=tok",
        [&](const httplib::Response&) {
          subscribed = true;
          return true;
        },
        [&](const char* data, size_t n) {
          std::lock_guard lock(mu);
          received.append(data, n);
          return received.find("event: tracked") == std::string::npos;
        });
  });
  // The response headers come once the stream is subscribed.
  for (int i = 0; i < 300; ++i) {
    if (subscribed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Json connected = Call("Connect", Json::array({"", true}));
  ASSERT_TRUE(connected.contains("result")) << connected.dump();
  reader.join();
  std::lock_guard lock(mu);
  EXPECT_NE(received.find("event: machine\ndata: {\"connected\":true"), std::string::npos) << received;
  size_t tracked = received.find("event: tracked\ndata: {\"jobId\":\"\",\"time\":\"");
  EXPECT_NE(tracked, std::string::npos) << received;
}

// `inkhaven serve` prints the address first, uses the run-only data folder
// and stops cleanly on Ctrl-C.
TEST(ServeCommand, AddressDataDirAndCtrlC) {
  test::TempDir dir;
  fs::path exe = INKHAVEN_BINARY_DIR "/shell/inkhaven";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::string settings = (dir.path() / "settings.json").string();
    std::string data = (dir.path() / "run-data").string();
    execl(exe.c_str(), "inkhaven", "serve", "--port", "0", "--settings", settings.c_str(), "--data-dir", data.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {0};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  std::string url(line);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(url, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n$)"))) << url;
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  c.set_read_timeout(5, 0);
  auto r = c.Post("/api/call", {{"X-Inkhaven-Token", m[2].str()}}, R"({"op":"Connect","args":["",true]})",
                  "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["result"]["connected"], true) << r->body;
  r = c.Post("/api/call", {{"X-Inkhaven-Token", m[2].str()}}, R"({"op":"GetAppState","args":[]})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["result"]["dataDir"], (dir.path() / "run-data").string());
  EXPECT_TRUE(fs::is_directory(dir.path() / "run-data" / "simulation" / "jobs"));

  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fclose(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string saved = test::Slurp(dir.path() / "settings.json");
  EXPECT_NE(saved.find("\"simulation\": true"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("run-data"), std::string::npos) << "the run-only folder is not saved";
}

}  // namespace
}  // namespace inkhaven::shell
