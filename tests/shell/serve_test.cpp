// The operations and events of the App over HTTP, in-process and through the
// `inkhaven serve` command.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/operations.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"
#include "http_server.hpp"
#include "raw_http.hpp"
#include "support/test_support.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Exercises the App's operations and event stream over HTTP at two levels. The fixture builds the
// App, the bridge and the HttpServer inside the test process; its calls pass from an HTTP client
// through the server and the bridge to the App, whose events come back by the same bridge. The
// later tests start the program itself in a child process, read its address and token from the
// first line it prints, and talk to it from outside. Those cover what needs a real process, such
// as signals and peak memory, and also stream limits, refused bodies and slow connections.
class ServeAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings file must exist before newApp, which takes its data folder from it.
    test::Spit(dir_ / "settings.json",
               common::DumpJson(Json{{"dataDir", (dir_ / "data").string()}, {"pollSeconds", 600}}));
    // The App reports events by calling this function; passing them to bridge_ is what brings them
    // to the event stream.
    auto events = [this](std::string name, Json payload) { bridge_.Emit(name, payload); };
    app_ = app::newApp(nullptr, events, dir_ / "settings.json");
    app::RegisterOperations(bridge_, *app_);
    server_ = std::make_unique<HttpServer>(bridge_, std::map<std::string, PageFile>{}, "tok");
    auto port = server_->Bind(0);
    ASSERT_TRUE(port);
    port_ = *port;
    // Started last, when the operations are registered and the port is bound, because Run occupies
    // its thread until Stop.
    thread_ = std::thread([this] { server_->Run(); });
  }
  // Stop makes Run return, so the join ends. The App is shut down last, after the thread that runs
  // the server has ended.
  void TearDown() override {
    server_->Stop();
    thread_.join();
    app_->shutdown();
  }
  // Sends one operation with the fixture's token and returns the parsed body, whatever the HTTP
  // status. When no answer comes, as while the server is still starting, it tries again, up to 200
  // times with 10 ms between. After that it returns a null Json, on which the callers'
  // contains("result") is false.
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
  // Declared before app_ and server_, which both use it, so that it is destroyed after them.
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
  // rfind with position 0 only matches at the start, so 0 means the error begins with this text;
  // the rest of the message is left open. The character ! does not exist in Base64, so the data
  // cannot be decoded.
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
          // Returning false ends the request, and with it the reader thread, as soon as the
          // tracked event is in.
          return received.find("event: tracked") == std::string::npos;
        });
  });
  // The response headers come once the stream is subscribed.
  for (int i = 0; i < 300; ++i) {
    if (subscribed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The true asks for the simulated press, so no port is named. This one Connect must produce both
  // the machine and the tracked event.
  Json connected = Call("Connect", Json::array({"", true}));
  ASSERT_TRUE(connected.contains("result")) << connected.dump();
  // Waits for the tracked event, or for the request to fail, which the 10 s read timeout brings
  // about on a silent stream.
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
    // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(127);
  }
  // With its own write end closed, the test sees end of file if the child dies early; otherwise
  // fgets would wait forever.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {0};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  std::string url(line);
  std::smatch m;
  // Port 0 lets the system choose, so the real port and the token, 32 hex digits, are taken from
  // this line.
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
  // Waiting for the exit first means the settings file read below is in its final state.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fclose(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string saved = test::Slurp(dir.path() / "settings.json");
  EXPECT_NE(saved.find("\"simulation\": true"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("run-data"), std::string::npos) << "the run-only folder is not saved";
}

// `inkhaven serve` on a free port with a settings file and data folder of its
// own, stopped with Ctrl-C when the object goes away.
class ServeProcess {
 public:
  // Starts the program and returns once its address line is read. A constructor cannot use the
  // ASSERT macros, so failures return early with port_ at 0, and tests must check ok() first.
  ServeProcess() {
    fs::path exe = INKHAVEN_BINARY_DIR "/shell/inkhaven";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::string settings = (dir_.path() / "settings.json").string();
      std::string data = (dir_.path() / "data").string();
      execl(exe.c_str(), "inkhaven", "serve", "--port", "0", "--settings", settings.c_str(), "--data-dir", data.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    char line[512] = {0};
    if (pid_ < 0 || !fgets(line, sizeof line, out_)) return;
    std::string url(line);
    std::smatch m;
    if (!std::regex_search(url, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n$)"))) return;
    port_ = std::stoi(m[1]);
    token_ = m[2];
  }
  ~ServeProcess() {
    // The check matters: kill with -1 would signal every process the user may signal, not just a
    // child.
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      // Waits until the program has ended, since dir_ is destroyed right after this destructor's
      // body.
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Whether the program still runs (and so has not crashed).
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& token() const { return token_; }
  // Uses a fresh connection each time and adds the token to the caller's headers. The result is
  // empty when no answer comes, so tests check it before they read the status.
  httplib::Result Call(const std::string& body, httplib::Headers extra = {}) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    extra.emplace("X-Inkhaven-Token", token_);
    return c.Post("/api/call", extra, body, "application/json");
  }

 private:
  test::TempDir dir_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::string token_;
};

// An event stream opened by hand, so that a test decides when its client
// leaves. status() is the HTTP status of the answer, 0 when none came.
class RawStream {
 public:
  RawStream(int port, const std::string& token) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Bounds each recv to 15 s, so a server that stays silent leaves status_ at 0 rather than
    // hanging the test.
    timeval limit{15, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string request =
        "GET /api/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
    std::string head;
    char buf[512];
    // Reads just far enough for the status line; what follows stays unread and the connection
    // stays open.
    while (head.find("\r\n") == std::string::npos) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    std::smatch m;
    if (std::regex_search(head, m, std::regex(R"(^HTTP/1\.1 (\d{3}))"))) status_ = std::stoi(m[1]);
  }
  ~RawStream() { Close(); }
  RawStream(const RawStream&) = delete;
  RawStream& operator=(const RawStream&) = delete;
  int status() const { return status_; }
  // May be called more than once: fd_ turns -1 after the first close, so the destructor does
  // nothing after an early Close.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int status_ = 0;
};

// Open event streams never take the workers that calls need: beyond the cap
// a stream is refused with 503, calls still answer, and a stream whose client
// left frees its place within seconds.
TEST(ServeCommand, EventStreamsAreCappedAndCallsStillAnswer) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ok());
  std::vector<std::unique_ptr<RawStream>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(std::make_unique<RawStream>(serve.port(), serve.token()));
    ASSERT_EQ(streams.back()->status(), 200) << "stream " << i + 1;
  }
  // The ninth stream while eight are open, thus one above the cap.
  RawStream extra(serve.port(), serve.token());
  EXPECT_EQ(extra.status(), 503);

  for (const char* op : {"GetAppState", "Disconnect"}) {
    auto r = serve.Call(std::string(R"({"op":")") + op + R"(","args":[]})");
    ASSERT_TRUE(r) << op << " got no answer while the streams are open";
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(Json::parse(r->body).contains("result")) << r->body;
  }

  streams.front()->Close();
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The temporary stream closes at the end of this statement, so a try does not hold the place
    // it found.
    status = RawStream(serve.port(), serve.token()).status();
  }
  EXPECT_EQ(status, 200) << "the place of the stream whose client left is free again";
}

