/*
 * Carries out the bridge's socket calls with POSIX functions. Both waits go through one poll()
 * helper, and both address lookups through one formatter that also handles a failed lookup. Calls
 * that a signal interrupts are repeated here, so callers of the waits, reads and writes don't see
 * EINTR. No state is kept between calls; the caller owns each socket and decides when to close it.
 */
#include "socket_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace inkhaven::shell::sockets {
namespace {

Wait WaitFor(socket_t sock, short events, std::chrono::milliseconds limit) {
  pollfd p{sock, events, 0};
  // poll() takes a negative time as "wait for ever", so a limit already passed, say -250 ms,
  // becomes 0 and only checks the socket.
  int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Wait::kFailed;
  if (n == 0) return Wait::kTimeout;
  // An error or hang-up is "ready": the read or write that follows says what happened.
  return Wait::kReady;
}

// Any family other than IPv4 and IPv6, including the AF_UNSPEC set after a failed lookup, gives ""
// and port 0. `port` may be null when the caller wants only the address.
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

}  // namespace

Wait WaitReadable(socket_t sock, std::chrono::milliseconds limit) { return WaitFor(sock, POLLIN, limit); }
Wait WaitWritable(socket_t sock, std::chrono::milliseconds limit) { return WaitFor(sock, POLLOUT, limit); }

long Receive(socket_t sock, char* buf, size_t size) {
  ssize_t n;
  do {
    n = recv(sock, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// May take fewer bytes than given, so the caller sends the rest itself. Without MSG_NOSIGNAL,
// writing to a peer that left would raise SIGPIPE, which by default ends the process.
long Send(socket_t sock, const char* data, size_t size) {
  ssize_t n;
  do {
    n = send(sock, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

std::string PeerAddress(socket_t sock, int* port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) addr.ss_family = AF_UNSPEC;
  return Numeric(addr, port);
}

// For a socket bound to port 0 this gives the port that the system chose.
std::string LocalAddress(socket_t sock, int* port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) addr.ss_family = AF_UNSPEC;
  return Numeric(addr, port);
}

// Linux takes the new length from a second listen().
void SetBacklog(socket_t listener, int backlog) { listen(listener, backlog); }

void ShutdownSend(socket_t sock) { shutdown(sock, SHUT_WR); }
void ShutdownBoth(socket_t sock) { shutdown(sock, SHUT_RDWR); }
// Frees the descriptor's number, which the system may give to the next socket opened, so no other
// thread may still be using it.
void Close(socket_t sock) { close(sock); }

}  // namespace inkhaven::shell::sockets
