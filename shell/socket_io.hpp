// The few socket calls that the HTTP bridge makes itself, beside those of its
// HTTP library: waits with a time limit, reads and writes, the addresses of a
// connection and its shutdown. One file per platform implements them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>  // socket_t

namespace inkhaven::shell::sockets {

enum class Wait { kReady, kTimeout, kFailed };

// Waits until `sock` has something to read (data, or the end of the stream)
// or until `limit` has passed.
Wait WaitReadable(socket_t sock, std::chrono::milliseconds limit);
// Waits until `sock` takes more to send, or until `limit` has passed.
Wait WaitWritable(socket_t sock, std::chrono::milliseconds limit);

// recv() and send() as they are, with no signal for a peer that left:
// bytes moved, 0 at the end of the stream, negative on failure.
long Receive(socket_t sock, char* buf, size_t size);
long Send(socket_t sock, const char* data, size_t size);

// The numeric address and port of the far end ("127.0.0.1"), or of this end;
// "" and 0 when the system does not say.
std::string PeerAddress(socket_t sock, int* port);
std::string LocalAddress(socket_t sock, int* port);

// Lets a listening socket queue up to `backlog` connections not yet accepted.
void SetBacklog(socket_t listener, int backlog);

// Ends sending: the peer reads what was sent and then the end of the stream.
void ShutdownSend(socket_t sock);
// Ends both ways; a thread waiting on the socket wakes. The socket stays open.
void ShutdownBoth(socket_t sock);
void Close(socket_t sock);

}  // namespace inkhaven::shell::sockets
