#include "http_server.hpp"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <httplib.h>

#include "common/codec.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "page.hpp"
#include "socket_io.hpp"

namespace inkhaven::shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An idle stream writes a comment this often, which is also how a client that
// left is noticed (the write fails) and its place freed.
constexpr auto kStreamKeepAlive = std::chrono::seconds(1);
// A thread waiting on a socket looks this often whether its connection was
// dropped meanwhile.
constexpr auto kWaitSlice = 250ms;
// After a request was refused without reading its body, the rest of what the
// client sends is read and thrown away for at most this long, so that the
// client reads the answer instead of a reset connection.
constexpr auto kLinger = 5s;

// One accepted connection; it serves one request and is then closed.
struct Connection {
  socket_t sock = INVALID_SOCKET;
  std::string client;  // the peer's address: the unit of the per-client limit
  int clientPort = 0;
  std::string local;
  int localPort = 0;
  // Set by another connection, or by Stop, that needs its place; the
  // connection's thread sees it at its next wait and gives up.
  std::atomic<bool> dropped{false};

  // Guarded by Gate::mu.
  bool arriving = true;  // the request's line, headers or body are still coming
  bool large = false;    // holds one of the places of the large calls

  // The connection's own thread only.
  Clock::time_point deadline;
  bool inBody = false;   // the line and headers are read
  size_t headBytes = 0;  // bytes of the line and headers
  bool screened = false;
  bool refused = false;      // answered without reading its body
  bool bodyPending = false;  // ... which the client may still be sending
  uint64_t bodyLength = 0;
};

// The connection whose request runs on this thread: the server's hooks get
// only the request, and they need to know where it came from.
thread_local Connection* tl_connection = nullptr;
// Set on the accepting thread when no thread could be started for a
// connection: it is then closed at once.
thread_local bool tl_no_thread = false;

// The open connections: how many there are, from whom, and which of them
// are still arriving. Decides which one gives way when there are too many.
class Gate {
 public:
  explicit Gate(const HttpLimits& limits) : limits_(limits) {}

  // A place for a new connection, or null when there is none (or the server
  // stops). May drop older connections still arriving to make room.
  std::shared_ptr<Connection> Admit(socket_t sock) {
    auto c = std::make_shared<Connection>();
    c->sock = sock;
    c->client = sockets::PeerAddress(sock, &c->clientPort);
    c->local = sockets::LocalAddress(sock, &c->localPort);
    c->deadline = Clock::now() + limits_.deadline;
    std::lock_guard lock(mu_);
    if (stopping_) return nullptr;
    size_t open = 0, fromClient = 0;
    for (const auto& o : conns_) {
      if (o->dropped) continue;
      ++open;
      if (o->client == c->client && Evictable(*o)) ++fromClient;
    }
    if (fromClient >= limits_.maxArrivingPerClient && DropOldest(&c->client)) --open;
    if (open >= limits_.maxConnections && !DropOldest(nullptr)) return nullptr;
    conns_.push_back(c);
    return c;
  }

  // The connection is done with; frees its place and its large-call place.
  void Leave(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu_);
    if (c->large) --large_;
    conns_.remove(c);
  }

  void DoneArriving(Connection& c) {
    std::lock_guard lock(mu_);
    c.arriving = false;
  }

  // One of the places of the large calls, for as long as `c` is open.
  bool TakeLargePlace(Connection& c) {
    std::lock_guard lock(mu_);
    if (large_ >= limits_.maxLargeCalls) return false;
    ++large_;
    c.large = true;
    return true;
  }

  // No connection is let in any more, and those still arriving are dropped.
  void Stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (const auto& o : conns_) {
      if (o->arriving) Drop(*o);
    }
  }

 private:
  // Still arriving, and not a large upload (which has a place of its own).
  static bool Evictable(const Connection& c) { return c.arriving && !c.large && !c.dropped; }

  void Drop(Connection& c) {
    c.dropped = true;
    // Wakes its thread if it waits on the socket; the thread closes it.
    sockets::ShutdownBoth(c.sock);
  }

  // Drops the oldest evictable connection (of `client` when given).
  bool DropOldest(const std::string* client) {
    for (const auto& o : conns_) {
      if (Evictable(*o) && (client == nullptr || o->client == *client)) {
        Drop(*o);
        return true;
      }
    }
    return false;
  }

  const HttpLimits& limits_;
  std::mutex mu_;
  std::list<std::shared_ptr<Connection>> conns_;  // guarded by mu_, oldest first
  size_t large_ = 0;                              // guarded by mu_
  bool stopping_ = false;                         // guarded by mu_
};

