#include "http_server.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "raw_http.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
using namespace std::chrono_literals;

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.Add("Echo", 1, [](const Json& args) -> app::Result<Json> { return args[0]; });
    bridge.Add("Fail", 0, [](const Json&) -> app::Result<Json> { return common::Failf("the press is busy"); });
    server = std::make_unique<HttpServer>(
        bridge, std::map<std::string, PageFile>{{"/", {"text/html", "<h1>page</h1>"}}}, "tok123", Limits());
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
  virtual HttpLimits Limits() const { return {}; }
  // The head of a request to this server, up to and with its Host line.
  std::string Head(const std::string& requestLine) const {
    return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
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

// The file form: the body's bytes reach the operation in Base64 after the
// arguments in the address, and the answer is the one the JSON form gives.
TEST_F(HttpServerTest, FileFormIsTheSameCallAsTheJsonForm) {
  bridge.Add("Join", 2, [](const Json& args) -> app::Result<Json> { return args; });
  const std::string bytes("PPF\0\xff\x01 b\xc3\xa9ta", 12);
  const std::string base64 = "UFBGAP8BIGLDqXRh";
  auto viaJson = Call(R"({"op":"Join","args":["B\u00e9ta.ppf",")" + base64 + R"("]})");
  httplib::Headers token = {{"X-Inkhaven-Token", "tok123"}};
  auto viaFile = Client().Post("/api/call?op=Join&args=%5B%22B%C3%A9ta.ppf%22%5D", token, bytes,
                               "application/octet-stream");
  ASSERT_TRUE(viaJson && viaFile);
  EXPECT_EQ(viaFile->status, 200);
  EXPECT_EQ(Json::parse(viaFile->body), Json::parse(viaJson->body));
  EXPECT_EQ(Json::parse(viaFile->body)["result"], Json::parse(R"(["B\u00e9ta.ppf","UFBGAP8BIGLDqXRh"])"));
  // Nothing in the address's "args" can name another operation.
  auto smuggled = Client().Post("/api/call?op=Join&args=%5B%22x%22%5D%2C%22op%22%3A%22Fail%22", token, bytes,
                                "application/octet-stream");
  ASSERT_TRUE(smuggled);
  EXPECT_EQ(Json::parse(smuggled->body), Json::parse(R"({"result":["x","UFBGAP8BIGLDqXRh"]})")) << smuggled->body;
  // Without "args" the file is the only argument; a type's parameters do not matter.
  auto echo = Client().Post("/api/call?op=Echo", token, bytes, "Application/Octet-Stream; charset=binary");
  EXPECT_EQ(Json::parse(echo->body), Json::parse(R"({"result":"UFBGAP8BIGLDqXRh"})"));

  struct Bad {
    const char* target;
    int status;
    const char* error;
  } bad[] = {
      {"/api/call?op=Join&args=%7B%7D", 400, "the call's arguments must be a list"},
      {"/api/call?op=Join&args=%5B", 400, "the call could not be read"},
      {"/api/call?op=Echo&args=%5B1%5D", 200, "Echo"},  // one argument too many: the operation's own check
      {"/api/call?args=%5B%5D", 200, "no method"},
  };
  for (const auto& b : bad) {
    auto r = Client().Post(b.target, token, bytes, "application/octet-stream");
    ASSERT_TRUE(r) << b.target;
    EXPECT_EQ(r->status, b.status) << b.target;
    EXPECT_NE(Json::parse(r->body).value("error", "").find(b.error), std::string::npos) << b.target << ": " << r->body;
  }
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

// Every body that is not an authenticated call's, and every compressed one,
// is answered from the head alone: none of these bodies is ever sent, and the
// answer comes all the same, on a connection the server then closes.
TEST_F(HttpServerTest, BodiesAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"gzip to a page path", "POST /whatever HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 2000000\r\n", 415},
      {"plain body to a page path", "POST /whatever HTTP/1.1\r\nContent-Length: 400000000\r\n", 404},
      {"body to the page itself", "GET / HTTP/1.1\r\nContent-Length: 1000\r\n", 400},
      {"call without the token", "POST /api/call HTTP/1.1\r\nContent-Length: 100000000\r\n", 401},
      {"call without the token asking to go on", "POST /api/call HTTP/1.1\r\nExpect: 100-continue\r\n"
                                                 "Content-Length: 1000\r\n", 401},
      {"compressed call", "POST /api/call HTTP/1.1\r\nX-Inkhaven-Token: tok123\r\nContent-Encoding: br\r\n"
                          "Content-Length: 1000\r\n", 415},
      {"call above the cap", "POST /api/call HTTP/1.1\r\nX-Inkhaven-Token: tok123\r\nContent-Length: 300000000\r\n",
       413},
      // A file as it is grows by a third in Base64: 200 MB of it is above the cap.
      {"file above the cap", "POST /api/call?op=PreparePPFData HTTP/1.1\r\nX-Inkhaven-Token: tok123\r\n"
                             "Content-Type: application/octet-stream\r\nContent-Length: 209715200\r\n", 413},
      {"file without the token", "POST /api/call?op=PreparePPFData HTTP/1.1\r\n"
                                 "Content-Type: application/octet-stream\r\nContent-Length: 100000\r\n", 401},
      {"compressed file", "POST /api/call?op=PreparePPFData HTTP/1.1\r\nX-Inkhaven-Token: tok123\r\n"
                          "Content-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
                          "Content-Length: 1000\r\n", 415},
      {"call of unknown length", "POST /api/call HTTP/1.1\r\nX-Inkhaven-Token: tok123\r\n"
                                 "Transfer-Encoding: chunked\r\n", 411},
  };
  for (const auto& c : cases) {
    test::RawConnection conn(port);
    ASSERT_TRUE(conn.Send(c.head + "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")) << c.name;
    bool closed = false;
    std::string answer = conn.Read(4s, {}, &closed);
    EXPECT_EQ(test::RawConnection::StatusOf(answer), c.status) << c.name << ": " << answer.substr(0, 200);
    EXPECT_TRUE(closed) << c.name << ": the connection stays open for a body that will never be read";
  }
}

