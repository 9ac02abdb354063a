#include "http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include <httplib.h>

#include "common/json_long.hpp"
#include "common/random.hpp"
#include "common/text.hpp"

namespace inkhaven::shell {
namespace {

constexpr size_t kMaxBody = size_t{512} * 1024 * 1024;
// Each open event stream keeps one worker busy for as long as it is open, so
// streams are capped and the pool has room for calls beyond them.
constexpr size_t kMaxStreams = 8;
constexpr size_t kCallWorkers = 8;
// An idle stream writes a comment this often, which is also how a client that
// left is noticed (the write fails) and its place freed.
constexpr auto kStreamKeepAlive = std::chrono::seconds(1);

// One open event stream: events queue here until the stream's thread writes them.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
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

}  // namespace

struct HttpServer::Impl {
  app::Bridge& bridge;
  std::map<std::string, PageFile> files;
  httplib::Server server;
  int port = 0;
  int sink_id = 0;

  std::mutex subs_mu;
  std::set<std::shared_ptr<Subscriber>> subs;
  bool stopping = false;

  explicit Impl(app::Bridge& b) : bridge(b) {}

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

  void Broadcast(const std::string& event, const common::Json& payload) {
    std::string frame = "event: " + event + "\ndata: " + common::DumpJson(payload) + "\n\n";
    std::lock_guard lock(subs_mu);
    for (const auto& s : subs) {
      std::lock_guard slock(s->mu);
      s->queue.push_back(frame);
      s->cv.notify_one();
    }
  }
};

HttpServer::HttpServer(app::Bridge& bridge, std::map<std::string, PageFile> files, std::string token)
    : impl_(std::make_unique<Impl>(bridge)), token_(std::move(token)) {
  Impl* impl = impl_.get();
  impl->files = std::move(files);
  impl->server.set_payload_max_length(kMaxBody);
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(kCallWorkers + kMaxStreams); };

  impl->server.set_pre_routing_handler([this, impl](const httplib::Request& req, httplib::Response& res) {
    if (!impl->HostAllowed(req)) {
      SendJson(res, 403, {{"error", "requests must come from this computer's own address"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/api/", 0) == 0) {
      std::string given =
          req.has_header("X-Inkhaven-Token") ? req.get_header_value("X-Inkhaven-Token") : req.get_param_value("token");
      if (!SameToken(given, token_)) {
        SendJson(res, 401, {{"error", "missing or wrong token"}});
        return httplib::Server::HandlerResponse::Handled;
      }
      // The body limit counts the bytes on the wire; an inflated body could
      // be far larger, so bodies come uncompressed only (this runs before the
      // body is read).
      std::string encoding = common::TrimSpace(req.get_header_value("Content-Encoding"));
      if (!encoding.empty() && encoding != "identity") {
        SendJson(res, 415, {{"error", "compressed request bodies are not accepted"}});
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  impl->server.Post("/api/call", [impl](const httplib::Request& req, httplib::Response& res) {
    auto body = common::ParseJsonWithLongStrings(req.body);
    if (!body || !body->is_object() || !(*body)["op"].is_string()) {
      SendJson(res, 400, {{"error", "the request must be a JSON object with \"op\" and \"args\""}});
      return;
    }
    // Taken, not copied: a dropped PPF's argument is megabytes of Base64.
    common::Json args = body->contains("args") ? std::move((*body)["args"]) : common::Json::array();
    auto result = impl->bridge.CallText((*body)["op"].get<std::string>(), args);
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
  });

  impl->server.Get("/api/events", [impl](const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(impl->subs_mu);
      if (impl->stopping) {
        res.status = 503;
        return;
      }
      if (impl->subs.size() >= kMaxStreams) {
        SendJson(res, 503, {{"error", "too many open event streams; close another window of this page"}});
        return;
      }
      impl->subs.insert(sub);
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
        [impl, sub](bool) {
          std::lock_guard lock(impl->subs_mu);
          impl->subs.erase(sub);
        });
  });

  impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path == "/index.html" ? "/" : req.path;
    auto it = impl->files.find(path);
    if (it == impl->files.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    SetPlainContent(res, it->second.body, it->second.content_type);
  });

  impl->sink_id = impl->bridge.Subscribe(
      [impl](const std::string& event, const common::Json& payload) { impl->Broadcast(event, payload); });
}

HttpServer::~HttpServer() {
  Stop();
  impl_->bridge.Unsubscribe(impl_->sink_id);
}

common::Result<int> HttpServer::Bind(int port) {
  int got = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                      : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (got <= 0) return common::Failf("cannot listen on 127.0.0.1:{}", port);
  impl_->port = got;
  return got;
}

bool HttpServer::Run() { return impl_->server.listen_after_bind(); }

void HttpServer::Stop() {
  {
    std::lock_guard lock(impl_->subs_mu);
    impl_->stopping = true;
    for (const auto& s : impl_->subs) {
      std::lock_guard slock(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }
  impl_->server.stop();
}

std::string HttpServer::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + token_; }

std::string NewToken() { return common::HexLower(common::RandomBytes(16)); }

}  // namespace inkhaven::shell
