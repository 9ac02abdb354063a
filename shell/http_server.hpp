// The HTTP bridge: the operator page and the application's operations on the
// loopback address only, for a browser outside the program's own window.
//
//   POST /api/call    {"op": "...", "args": [...]} -> {"result": ...} or {"error": "..."}
//   POST /api/call?op=OP&args=[...]   with Content-Type application/octet-stream:
//                     the same call with a file's bytes as its body, given to
//                     OP in Base64 after the arguments in the address (a
//                     dropped PPF goes as it is, without Base64 in JSON)
//   GET  /api/events  Server-Sent Events: "event: NAME" and "data: JSON"
//   GET  /            the embedded page
//
// Every /api/ request must carry the token (header X-Inkhaven-Token, or the
// query parameter "token"), else 401. A Host or Origin other than this
// loopback address gives 403, so that a web page elsewhere cannot drive the
// press through the operator's browser.
//
// Any process on this computer can connect, so the server gives nothing away
// before it knows what a request is: each connection serves one request and
// closes, on a thread of its own. Only an authenticated /api/call may carry a
// body, given with its Content-Length and at most HttpLimits::maxCallBody
// long; every other body, and every compressed one, is answered from the
// request's headers alone and never read. A request's line and headers, and
// then its body, must arrive within their deadlines, and a client with too
// many requests still arriving loses the oldest of them, so that slow sockets
// cannot lock the page out.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "app/bridge.hpp"
#include "common/error.hpp"

namespace inkhaven::shell {

struct PageFile {
  std::string contentType;
  std::string body;
};

struct HttpLimits {
  // A request's line and headers must have arrived this long after its
  // connection opened; its body this long after the headers, plus a second
  // for every `bodyBytesPerSecond` bytes it announced.
  std::chrono::milliseconds deadline{10'000};
  size_t bodyBytesPerSecond = size_t{4} << 20;
  // The request line and headers together.
  size_t maxHeadBytes = size_t{16} << 10;
  // A PPF upload is the largest call: Base64 makes 192 MB of PPF 256 MB, and
  // the call around it (its name, the JSON) needs a little more. A file sent
  // as it is may be three quarters of this.
  size_t maxCallBody = (size_t{256} << 20) + (size_t{64} << 10);
  // Calls larger than this hold their body, and several times it, in memory
  // while they run: only `maxLargeCalls` of them are let in at once, and any
  // beyond are refused with 503 before their body is read.
  size_t largeCallBody = size_t{1} << 20;
  size_t maxLargeCalls = 2;
  // Requests still arriving (line, headers or body) from one client address;
  // one more drops that client's oldest.
  size_t maxArrivingPerClient = 16;
  // Open connections in all; at the limit a new one drops the oldest request
  // still arriving, or is closed at once when none is.
  size_t maxConnections = 128;
  // Each open event stream holds a connection for as long as it is open.
  size_t maxStreams = 8;
  // How long one write may wait for a client that does not read.
  std::chrono::milliseconds writeTimeout{10'000};
};

class HttpServer {
 public:
  // `bridge` must outlive the server. `files` maps paths ("/", "/app.js") to
  // what is served there.
  HttpServer(app::Bridge& bridge, std::map<std::string, PageFile> files, std::string token, HttpLimits limits = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Binds to 127.0.0.1:`port` (0 = any free port) and returns the port.
  common::Result<int> Bind(int port);
  // Serves until Stop(); returns false when the listener failed.
  bool Run();
  // Ends Run(), every open event stream and every request still arriving;
  // calls that run are finished first. Safe from any thread.
  void Stop();

  std::string Url() const;
  const std::string& token() const { return token_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_;
};

// A new random token: 32 hex digits from the system's secure generator.
std::string NewToken();

}  // namespace inkhaven::shell