// Large calls hold their body in memory while they run, so only two are let
// in at once; a third is told to wait before its body is read.
TEST_F(HttpServerTest, AtMostTwoLargeCallsAtOnce) {
  const std::string data(2 * 1024 * 1024, 'a');
  const std::string body = R"({"op":"Echo","args":[")" + data + R"("]})";
  const std::string head = "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Inkhaven-Token: tok123\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n";
  test::RawConnection first(port), second(port), third(port);
  ASSERT_TRUE(first.Send(head));
  ASSERT_TRUE(second.Send(head));
  // Both are admitted: they wait for their bodies and say nothing yet.
  EXPECT_EQ(first.Read(300ms), "");
  EXPECT_EQ(second.Read(300ms), "");
  ASSERT_TRUE(third.Send(head));
  EXPECT_EQ(third.Status(4s), 503);

  ASSERT_TRUE(first.Send(body));
  std::string answer = first.Read(10s, "\"]}");
  EXPECT_EQ(test::RawConnection::StatusOf(answer), 200);
  EXPECT_NE(answer.find(R"({"result":")" + data.substr(0, 100)), std::string::npos) << answer.substr(0, 300);
  // The place of the call that ended is free again.
  test::RawConnection fourth(port);
  ASSERT_TRUE(fourth.Send(head + body));
  EXPECT_EQ(fourth.Status(10s), 200);
}

TEST_F(HttpServerTest, PageAndMissingFiles) {
  auto r = Client().Get("/");
  EXPECT_EQ(r->body, "<h1>page</h1>");
  EXPECT_EQ(Client().Get("/nope.js")->status, 404);
}

// The same server with deadlines of a second and four requests arriving per
// client at most.
class HttpServerLimitsTest : public HttpServerTest {
 protected:
  HttpLimits Limits() const override {
    HttpLimits l;
    l.deadline = 1s;
    l.maxArrivingPerClient = 4;
    return l;
  }
  // Sends `more` every 100 ms until the server closes the connection or 5 s
  // have passed; returns how long it kept the connection open.
  static std::chrono::milliseconds Trickle(test::RawConnection& conn, const std::string& more) {
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 5s) {
      conn.Send(more);
      conn.Read(100ms, {}, &closed);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
};

// However steadily it trickles in, a request's head, and then its body, must
// have arrived within its deadline.
TEST_F(HttpServerLimitsTest, SlowRequestsAreCutOffAtTheirDeadline) {
  test::RawConnection head(port);
  ASSERT_TRUE(head.Send(Head("GET /")));
  EXPECT_LT(Trickle(head, "X-Slow: 1\r\n"), 3s);

  test::RawConnection body(port);
  ASSERT_TRUE(body.Send(Head("POST /api/call") + "X-Inkhaven-Token: tok123\r\nContent-Length: 1000\r\n\r\n"));
  EXPECT_LT(Trickle(body, " "), 3s);
}

// A client with too many requests arriving loses the oldest, so that a new
// request of the page always finds room.
TEST_F(HttpServerLimitsTest, TheOldestRequestStillArrivingGivesWay) {
  std::vector<std::unique_ptr<test::RawConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<test::RawConnection>(port));
    ASSERT_TRUE(slow.back()->Send(Head("GET /")));
    EXPECT_EQ(slow.back()->Read(100ms), "") << "still waiting for its headers";
  }
  test::RawConnection page(port);
  ASSERT_TRUE(page.Send(Head("GET /") + "\r\n"));
  EXPECT_EQ(page.Status(4s), 200);
  bool closed = false;
  slow[0]->Read(1s, {}, &closed);
  EXPECT_TRUE(closed) << "the oldest gave way";
  for (size_t i = 1; i < slow.size(); ++i) {
    slow[i]->Read(100ms, {}, &closed);
    EXPECT_FALSE(closed) << "request " << i + 1 << " was not the oldest";
  }
}

}  // namespace
}  // namespace inkhaven::shell
