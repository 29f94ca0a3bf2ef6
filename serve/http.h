// The connections of qsurvey-serve, bounded: the HTTP library parses the
// requests and routes them; this server decides how many connections it holds
// (one thread each, the rest refused at once with 503), how long a request may
// take to arrive and an answer to leave (a slow client cannot hold a thread for
// longer), and how large a request's line and headers may be (431). Start with
// `BoundedServer::process_and_close_socket`.
#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

namespace serve {

struct ConnectionLimits {
  size_t connections = 512;            // connections held at once; beyond: 503 and closed
  size_t head_bytes = 16384;           // request line and headers of one request; beyond: 431
  std::chrono::milliseconds read{10000};   // for a whole request to arrive, from its first byte
  std::chrono::milliseconds write{10000};  // for a whole answer to leave
  std::chrono::milliseconds idle{5000};    // a kept-alive connection waiting for its next request
  size_t requests = 100;               // requests on one connection before it is closed
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(const ConnectionLimits& limits);
  // No more requests taken on kept-alive connections; those being answered finish.
  void Drain() { draining_ = true; }
  // After binding: connections arriving at once wait for their accept in a
  // queue of this length (the library's own is 5, and a burst of respondents
  // beyond it has its connections reset).
  bool WidenBacklog(int length) { return ::listen(svr_sock_, length) == 0; }
  size_t open_connections() const { return open_; }
  uint64_t refused_connections() const { return refused_; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  ConnectionLimits limits_;
  std::atomic<size_t> open_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<bool> draining_{false};
};

// True for an address of this machine (127.0.0.0/8, ::1, IPv4 on IPv6 loopback).
bool Loopback(const std::string& address);

}  // namespace serve
