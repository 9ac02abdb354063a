// The HTTP bridge: the operator page and the application's operations on the
// loopback address only, for a browser outside the program's own window.
//
//   POST /api/call    {"op": "...", "args": [...]} -> {"result": ...} or {"error": "..."}
//   GET  /api/events  Server-Sent Events: "event: NAME" and "data: JSON"
//   GET  /            the embedded page
//
// Every /api/ request must carry the token (header X-Inkhaven-Token, or the
// query parameter "token"), else 401. A Host or Origin other than this
// loopback address gives 403, so that a web page elsewhere cannot drive the
// press through the operator's browser. Bodies over 512 MiB give 413, and
// compressed bodies (a Content-Encoding) 415. At most 8 event streams are open
// at once (503 beyond), so that calls always find a worker.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/bridge.hpp"
#include "common/error.hpp"

namespace inkhaven::shell {

struct PageFile {
  std::string content_type;
  std::string body;
};

class HttpServer {
 public:
  // `bridge` must outlive the server. `files` maps paths ("/", "/app.js") to
  // what is served there.
  HttpServer(app::Bridge& bridge, std::map<std::string, PageFile> files, std::string token);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Binds to 127.0.0.1:`port` (0 = any free port) and returns the port.
  common::Result<int> Bind(int port);
  // Serves until Stop(); returns false when the listener failed.
  bool Run();
  // Ends Run() and every open event stream. Safe from any thread.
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
