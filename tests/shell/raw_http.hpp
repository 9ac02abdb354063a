// A client socket that sends exactly the bytes a test gives it: for requests
// that a well-behaved HTTP client would not make (bodies promised and never
// sent, headers one line at a time).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <string_view>

namespace inkhaven::test {

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool open() const { return fd_ >= 0; }

  // Sends all of `bytes`; false when the server took them no more.
  bool Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd_ >= 0;
  }

  // What the server sent within `wait`: until it closed the connection, the
  // text holds `enough` (when given) or the wait ran out. `closed` tells
  // whether the server closed it.
  std::string Read(std::chrono::milliseconds wait, std::string_view enough = {}, bool* closed = nullptr) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + wait;
    if (closed) *closed = false;
    while (fd_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
      if (!enough.empty() && got.find(enough) != std::string::npos) break;
    }
    return got;
  }

  // The status of the answer that arrives within `wait`, 0 when none did.
  int Status(std::chrono::milliseconds wait) { return StatusOf(Read(wait, "\r\n\r\n")); }

  static int StatusOf(const std::string& answer) {
    std::smatch m;
    if (std::regex_search(answer, m, std::regex(R"(^HTTP/1\.1 (\d{3}))"))) return std::stoi(m[1]);
    return 0;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace inkhaven::test