// The connection's socket for the HTTP library, with its deadlines: reads
// wait at most until the request's deadline, the line and headers together
// may not exceed their size, and a dropped connection reads and writes no
// more.
class GuardedStream final : public httplib::Stream {
 public:
  GuardedStream(Connection& c, const HttpLimits& limits) : c_(c), limits_(limits) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override {
    return !c_.dropped && sockets::WaitWritable(c_.sock, limits_.writeTimeout) == sockets::Wait::kReady;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!c_.inBody) {
      if (c_.headBytes >= limits_.maxHeadBytes) return -1;
      size = std::min(size, limits_.maxHeadBytes - c_.headBytes);
    }
    if (have_ == used_) {
      if (!WaitForData()) return -1;
      // A large read goes straight to the caller; small ones (the library
      // reads the head a byte at a time) are served from the buffer.
      if (size >= sizeof buf_) {
        long n = sockets::Receive(c_.sock, ptr, size);
        return Count(n);
      }
      long n = sockets::Receive(c_.sock, buf_, sizeof buf_);
      if (n <= 0) return n;
      have_ = static_cast<size_t>(n);
      used_ = 0;
    }
    size_t n = std::min(size, have_ - used_);
    std::memcpy(ptr, buf_ + used_, n);
    used_ += n;
    return Count(static_cast<long>(n));
  }

  ssize_t write(const char* ptr, size_t size) override {
    auto until = Clock::now() + limits_.writeTimeout;
    for (;;) {
      if (c_.dropped) return -1;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return -1;
      auto w = sockets::WaitWritable(c_.sock, std::min<std::chrono::milliseconds>(left, kWaitSlice));
      if (w == sockets::Wait::kFailed) return -1;
      if (w == sockets::Wait::kReady) return sockets::Send(c_.sock, ptr, size);
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.client;
    port = c_.clientPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local;
    port = c_.localPort;
  }
  socket_t socket() const override { return c_.sock; }

  // Reads and throws away what the client still sends, until it closes or
  // `limit` has passed.
  void Drain(std::chrono::milliseconds limit) {
    c_.deadline = Clock::now() + limit;
    char sink[16384];
    while (WaitForData() && sockets::Receive(c_.sock, sink, sizeof sink) > 0) {
    }
  }

 private:
  bool WaitForData() {
    for (;;) {
      if (c_.dropped) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c_.deadline - Clock::now());
      if (left.count() <= 0) return false;
      auto w = sockets::WaitReadable(c_.sock, std::min<std::chrono::milliseconds>(left, kWaitSlice));
      if (w == sockets::Wait::kFailed) return false;
      if (w == sockets::Wait::kReady) return true;
    }
  }

  ssize_t Count(long n) {
    if (n > 0 && !c_.inBody) c_.headBytes += static_cast<size_t>(n);
    return n;
  }

  Connection& c_;
  const HttpLimits& limits_;
  char buf_[4096];
  size_t have_ = 0;
  size_t used_ = 0;
};

// Runs every connection on a thread of its own, so that a slow client holds
// up nobody else; how many there are at once is the gate's to limit.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    try {
      std::thread([this, fn] {
        fn();
        Done();
      }).detach();
    } catch (const std::system_error&) {
      tl_no_thread = true;
      fn();
      tl_no_thread = false;
      Done();
    }
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void Done() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable idle_;
  size_t running_ = 0;  // guarded by mu_
};

// The HTTP library's server, with each connection run through the gate and
// the guarded stream. The library reads the request line and headers, calls
// the hooks that screen the request (see Screen) before any body is read, and
// routes it.
class GuardedServer final : public httplib::Server {
 public:
  GuardedServer(Gate& gate, const HttpLimits& limits) : gate_(gate), limits_(limits) {}

