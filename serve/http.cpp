// The connections of qsurvey-serve (see http.h). One io_context, run by a few
// threads; each connection lives on a strand of its own and holds, while it
// waits for a request, nothing but its socket and its one timer (no buffer, no
// thread, no wake-ups until a byte or its deadline comes). A request is read
// with Beast's parser, whose header and body limits hold every framing,
// chunked included; what the parser lets through but a proxy in front could
// read otherwise (two lengths, a length with chunked, a transfer coding other
// than chunked, a body on a GET) is refused here with 400 and the connection
// closed, so that no body is ever taken for a second request. Answers are
// written as they are: never compressed, never in ranges (a Range header is
// ignored and the whole answer sent). Start with `Connection::Start`, then
// follow a request: WaitForRequest, ReadHead, OnHead, ReadBody, OnRequest,
// Write.
#include "serve/http.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <unordered_set>

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Threads of the event loop: parsing and writing are cheap, a few suffice.
unsigned LoopThreads() { return std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u); }
// Workers for the handlers that wait for the disk: appends synced at once
// share the journal's commit, so many in flight are quicker than few.
constexpr unsigned kWorkers = 64;
// After an answer that closes the connection, what the client still sends is
// read and dropped for this long at most (so that our answer is not lost to a
// reset), and no more than this much of it.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;
// A request's target (path and query) at most, as proxies and browsers hold
// them; beyond it 414, whatever room the head has left.
constexpr size_t kLongestTarget = 8192;

bool SameName(const std::string& a, const std::string& b) { return beast::iequals(a, b); }

std::string Decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Address(const tcp::endpoint& end) {
  asio::ip::address a = end.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

const char* Reason(int status) {
  switch (status) {
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 507: return "Insufficient Storage";
    default: {
      beast::string_view r = http::obsolete_reason(http::status(status));
      return r.data();  // Beast's reasons are literals, ended by a zero
    }
  }
}

struct RouteEntry {
  std::string method;
  std::regex pattern;
  Handler handler;
  Where where;
};

class Connection;

}  // namespace

bool Request::has_header(const std::string& name) const {
  for (const auto& h : headers)
    if (SameName(h.first, name)) return true;
  return false;
}
std::string Request::header(const std::string& name) const {
  for (const auto& h : headers)
    if (SameName(h.first, name)) return h.second;
  return "";
}
std::string Request::param(const std::string& name) const {
  for (const auto& p : params)
    if (p.first == name) return p.second;
  return "";
}

struct Server::Impl {
  ConnectionLimits limits;
  std::string every_answer;  // header lines sent with every answer
  std::vector<RouteEntry> routes;
  asio::io_context io{int(LoopThreads())};
  asio::strand<asio::io_context::executor_type> listening = asio::make_strand(io);  // acceptor and signals
  tcp::acceptor acceptor{listening};
  asio::steady_timer accept_pause{listening};
  asio::signal_set signals{listening};
  std::function<void()> stopping, hangup;
  std::optional<asio::thread_pool> workers;
  std::atomic<size_t> open{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<bool> draining{false};
  bool told_descriptors = false;
  std::mutex lock;  // over `live`
  std::unordered_set<Connection*> live;

  explicit Impl(const ConnectionLimits& l) : limits(l) {}
  void Accept();
  void Refuse(tcp::socket& socket);
  void WaitForSignal();
  void Stop();
  std::string Head(int status, const Response& r, bool close) const;
};

namespace {

// One client's connection, from its accept to its close. Every member is
// touched on the connection's strand only, but for the handler that a worker
// runs, which has the request and the response to itself meanwhile.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        // What is read and not yet parsed: a head at most, and a little of what follows it.
        buffer_(server.limits.head_bytes + 4096) {
    std::lock_guard<std::mutex> hold(server_.lock);
    server_.live.insert(this);
  }
  ~Connection() {
    {
      std::lock_guard<std::mutex> hold(server_.lock);
      server_.live.erase(this);
    }
    --server_.open;
  }

  void Start() {
    error_code ec;
    // Each answer leaves at once: a small answer held back for the client's
    // acknowledgement (Nagle's rule) costs 40 ms a request.
    socket_.set_option(tcp::no_delay(true), ec);
    tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (ec) return Close();
    remote_ = Address(peer);
    WaitForRequest();
  }

  asio::any_io_executor Executor() { return socket_.get_executor(); }