// Compressed bodies are refused before anything is inflated.
TEST(ServeCommand, CompressedBodiesAreRefused) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ok());
  auto gz = common::Gzip(R"({"op":"GetAppState","args":[]})", 6);
  ASSERT_TRUE(gz);
  for (const char* encoding : {"gzip", "deflate", "br"}) {
    // The same gzip bytes go out under all three names, so the header decides and not the body's
    // content.
    auto r = serve.Call(*gz, {{"Content-Encoding", encoding}});
    ASSERT_TRUE(r) << encoding;
    EXPECT_EQ(r->status, 415) << encoding;
  }
  auto plain = serve.Call(R"({"op":"GetAppState","args":[]})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
}

// The page and the answers go out as they are, whatever the browser accepts:
// compressing them on the loopback address only cost time (brotli took 1.6 s
// for the script).
TEST(ServeCommand, PageAndAnswersAreNotCompressed) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ok());
  httplib::Client c("127.0.0.1", serve.port());
  c.set_read_timeout(10, 0);
  // Keeps the body as it was sent, so that its size can be compared with Content-Length.
  c.set_decompress(false);
  for (const char* path : {"/", "/assets/app.js", "/assets/app.css"}) {
    auto r = c.Get(path, {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_FALSE(r->has_header("Content-Encoding")) << path << ": " << r->get_header_value("Content-Encoding");
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size())) << path;
    EXPECT_GT(r->body.size(), 100u) << path;
  }
  auto script = c.Get("/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->body.find("Inkhaven"), std::string::npos);
  auto answer = serve.Call(R"({"op":"GetAppState","args":[]})", {{"Accept-Encoding", "br, gzip"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  EXPECT_EQ(answer->body.rfind(R"({"result":)", 0), 0u) << answer->body.substr(0, 80);
}

// A field of /proc/PID/status in kB ("VmHWM": the peak resident memory).
long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // For "VmHWM:   5120 kB" the text after the colon goes to stol, which skips the blanks and
    // stops before kB, giving 5120. A missing field or process gives -1.
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Bodies that no call asked for are never inflated or kept: a gzip body that
// inflates to 128 MB, and 64 MB plain to a page path and to the API without
// the token, leave the program's peak memory where it was.
TEST(ServeCommand, RefusedBodiesCostNoMemory) {
  // A server that stops reading a body may close before it is all sent.
  signal(SIGPIPE, SIG_IGN);
  ServeProcess serve;
  ASSERT_TRUE(serve.ok());
  auto first = serve.Call(R"({"op":"GetAppState","args":[]})");
  ASSERT_TRUE(first);
  // The baseline is taken after a first call, so that the memory an ordinary call needs is not
  // counted as a rise.
  const long before = StatusKb(serve.pid(), "VmHWM");
  ASSERT_GT(before, 0);

  auto bomb = common::Gzip(std::string(128 * 1024 * 1024, '\0'), 9);
  ASSERT_TRUE(bomb);
  const std::string plain(64 * 1024 * 1024, 'a');
  httplib::Client c("127.0.0.1", serve.port());
  c.set_read_timeout(60, 0);
  c.set_write_timeout(60, 0);
  auto r = c.Post("/whatever", {{"Content-Encoding", "gzip"}}, *bomb, "application/json");
  EXPECT_TRUE(r && r->status == 415) << "gzip to a page path";
  r = c.Post("/whatever", plain, "application/octet-stream");
  EXPECT_TRUE(r && r->status == 404) << "plain body to a page path";
  r = c.Post("/api/call", plain, "application/json");
  EXPECT_TRUE(r && r->status == 401) << "call without the token";

  // Needed before the second reading: for an ended program StatusKb gives -1, and the comparison
  // below would pass.
  ASSERT_TRUE(serve.running());
  ASSERT_TRUE(serve.Call(R"({"op":"GetAppState","args":[]})"));
  const long after = StatusKb(serve.pid(), "VmHWM");
  // The limit is 48 MB, written in kB. It lies below the 64 MB plain body and the 128 MB inflated
  // one, so keeping either whole would exceed it. As a peak value, VmHWM also shows memory that
  // has been freed again.
  EXPECT_LT(after - before, 48 * 1024) << "peak memory rose from " << before / 1024 << " MB to " << after / 1024
                                       << " MB";
}

// Arguments nested 100,000 deep are refused while they are read, and the
// program goes on.
TEST(ServeCommand, DeeplyNestedArgumentsAreRefused) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ok());
  const size_t depth = 100000;
  // The brackets balance, so the text is valid JSON of about 200 kB and only its depth can be the
  // reason for the refusal.
  std::string body = R"({"op":"GetAppState","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  auto r = serve.Call(body);
  ASSERT_TRUE(r) << "no answer: the program " << (serve.running() ? "still runs" : "has ended");
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(Json::parse(r->body)["error"].get<std::string>().find("64 levels"), std::string::npos) << r->body;
  auto after = serve.Call(R"({"op":"GetAppState","args":[]})");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Slow sockets do not lock the operator out: 50 connections sending their
// headers a line at a time, 16 calls whose bodies trickle in a byte at a
// time and 16 chunked ones, all open while the page's calls are answered.
TEST(ServeCommand, SlowSocketsDoNotLockTheOperatorOut) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ok());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n";
  const std::string token = "X-Inkhaven-Token: " + serve.token() + "\r\n";
  std::vector<std::unique_ptr<test::RawConnection>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<test::RawConnection>(serve.port()));
    slow.back()->Send("POST /api/call HTTP/1.1\r\n" + host);
  }
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<test::RawConnection>(serve.port()));
    slow.back()->Send("POST /api/call HTTP/1.1\r\n" + host + token + "Content-Length: 100\r\n\r\n{");
    slow.push_back(std::make_unique<test::RawConnection>(serve.port()));
    slow.back()->Send("POST /api/call HTTP/1.1\r\n" + host + token + "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n");
  }
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int round = 0; !stop; ++round) {
      for (size_t i = 0; i < slow.size(); ++i) {
        // Indexes 0 to 49 are unfinished heads. After them the two kinds alternate: 50, 52 and so
        // on get one more body byte, 51, 53 and so on one more chunk holding a single space.
        std::string more = i < 50 ? "X-Slow-" + std::to_string(round) + ": 1\r\n" : i % 2 == 0 ? " " : "1\r\n \r\n";
        slow[i]->Send(more);
      }
      // Pauses 500 ms between rounds in steps of 50 ms, so that stop is noticed quickly and the
      // join is short.
      for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(1s);
  for (int i = 0; i < 3; ++i) {
    auto r = serve.Call(R"({"op":"GetAppState","args":[]})");
    EXPECT_TRUE(r && r->status == 200) << "call " << i + 1 << " got no answer while slow sockets are open";
  }
  stop = true;
  feeder.join();
}

// The page in a browser gets the window's content policy, may not be framed
// and sends no referrer.
TEST(ServeCommand, ThePageCarriesItsPolicies) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ok());
  httplib::Client c("127.0.0.1", serve.port());
  c.set_read_timeout(10, 0);
  auto r = c.Get("/");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  std::string policy = r->get_header_value("Content-Security-Policy");
  // Each directive is searched for by itself, so their order in the header does not matter.
  for (const char* directive : {"default-src 'self'", "script-src 'self'", "connect-src 'self'", "object-src 'none'",
                                "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " is missing from: " << policy;
  }
  EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace inkhaven::shell