  // The library listens with a queue of 5 connections not yet accepted: a
  // burst of connections (a browser opening several, or someone opening many)
  // overflowed it, and each connection beyond waited a second for its
  // connect to be tried again. Call after binding.
  void WidenBacklog() { sockets::SetBacklog(svr_sock_, static_cast<int>(limits_.maxConnections)); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    std::shared_ptr<Connection> c = tl_no_thread ? nullptr : gate_.Admit(sock);
    if (!c) {
      sockets::Close(sock);
      return false;
    }
    bool ok = false;
    {
      GuardedStream stream(*c, limits_);
      tl_connection = c.get();
      try {
        bool closed = false;
        ok = process_request(stream, /*close_connection=*/true, closed, nullptr);
      } catch (const std::exception&) {
        ok = false;
      }
      tl_connection = nullptr;
      if (c->refused && c->bodyPending && !c->dropped) {
        sockets::ShutdownSend(sock);
        stream.Drain(kLinger);
      }
    }
    gate_.Leave(c);
    sockets::ShutdownBoth(sock);
    sockets::Close(sock);
    return ok;
  }

  Gate& gate_;
  const HttpLimits& limits_;
};

// Compares every byte whatever the first difference, so that the time taken
// does not tell how much of a guessed token was right.
bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Sets the body as it is. The HTTP library would compress a plain body for
// every request that accepts it (brotli at its slowest setting: 1.6 s for the
// page's script); on the loopback address that only costs time. A content
// provider of known length goes out uncompressed.
void SetPlainContent(httplib::Response& res, std::string body, const std::string& contentType) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), contentType,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

void SendJson(httplib::Response& res, int status, const common::Json& body) {
  res.status = status;
  SetPlainContent(res, common::DumpJson(body), "application/json");
}

// The value of a Content-Length header: digits only, else nothing.
std::optional<uint64_t> ParseLength(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  return v;
}

std::string MegabytesText(size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Whether a call comes in the file form: its body is a file's bytes, as they
// are, and the operation and its other arguments are in the address.
bool IsFileCall(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  type = common::TrimSpace(type.substr(0, type.find(';')));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return type == "application/octet-stream";
}

// One open event stream: events queue here until the stream's thread writes them.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

}  // namespace

struct HttpServer::Impl {
  app::Bridge& bridge;
  const HttpLimits limits;
  const std::string token;
  std::map<std::string, PageFile> files;
  Gate gate{limits};
  GuardedServer server{gate, limits};
  int port = 0;
  int sinkId = 0;

  std::mutex subsMu;
  std::set<std::shared_ptr<Subscriber>> subs;  // guarded by subsMu
  bool stopping = false;                       // guarded by subsMu

  Impl(app::Bridge& b, HttpLimits l, std::string t) : bridge(b), limits(l), token(std::move(t)) {}