  // The server is stopping: a connection waiting for its next request is
  // closed now; one in the middle of a request closes after answering it.
  void Drain() {
    if (state_ == State::kWaiting) {
      error_code ec;
      socket_.cancel(ec);
    }
  }

 private:
  enum class State { kWaiting, kReading, kAnswering, kWriting, kClosing };

  void WaitForRequest() {
    if (served_ >= server_.limits.requests || server_.draining) return Close();
    if (buffer_.size() > 0) return ReadHead();  // the next request is here already
    state_ = State::kWaiting;
    // A fresh connection has the read time for its first request to begin; a
    // kept-alive one waits for its next as long as the idle time.
    Deadline(served_ == 0 ? server_.limits.read : server_.limits.idle);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) return self->Close();
      self->ReadHead();
    });
  }

  void ReadHead() {
    state_ = State::kReading;
    Deadline(server_.limits.read);  // the whole request, head and body, from here
    parser_.emplace();
    parser_->header_limit(uint32_t(std::min<size_t>(server_.limits.head_bytes, UINT32_MAX)));
    parser_->body_limit(uint64_t(server_.limits.body_bytes));
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->Failed(ec);
      self->OnHead();
    });
  }

  // The head has arrived: its framing held to what no reader can take two ways.
  void OnHead() {
    const auto& m = parser_->get();
    int lengths = 0, codings = 0;
    bool plain_length = true, plain_coding = true;
    for (const auto& f : m) {
      beast::string_view v = f.value();
      if (f.name() == http::field::content_length) {
        ++lengths;
        plain_length = plain_length && !v.empty() && v.find_first_not_of("0123456789") == beast::string_view::npos;
      } else if (f.name() == http::field::transfer_encoding) {
        ++codings;
        plain_coding = plain_coding && beast::iequals(v, "chunked");
      }
    }
    if (m.target().size() > kLongestTarget) return Refuse(414, "the request's path and query are too long");
    if (lengths > 1 || !plain_length) return Refuse(400, "a request has one Content-Length, of digits only");
    if (codings > 0 && (lengths > 0 || codings > 1 || !plain_coding || m.version() < 11))
      return Refuse(400, "a request's body is sent with a Content-Length or chunked, never both nor otherwise");
    bool body = codings > 0 || (lengths > 0 && parser_->content_length().value_or(0) > 0);
    if (body && (m.method() == http::verb::get || m.method() == http::verb::head))
      return Refuse(400, "a GET or HEAD carries no body");
    if (parser_->is_done()) return OnRequest();
    if (beast::iequals(m[http::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](error_code ec, size_t) {
                          if (ec) return self->Failed(ec);
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->Failed(ec);
      self->OnRequest();
    });
  }

  // A request that did not arrive whole: told why when it is the client's
  // doing, closed without a word when the connection is gone.
  void Failed(error_code ec) {
    bool in_head = !parser_ || !parser_->is_header_done();
    if (timed_out_) return Refuse(408, "the request took too long to arrive");
    if (ec == http::error::header_limit || (ec == http::error::buffer_overflow && in_head))
      return Refuse(431, "the request's line and headers are too long");
    if (ec == http::error::body_limit)
      return Refuse(413, "the body is larger than the " + std::to_string(server_.limits.body_bytes) +
                             " bytes this server takes");
    static const error_code kParsing = http::error::bad_method;
    if (ec.category() == kParsing.category() && ec != http::error::end_of_stream && ec != http::error::partial_message)
      return Refuse(400, "not a request this server reads");
    Close();
  }

  void OnRequest() {
    state_ = State::kAnswering;
    CancelDeadline();
    ++served_;
    auto& m = parser_->get();
    request_ = Request{};
    request_.head = m.method() == http::verb::head;
    request_.method = request_.head ? "GET" : std::string(m.method_string());
    std::string target(m.target());
    size_t q = target.find('?');
    request_.path = target.substr(0, q);
    if (q != std::string::npos) {
      std::string query = request_.query = target.substr(q + 1);
      for (size_t at = 0; at <= query.size();) {
        size_t end = std::min(query.find('&', at), query.size());
        std::string pair = query.substr(at, end - at);
        size_t eq = pair.find('=');
        if (!pair.empty())
          request_.params.emplace_back(Decoded(pair.substr(0, eq)),
                                       eq == std::string::npos ? "" : Decoded(pair.substr(eq + 1)));
        at = end + 1;
      }
    }
    for (const auto& f : m) request_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    request_.body = std::move(m.body());
    request_.remote_addr = remote_;
    close_ = !m.keep_alive();
    http_10_ = m.version() < 11;
    parser_.reset();

    response_ = Response{};
    const RouteEntry* route = nullptr;
    for (const RouteEntry& r : server_.routes) {
      std::smatch found;
      if (r.method != request_.method || !std::regex_match(request_.path, found, r.pattern)) continue;
      for (const auto& group : found) request_.matches.push_back(group.str());
      route = &r;
      break;
    }
    if (!route) {
      response_.text(404, "no such page");
      return Write();
    }
    if (route->where == Where::kLoop) {
      Handle(*route);
      return Write();
    }
    // The worker answers; the event loop is told to keep running until it has.
    auto work = asio::prefer(socket_.get_executor(), asio::execution::outstanding_work.tracked);
    asio::post(*server_.workers, [self = shared_from_this(), route, work]() {
      self->Handle(*route);
      asio::post(work, [self] { self->Write(); });
    });
  }

  void Handle(const RouteEntry& route) {
    try {
      route.handler(request_, response_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qsurvey-serve: %s %s: %s\n", request_.method.c_str(), request_.path.c_str(), e.what());
      response_ = Response{};
      response_.text(500, "the server failed to answer");
    }
  }

  // An answer of our own to a request we will not read further; the connection closes after it.
  void Refuse(int status, const std::string& why) {
    response_ = Response{};
    response_.text(status, why);
    request_.head = false;
    close_ = true;
    parser_.reset();
    Write();
  }

  void Write() {
    state_ = State::kWriting;
    if (server_.draining) close_ = true;
    if (served_ >= server_.limits.requests) close_ = true;
    head_ = server_.Head(response_.status, response_, close_);
    if (http_10_ && !close_) head_.insert(head_.size() - 2, "Connection: keep-alive\r\n");
    const std::string& body = response_.bytes ? *response_.bytes : response_.body;
    std::array<asio::const_buffer, 2> out = {asio::buffer(head_),
                                             request_.head ? asio::const_buffer() : asio::buffer(body)};
    Deadline(server_.limits.write);
    asio::async_write(socket_, out, [self = shared_from_this()](error_code ec, size_t) {
      self->CancelDeadline();
      if (ec) return self->Close();
      if (self->close_) return self->Linger();
      self->request_ = Request{};
      self->response_ = Response{};
      self->head_.clear();
      self->head_.shrink_to_fit();
      if (self->buffer_.size() == 0) self->buffer_.shrink_to_fit();  // a waiting connection holds no buffer
      self->WaitForRequest();
    });
  }

  // The answer is out and the connection ends: our side is shut, and what
  // the client still sends is read and dropped for a moment, so that its
  // kernel does not take a reset for the end of our answer.
  void Linger() {
    state_ = State::kClosing;
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    Deadline(std::min<std::chrono::milliseconds>(kLinger, server_.limits.read));
    if (!drop_) drop_ = std::make_unique<std::array<char, 1024>>();
    Drop();
  }
  void Drop() {
    socket_.async_read_some(asio::buffer(*drop_), [self = shared_from_this()](error_code ec, size_t n) {
      self->dropped_ += n;
      if (ec || self->dropped_ > kLingerBytes) return self->Close();
      self->Drop();
    });
  }

  void Close() {
    CancelDeadline();
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // One timer for whatever the connection waits for; at the deadline what is
  // pending is cancelled, and its handler sees timed_out_.
  void Deadline(std::chrono::milliseconds limit) {
    unsigned generation = ++generation_;
    timed_out_ = false;
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (ec || generation != self->generation_) return;
      self->timed_out_ = true;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
  }
  void CancelDeadline() {
    ++generation_;
    timer_.cancel();
  }

  Server::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  Response response_;
  std::string head_, remote_;
  std::unique_ptr<std::array<char, 1024>> drop_;
  size_t dropped_ = 0, served_ = 0;
  State state_ = State::kWaiting;
  unsigned generation_ = 0;
  bool timed_out_ = false, close_ = false, http_10_ = false;
};

}  // namespace

std::string Server::Impl::Head(int status, const Response& r, bool close) const {
  const std::string& body = r.bytes ? *r.bytes : r.body;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" + every_answer;
  head += "Content-Type: " + r.type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& h : r.headers) head += h.first + ": " + h.second + "\r\n";
  if (r.retry_after_s > 0) head += "Retry-After: " + std::to_string(r.retry_after_s) + "\r\n";
  if (close) head += "Connection: close\r\n";
  return head + "\r\n";
}

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
    if (!acceptor.is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors (or of memory for one): the connections waiting
      // stay in the queue, and the next accept is tried a moment later.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        if (!told_descriptors)
          std::fprintf(stderr, "qsurvey-serve: cannot accept a connection: %s\n", ec.message().c_str());
        told_descriptors = true;
        accept_pause.expires_after(std::chrono::milliseconds(100));
        accept_pause.async_wait([this](error_code e) {
          if (!e) Accept();
        });
        return;
      }
      return Accept();
    }
    if (open >= limits.connections) {
      ++refused;
      Refuse(socket);
    } else {
      ++open;
      std::make_shared<Connection>(*this, std::move(socket))->Start();
    }
    Accept();
  });
}

