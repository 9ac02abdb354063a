#include "http_server.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace inkhaven::shell {
namespace {

using common::Json;

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.Add("Echo", 1, [](const Json& args) -> app::Result<Json> { return args[0]; });
    bridge.Add("Fail", 0, [](const Json&) -> app::Result<Json> { return common::Failf("the press is busy"); });
    server = std::make_unique<HttpServer>(
        bridge, std::map<std::string, PageFile>{{"/", {"text/html", "<h1>page</h1>"}}}, "tok123");
    auto port = server->Bind(0);
    ASSERT_TRUE(port);
    this->port = *port;
    thread = std::thread([this] { server->Run(); });
    // wait until the listener answers
    for (int i = 0; i < 200; ++i) {
      if (Client().Get("/")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void TearDown() override {
    server->Stop();
    thread.join();
  }
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    return c;
  }
  httplib::Result Call(const std::string& body, httplib::Headers headers = {{"X-Inkhaven-Token", "tok123"}}) {
    return Client().Post("/api/call", headers, body, "application/json");
  }

  app::Bridge bridge;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  int port = 0;
};

TEST_F(HttpServerTest, CallRoundTrip) {
  auto r = Call(R"({"op":"Echo","args":[{"a":[1,2]}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body), Json::parse(R"({"result":{"a":[1,2]}})"));
  auto f = Call(R"({"op":"Fail","args":[]})");
  EXPECT_EQ(Json::parse(f->body), Json::parse(R"({"error":"the press is busy"})"));
  auto bad = Call("not json");
  EXPECT_EQ(bad->status, 400);
}

TEST_F(HttpServerTest, TokenIsRequired) {
  EXPECT_EQ(Call(R"({"op":"Fail"})", {})->status, 401);
  EXPECT_EQ(Call(R"({"op":"Fail"})", {{"X-Inkhaven-Token", "tok12"}})->status, 401);
  EXPECT_EQ(Client().Get("/api/events")->status, 401);
  EXPECT_EQ(Client().Get("/")->status, 200) << "the page itself needs no token";
}

TEST_F(HttpServerTest, ForeignHostOrOriginIsRefused) {
  httplib::Headers evil_host = {{"X-Inkhaven-Token", "tok123"}, {"Host", "evil.example:80"}};
  EXPECT_EQ(Call(R"({"op":"Fail"})", evil_host)->status, 403);
  httplib::Headers evil_origin = {{"X-Inkhaven-Token", "tok123"}, {"Origin", "http://evil.example"}};
  EXPECT_EQ(Call(R"({"op":"Fail"})", evil_origin)->status, 403);
  httplib::Headers own_origin = {{"X-Inkhaven-Token", "tok123"},
                                 {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  EXPECT_EQ(Call(R"({"op":"Fail"})", own_origin)->status, 200);
}

TEST_F(HttpServerTest, EventStreamDeliversEmittedEvents) {
  std::string received;
  std::thread reader([&] {
    auto c = Client();
    c.Get("/api/events?token=tok123", [&](const char* data, size_t n) {
      received.append(data, n);
      return received.find("event: tracked") == std::string::npos;  // stop after the second event
    });
  });
  // Emit until the stream has subscribed and seen the first event.
  for (int i = 0; i < 400 && received.find("event: machine") == std::string::npos; ++i) {
    bridge.Emit("machine", Json{{"connected", true}});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bridge.Emit("tracked", Json{{"jobId", "x"}});
  reader.join();
  EXPECT_NE(received.find("event: machine\ndata: {\"connected\":true}\n\n"), std::string::npos) << received;
  EXPECT_NE(received.find("event: tracked\ndata: {\"jobId\":\"x\"}\n\n"), std::string::npos) << received;
}

TEST_F(HttpServerTest, PageAndMissingFiles) {
  auto r = Client().Get("/");
  EXPECT_EQ(r->body, "<h1>page</h1>");
  EXPECT_EQ(Client().Get("/nope.js")->status, 404);
}

}  // namespace
}  // namespace inkhaven::shell