  bool HostAllowed(const httplib::Request& req) const {
    std::string hosts[] = {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)};
    std::string host = req.get_header_value("Host");
    if (host != hosts[0] && host != hosts[1]) return false;
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (origin != "http://" + hosts[0] && origin != "http://" + hosts[1]) return false;
    }
    return true;
  }

  // Decides from the request line and headers alone whether the request may
  // go on; when not, fills `res` with the refusal. Runs before any body is
  // read, once per request (from the 100-continue hook or before routing).
  bool Screen(const httplib::Request& req, httplib::Response& res) {
    Connection* c = tl_connection;
    if (c != nullptr && c->screened) return !c->refused;
    const bool chunked = req.has_header("Transfer-Encoding");
    const size_t lengths = req.get_header_value_count("Content-Length");
    const std::string lengthText = req.get_header_value("Content-Length");
    const bool hasBody = chunked || lengths > 1 || (lengths == 1 && lengthText != "0");
    auto refuse = [&](int status, const std::string& text) {
      SendJson(res, status, {{"error", text}});
      if (c != nullptr) {
        c->refused = true;
        c->bodyPending = hasBody;
      }
      return false;
    };
    if (c != nullptr) {
      c->screened = true;
      c->inBody = true;
    }

    if (!HostAllowed(req)) return refuse(403, "requests must come from this computer's own address");
    // The body limit counts the bytes on the wire; an inflated body could be
    // far larger, so no body comes compressed, wherever it is sent.
    std::string encoding = common::TrimSpace(req.get_header_value("Content-Encoding"));
    if (!encoding.empty() && encoding != "identity") {
      return refuse(415, "compressed request bodies are not accepted");
    }
    if (req.path.rfind("/api/", 0) == 0) {
      std::string given =
          req.has_header("X-Inkhaven-Token") ? req.get_header_value("X-Inkhaven-Token") : req.get_param_value("token");
      if (!SameToken(given, token)) return refuse(401, "missing or wrong token");
    }
    if (req.method == "POST" && req.path == "/api/call") return ScreenCall(req, c, chunked, lengths, lengthText, refuse);
    if (req.method == "POST") return refuse(404, "not found");
    if (hasBody) return refuse(400, "this request may not carry a body");
    if (c != nullptr) gate.DoneArriving(*c);
    return true;
  }

  template <typename Refuse>
  bool ScreenCall(const httplib::Request& req, Connection* c, bool chunked, size_t lengths,
                  const std::string& lengthText, Refuse& refuse) {
    if (chunked || lengths == 0) return refuse(411, "a call must give the length of its body (Content-Length)");
    auto length = ParseLength(lengthText);
    if (lengths > 1 || !length) return refuse(400, "the length of the call's body cannot be read");
    // A file's bytes become Base64 in the call, so the file form carries at
    // most the file the other form could.
    const uint64_t cap = IsFileCall(req) ? limits.maxCallBody / 4 * 3 : limits.maxCallBody;
    if (*length > cap) {
      // Base64 makes 3 bytes of a file 4.
      return refuse(413, "this is larger than the " + MegabytesText(limits.maxCallBody) +
                             " one call may carry: a PPF of up to " + MegabytesText(limits.maxCallBody / 4 * 3) +
                             " can be loaded");
    }
    if (c == nullptr) return true;
    if (*length > limits.largeCallBody && !gate.TakeLargePlace(*c)) {
      return refuse(503, "other large files are being loaded; try again when they are done");
    }
    c->bodyLength = *length;
    c->deadline = Clock::now() + limits.deadline +
                  std::chrono::seconds(*length / std::max<size_t>(limits.bodyBytesPerSecond, 1));
    return true;
  }

  // The file form of a call: "op" and "args" (a JSON list, the arguments
  // before the file's) from the address, then the body's bytes in Base64 as
  // the last argument, as the other form would have carried them.
  static app::ParsedCall FileCall(const httplib::Request& req, std::string_view bytes) {
    const std::string args = req.has_param("args") ? req.get_param_value("args") : "[]";
    return app::Bridge::ParseFileCall(req.get_param_value("op"), args, bytes);
  }

  // POST /api/call, its body read here, parsed and handed on without copies.
  void HandleCall(const httplib::Request& req, const httplib::ContentReader& reader, httplib::Response& res) {
    Connection* c = tl_connection;
    const uint64_t expected = c != nullptr ? c->bodyLength : limits.maxCallBody;
    std::string body;
    if (c != nullptr) body.reserve(static_cast<size_t>(expected));
    bool complete = reader([&](const char* data, size_t n) {
      if (body.size() + n > expected) return false;
      body.append(data, n);
      return true;
    });
    if (c != nullptr) gate.DoneArriving(*c);
    if (!complete) {
      SendJson(res, 408, {{"error", "the call did not arrive in time"}});
      return;
    }
    app::ParsedCall parsed = IsFileCall(req) ? FileCall(req, body) : app::Bridge::ParseCall(body);
    std::string().swap(body);
    if (!parsed.request) {
      SendJson(res, 400, {{"error", parsed.request.error().message()}});
      return;
    }
    app::CallRequest call = std::move(*parsed.request);
    auto result = bridge.CallText(call.op, std::move(call.args));
    if (result) {
      // The result's text as the operation gave it: the job list of a long
      // history is kept as text and is not parsed and written again here.
      std::string answer;
      answer.reserve(result->size() + 11);
      answer += "{\"result\":";
      answer += *result;
      answer += '}';
      res.status = 200;
      SetPlainContent(res, std::move(answer), "application/json");
    } else {
      SendJson(res, 200, {{"error", result.error().message()}});
    }
  }

  void HandleEvents(httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(subsMu);
      if (stopping) {
        res.status = 503;
        return;
      }
      if (subs.size() >= limits.maxStreams) {
        SendJson(res, 503, {{"error", "too many open event streams; close another window of this page"}});
        return;
      }
      subs.insert(sub);
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(sub->mu);
          sub->cv.wait_for(lock, kStreamKeepAlive, [&] { return sub->closed || !sub->queue.empty(); });
          if (sub->closed) return false;
          std::string out;
          if (sub->queue.empty()) out = ": keep-alive\n\n";
          while (!sub->queue.empty()) {
            out += sub->queue.front();
            sub->queue.pop_front();
          }
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [this, sub](bool) {
          std::lock_guard lock(subsMu);
          subs.erase(sub);
        });
  }

  void HandlePage(const httplib::Request& req, httplib::Response& res) {
    const PageFile* file = FindPageFile(files, req.path);
    if (file == nullptr) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // The window's policy, and in a browser the page may not be framed by
    // another one either.
    res.set_header("Content-Security-Policy", std::string(kContentPolicy) + "; frame-ancestors 'none'");
    res.set_header("Cache-Control", "no-store");
    SetPlainContent(res, file->body, file->contentType);
  }

  void Broadcast(const std::string& event, const common::Json& payload) {
    std::string frame = "event: " + event + "\ndata: " + common::DumpJson(payload) + "\n\n";
    std::lock_guard lock(subsMu);
    for (const auto& s : subs) {
      std::lock_guard slock(s->mu);
      s->queue.push_back(frame);
      s->cv.notify_one();
    }
  }
};

