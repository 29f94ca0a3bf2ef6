// Bounded connections for qsurvey-serve (see http.h). The library's own
// pool has a fixed number of threads and an endless queue, and gives a
// connection as much time as it keeps sending a byte now and then; here each
// connection gets a thread of its own up to the limit and is refused beyond it,
// and every request has a deadline for arriving whole. Connection below is the
// byte stream the library parses from; Workers the threads. Start with
// `BoundedServer::process_and_close_socket`.
#include "serve/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace serve {
namespace {

using Clock = std::chrono::steady_clock;

thread_local bool t_refuse = false;  // the connection being handed over is one too many

void Answer(int fd, int status, const char* reason, const char* text) {
  char reply[512];
  int n = std::snprintf(reply, sizeof reply,
                        "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                        "Connection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n%s\n",
                        status, reason, std::strlen(text) + 1, text);
  // One try, never waiting: a refusal must not cost a thread.
  if (n > 0) (void)::send(fd, reply, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A connection's bytes with deadlines, and the size of each request's line and
// headers counted as the library takes them.
class Connection : public httplib::Stream {
 public:
  Connection(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

  // Waits up to `limit` for the next request to begin; false when none comes,
  // the peer closed, or `stop` is set.
  bool WaitForRequest(std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
    if (at_ < end_) return true;
    // A request already arriving is served even when the server is stopping.
    Clock::time_point until = Clock::now() + limit;
    for (bool first = true;; first = false) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || (stop && !first)) return false;
      pollfd p{fd_, POLLIN, 0};
      int n = ::poll(&p, 1, stop ? 0 : int(std::min<long long>(left, 100)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }
  void BeginRequest() {
    read_until_ = Clock::now() + limits_.read;
    write_until_ = {};
    head_ = 0, in_head_ = true, tail_ = 0;
  }

  bool is_readable() const override { return at_ < end_ || Wait(POLLIN, read_until_); }
  bool is_writable() const override { return !dead_ && Wait(POLLOUT, WriteDeadline()); }

  ssize_t read(char* ptr, size_t size) override {
    if (dead_) return -1;
    if (at_ == end_) {
      if (!Wait(POLLIN, read_until_)) {
        // Too slow: told so once, and nothing more is read or written.
        if (Clock::now() >= read_until_) Answer(fd_, 408, "Request Timeout", "the request took too long to arrive");
        dead_ = true;
        return -1;
      }
      ssize_t n;
      do n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return -1;
      at_ = 0, end_ = size_t(n);
    }
    size_t n = std::min(size, end_ - at_);
    if (in_head_) n = CountHead(n);
    if (dead_) return -1;
    std::memcpy(ptr, buffer_ + at_, n);
    at_ += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (dead_) return -1;
    size_t done = 0;
    while (done < size) {
      if (!Wait(POLLOUT, WriteDeadline())) return -1;
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return -1;
      done += size_t(n);
    }
    return ssize_t(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  const ConnectionLimits& limits_;
  char buffer_[4096];
  size_t at_ = 0, end_ = 0;
  Clock::time_point read_until_ = Clock::now() + limits_.read;
  mutable Clock::time_point write_until_{};
  size_t head_ = 0;      // bytes of this request's line and headers so far
  bool in_head_ = true;
  unsigned tail_ = 0;    // the head's last bytes, to see its blank line
  bool dead_ = false;    // refused: nothing more is read or written

  Clock::time_point WriteDeadline() const {
    if (write_until_ == Clock::time_point{}) write_until_ = Clock::now() + limits_.write;
    return write_until_;
  }
  bool Wait(short events, Clock::time_point until) const {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left < 0) return false;
      pollfd p{fd_, events, 0};
      int n = ::poll(&p, 1, int(std::min<long long>(left, 1000)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }
  // Of the next `n` buffered bytes, those up to the end of the head (its blank
  // line), counted; past the limit the request is refused with 431.
  size_t CountHead(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = buffer_[at_ + i];
      tail_ = (tail_ << 8 | static_cast<unsigned char>(c)) & 0xffffffffu;
      if (++head_ > limits_.head_bytes) {
        Answer(fd_, 431, "Request Header Fields Too Large", "the request's line and headers are too long");
        dead_ = true;
        return 0;
      }
      if (tail_ == 0x0d0a0d0au || (tail_ & 0xffffu) == 0x0a0au) {
        in_head_ = false;
        return i + 1;
      }
    }
    return n;
  }
  void Address(bool local, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    int r = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size)
                  : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    ip.clear(), port = 0;
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
    if (ip.rfind("::ffff:", 0) == 0 && ip.find('.') != std::string::npos) ip = ip.substr(7);
  }
};

// A thread for each connection, up to the limit; threads wait for the next
// connection once theirs is closed. One over the limit is refused on the
// listening thread itself, at once.
class Workers : public httplib::TaskQueue {
 public:
  explicit Workers(size_t limit) : limit_(limit) {}
  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (busy_ + jobs_.size() < limit_) {
        jobs_.push_back(std::move(fn));
        if (jobs_.size() > idle_ && threads_.size() < limit_) threads_.emplace_back([this] { Work(); });
        ready_.notify_one();
        return;
      }
    }
    t_refuse = true;
    fn();
    t_refuse = false;
  }
  void shutdown() override {
    {
      std::unique_lock<std::mutex> hold(lock_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ++idle_;
      ready_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      hold.unlock();
      fn();
      hold.lock();
      --busy_;
    }
  }
  size_t limit_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t busy_ = 0, idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

BoundedServer::BoundedServer(const ConnectionLimits& limits) : limits_(limits) {
  new_task_queue = [this] { return new Workers(limits_.connections); };
  // What the answers' Keep-Alive header tells the client.
  set_keep_alive_max_count(limits_.requests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle).count());
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  if (t_refuse) {
    ++refused_;
    Answer(sock, 503, "Service Unavailable", "the server holds as many connections as it may; try again in a moment");
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return false;
  }
  ++open_;
  // Each answer leaves at once: a small answer held back for the client's
  // acknowledgement (Nagle's rule) costs 40 ms a request on loopback.
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Connection connection(sock, limits_);
  bool ok = true;
  for (size_t left = limits_.requests; left > 0 && ok; --left) {
    if (!connection.WaitForRequest(left == limits_.requests ? limits_.read : limits_.idle, draining_)) break;
    connection.BeginRequest();
    bool closed = false, last = left == 1 || draining_;
    ok = process_request(connection, last, closed, nullptr) && !closed && !last;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  --open_;
  return true;
}

bool Loopback(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0;
}

}  // namespace serve
