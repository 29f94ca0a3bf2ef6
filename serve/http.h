// The connections of qsurvey-serve: HTTP/1.1 on Boost.Beast's parser over
// Boost.Asio, every connection a small object on one event loop (no thread
// each), and what a request may be. This layer decides how a request is framed
// (one Content-Length or chunked, never both; no body on GET or HEAD), how
// large its head (431) and its body (413) may be, how long it may take to
// arrive (408) and its answer to leave, how many connections are held (503
// beyond), and which handler answers it: the routes, a table of method, path
// pattern and handler that serve.cpp fills. Handlers that touch the disk run
// on a pool of workers, so that a slow sync holds up no other connection.
// Nothing of beast or asio shows here: a handler sees a `Request` and fills a
// `Response`. Start with `Server::Route` and `Server::Run`; the connection's
// life is `Connection` in http.cpp.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace serve {

struct ConnectionLimits {
  size_t connections = 20000;          // connections held at once; beyond: 503 and closed
  size_t head_bytes = 16384;           // request line and headers of one request; beyond: 431
  size_t body_bytes = 4096;            // a request's body, however framed; beyond: 413
  std::chrono::milliseconds read{10000};   // for a whole request to arrive, from its first byte
  std::chrono::milliseconds write{10000};  // for a whole answer to leave
  std::chrono::milliseconds idle{5000};    // a kept-alive connection waiting for its next request
  size_t requests = 100;               // requests on one connection before it is closed
};

// One request as it arrived, whole.
struct Request {
  std::string method;  // GET (also for a HEAD), POST
  bool head = false;   // a HEAD: answered as its GET, without the body
  std::string path;    // the target up to '?', as sent
  std::string query;   // the target after '?', as sent
  std::string remote_addr;  // the peer's address (IPv4 dotted, IPv6 as text)
  std::string body;
  std::vector<std::string> matches;  // the route pattern's groups; [0] the whole path
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::vector<std::pair<std::string, std::string>> params;   // the query's, decoded

  bool has_header(const std::string& name) const;
  std::string header(const std::string& name) const;  // the first one of that name, any case; "" if none
  std::string param(const std::string& name) const;   // "" if none
};

struct Response {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  const std::string* bytes = nullptr;  // instead of body: bytes kept for the server's life (page, module)
  std::vector<std::pair<std::string, std::string>> headers;
  int retry_after_s = 0;  // non-zero: sent as Retry-After

  void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
  void text(int status_code, const std::string& line) { status = status_code, body = line + "\n"; }
};

using Handler = std::function<void(const Request&, Response&)>;

// Where a handler runs: on the event loop (answers from memory) or on a worker
// (answers that wait for the disk).
enum class Where { kLoop, kDisk };

class Server {
 public:
  Server(const ConnectionLimits& limits, std::vector<std::pair<std::string, std::string>> every_answer);
  ~Server();

  // A route: `method` and a path that matches `pattern` whole (a regular
  // expression, its groups in Request::matches). A GET route answers HEAD too.
  // Routes are tried in the order given; a path no route takes is 404.
  void Route(const std::string& method, const std::string& pattern, Handler handler, Where where = Where::kLoop);

  // Binds HOST:PORT (IPv4, IPv6 as "::1" or "[::1]", or a name); port 0 takes
  // any free port. The port bound, or -1 with the reason.
  int Listen(const std::string& host, int port, std::string& why);
  // Serves until Drain has let every connection finish.
  void Run();
  // No new connections; the requests being answered finish, kept-alive
  // connections are closed once idle. Safe from any thread.
  void Drain();
  // Called, on the event loop, for SIGINT or SIGTERM (before draining) and for SIGHUP.
  void OnSignals(std::function<void()> stopping, std::function<void()> hangup);

  size_t open_connections() const;
  uint64_t refused_connections() const;

  struct Impl;  // the event loop, the listening socket, the connections (http.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};

// True for an address of this machine (127.0.0.0/8, ::1, IPv4 on IPv6 loopback).
bool Loopback(const std::string& address);

}  // namespace serve