HttpServer::HttpServer(app::Bridge& bridge, std::map<std::string, PageFile> files, std::string token,
                       HttpLimits limits)
    : impl_(std::make_unique<Impl>(bridge, limits, token)), token_(std::move(token)) {
  Impl* impl = impl_.get();
  impl->files = std::move(files);
  auto& server = impl->server;
  server.set_payload_max_length(impl->limits.maxCallBody);
  server.set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(impl->limits.writeTimeout).count());
  server.new_task_queue = [] { return new ThreadPerConnection(); };
  // No referrer leaves the page (its address carried the token), and no
  // answer is read as anything but what it says it is.
  server.set_default_headers({{"Referrer-Policy", "no-referrer"}, {"X-Content-Type-Options", "nosniff"}});

  server.set_expect_100_continue_handler([impl](const httplib::Request& req, httplib::Response& res) {
    return impl->Screen(req, res) ? 100 : res.status;
  });
  server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    return impl->Screen(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                  : httplib::Server::HandlerResponse::Handled;
  });
  server.Post("/api/call", [impl](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) { impl->HandleCall(req, reader, res); });
  server.Get("/api/events", [impl](const httplib::Request&, httplib::Response& res) { impl->HandleEvents(res); });
  server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->HandlePage(req, res); });

  impl->sinkId = impl->bridge.Subscribe(
      [impl](const std::string& event, const common::Json& payload) { impl->Broadcast(event, payload); });
}

HttpServer::~HttpServer() {
  Stop();
  impl_->bridge.Unsubscribe(impl_->sinkId);
}

common::Result<int> HttpServer::Bind(int port) {
  int got = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                      : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (got <= 0) return common::Failf("cannot listen on 127.0.0.1:{}", port);
  impl_->port = got;
  impl_->server.WidenBacklog();
  return got;
}

bool HttpServer::Run() { return impl_->server.listen_after_bind(); }

void HttpServer::Stop() {
  {
    std::lock_guard lock(impl_->subsMu);
    impl_->stopping = true;
    for (const auto& s : impl_->subs) {
      std::lock_guard slock(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }
  impl_->gate.Stop();
  impl_->server.stop();
}

std::string HttpServer::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + token_; }

std::string NewToken() { return common::HexLower(common::RandomBytes(16)); }

}  // namespace inkhaven::shell