// One over the limit: told so in one try, never waiting, and closed.
void Server::Impl::Refuse(tcp::socket& socket) {
  Response r;
  r.text(503, "the server holds as many connections as it may; try again in a moment");
  r.retry_after_s = 1;
  std::string reply = Head(503, r, true) + r.body;
  error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(reply), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

void Server::Impl::WaitForSignal() {
  signals.async_wait([this](error_code ec, int number) {
    if (ec) return;
    if (number == SIGHUP) {
      if (hangup) hangup();
      return WaitForSignal();
    }
    if (stopping) stopping();
    Stop();
  });
}

// On the listening strand: no more connections, and each one told.
void Server::Impl::Stop() {
  draining = true;
  error_code ignored;
  acceptor.close(ignored);
  accept_pause.cancel();
  signals.cancel(ignored);
  // The connections are taken out under the lock and told after it: the last
  // hold on one may be ours, and its end takes the same lock to leave `live`.
  std::vector<std::shared_ptr<Connection>> told;
  {
    std::lock_guard<std::mutex> hold(lock);
    told.reserve(live.size());
    for (Connection* c : live)
      if (auto alive = c->weak_from_this().lock()) told.push_back(std::move(alive));
  }
  for (std::shared_ptr<Connection>& alive : told) asio::post(alive->Executor(), [alive] { alive->Drain(); });
}

Server::Server(const ConnectionLimits& limits, std::vector<std::pair<std::string, std::string>> every_answer)
    : impl_(std::make_unique<Impl>(limits)) {
  for (const auto& h : every_answer) impl_->every_answer += h.first + ": " + h.second + "\r\n";
}

Server::~Server() = default;

void Server::Route(const std::string& method, const std::string& pattern, Handler handler, Where where) {
  impl_->routes.push_back({method, std::regex(pattern), std::move(handler), where});
}

int Server::Listen(const std::string& host, int port, std::string& why) {
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  error_code ec;
  tcp::resolver resolver(impl_->io);
  auto found = resolver.resolve(name, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return why = ec ? ec.message() : "no such address", -1;
  tcp::endpoint end = found.begin()->endpoint();
  tcp::acceptor& a = impl_->acceptor;
  if (a.open(end.protocol(), ec) || a.set_option(tcp::acceptor::reuse_address(true), ec) || a.bind(end, ec) ||
      a.listen(asio::socket_base::max_listen_connections, ec))
    return why = ec.message(), -1;
  return a.local_endpoint(ec).port();
}

void Server::OnSignals(std::function<void()> stopping, std::function<void()> hangup) {
  impl_->stopping = std::move(stopping);
  impl_->hangup = std::move(hangup);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) impl_->signals.add(number);
  impl_->WaitForSignal();
}

void Server::Run() {
  impl_->workers.emplace(kWorkers);
  asio::post(impl_->listening, [this] { impl_->Accept(); });
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < LoopThreads(); ++i) threads.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (std::thread& t : threads) t.join();
  impl_->workers->join();
}

void Server::Drain() {
  asio::post(impl_->listening, [this] { impl_->Stop(); });
}

size_t Server::open_connections() const { return impl_->open; }
uint64_t Server::refused_connections() const { return impl_->refused; }

bool Loopback(const std::string& address) { return address == "::1" || address.rfind("127.", 0) == 0; }

}  // namespace serve
