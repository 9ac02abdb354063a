/*
 * Carries out the same socket calls with Winsock. The waits share one select() helper, the lookups
 * one address formatter, and reads and writes one limit on their size. Winsock must already have
 * been started in the process by WSAStartup, which nothing here calls. As on POSIX, no state is
 * kept and the caller owns the sockets.
 */
#include "socket_io.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace inkhaven::shell::sockets {
namespace {

// The set is filled anew for each call because select() overwrites it. Winsock ignores select()'s
// first argument, hence the 0.
Wait WaitFor(socket_t sock, bool write, std::chrono::milliseconds limit) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock, &set);
  long ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
  // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int n = write ? select(0, nullptr, &set, nullptr, &tv) : select(0, &set, nullptr, nullptr, &tv);
  if (n == SOCKET_ERROR) return Wait::kFailed;
  return n == 0 ? Wait::kTimeout : Wait::kReady;
}

// An address of another family, or a lookup marked AF_UNSPEC, leaves the text empty and sets the
// port to 0.
std::string Numeric(const sockaddr_storage& addr, int* port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    if (port) *port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    if (port) *port = ntohs(a.sin6_port);
  } else if (port) {
    *port = 0;
  }
  return text;
}

// Winsock takes lengths as int. A size of 3 GiB would turn negative in the cast, so it is cut to 1
// GiB, and the caller has to go on with the rest.
int Chunk(size_t size) { return static_cast<int>(std::min<size_t>(size, 1 << 30)); }

}  // namespace

Wait WaitReadable(socket_t sock, std::chrono::milliseconds limit) { return WaitFor(sock, false, limit); }
Wait WaitWritable(socket_t sock, std::chrono::milliseconds limit) { return WaitFor(sock, true, limit); }

// SOCKET_ERROR is -1, so a failure comes back negative as the header promises.
long Receive(socket_t sock, char* buf, size_t size) { return recv(sock, buf, Chunk(size), 0); }
long Send(socket_t sock, const char* data, size_t size) { return send(sock, data, Chunk(size), 0); }

std::string PeerAddress(socket_t sock, int* port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) addr.ss_family = AF_UNSPEC;
  return Numeric(addr, port);
}

std::string LocalAddress(socket_t sock, int* port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) addr.ss_family = AF_UNSPEC;
  return Numeric(addr, port);
}

// Windows keeps the length of the first listen(); a second one changes nothing.
void SetBacklog(socket_t listener, int backlog) { listen(listener, backlog); }

void ShutdownSend(socket_t sock) { shutdown(sock, SD_SEND); }
void ShutdownBoth(socket_t sock) { shutdown(sock, SD_BOTH); }
// A Winsock socket is not a C runtime file descriptor, so it needs closesocket() and not close().
void Close(socket_t sock) { closesocket(sock); }

}  // namespace inkhaven::shell::sockets
