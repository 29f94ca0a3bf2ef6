// qsurvey-serve against clients that mean harm or are broken: requests framed
// so that two readers could read them two ways (a body taken for a second
// request), ranges and encodings that ask for more (or other) bytes than the
// answer holds, bodies and heads without end, and hundreds of connections held
// open slowly, while an honest respondent completes runs. The server under
// test is the sanitizers' build: a byte read past an answer, or memory grown
// with a body, is a failure here. The same framing and smuggling cases go
// through the proxy example too, where nginx is installed. Start with
// `FramingThatReadsTwoWaysIsRefused`.
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "serve/tests/study.h"
#include "tests/support/harness.h"

namespace {

using namespace servetest;
namespace fs = std::filesystem;

// The bytes sent whole (as far as the server takes them), and all it answers until it closes.
std::string Exchange(int port, const std::string& bytes) {
  int fd = Connect(port);
  if (fd < 0) return "";
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += size_t(n);
  }
  return ReadToClose(fd);
}

int StatusOf(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 && reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : 0;
}
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}
long Counter(int port, const std::string& key) {
  auto r = httplib::Client("127.0.0.1", port).Get("/status");
  if (!r) return -1;
  size_t at = r->body.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atol(r->body.c_str() + at + key.size() + 4);
}
double PeakMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}
std::string Hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}
// What the sanitizers say when a byte is read or written where none may be.
void ExpectNoSanitizerReport(qtest::Running& server) {
  std::string err = server.err();
  EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

// Bytes sent as they are over TLS, and everything that comes back until the
// other side closes or has said nothing for a second (a proxy keeps its
// connections open).
std::string TlsExchange(int port, const std::string& bytes) {
  int fd = Connect(port);
  if (fd < 0) return "";
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, fd);
  std::string all;
  if (SSL_connect(tls) == 1) {
    for (size_t at = 0; at < bytes.size();) {
      int n = SSL_write(tls, bytes.data() + at, int(std::min<size_t>(bytes.size() - at, 1 << 14)));
      if (n <= 0) break;
      at += size_t(n);
    }
    char buffer[4096];
    for (int n; (n = SSL_read(tls, buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(n));
  }
  SSL_free(tls);
  SSL_CTX_free(context);
  ::close(fd);
  return all;
}

// Requests that a reader could take two ways, or that ask for more than this
// server takes. Each hides, where a misreading reader would find a request,
// the start of a run: a run started is a request smuggled through.
struct Framing {
  const char* what;
  std::string request;
  int status;
};
std::vector<Framing> FramingCases(const std::string& sha) {
  const std::string inner = "POST /runs HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n\r\n" + sha;
  const std::string post = "POST /runs HTTP/1.1\r\nHost: x\r\n";
  std::string small_chunks;
  for (int i = 0; i < 2000; ++i) small_chunks += "4\r\nabcd\r\n";
  return {
      {"a length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + inner, 400},
      {"chunked and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + inner, 400},
      {"two lengths, the same", post + "Content-Length: 64\r\nContent-Length: 64\r\n\r\n" + sha, 400},
      {"two lengths, different", post + "Content-Length: 0\r\nContent-Length: 64\r\n\r\n" + sha, 400},
      {"a length with a plus", post + "Content-Length: +64\r\n\r\n" + sha, 400},
      {"a list of lengths", post + "Content-Length: 64,64\r\n\r\n" + sha, 400},
      {"a negative length", post + "Content-Length: -1\r\n\r\n" + inner, 400},
      {"a length in hexadecimal", post + "Content-Length: 0x40\r\n\r\n" + sha, 400},
      {"a blank before the colon", post + "Content-Length : 64\r\n\r\n" + sha, 400},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + inner, 400},
      {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + inner, 400},
      {"a coding that is not chunked", post + "Transfer-Encoding: identity\r\n\r\n" + inner, 400},
      {"chunked in HTTP/1.0", "POST /runs HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + inner, 400},
      {"a GET with a body", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(inner.size()) +
                                "\r\n\r\n" + inner, 400},
      {"a GET with a chunked body", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        Hex(inner.size()) + "\r\n" + inner + "\r\n0\r\n\r\n", 400},
      {"a HEAD with a body", "HEAD / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(inner.size()) +
                                 "\r\n\r\n" + inner, 400},
      {"a line end inside a header", post + "X-A: 1\rContent-Length: 0\r\n\r\n" + inner, 400},
      {"a zero byte in a header", post + "X-A: 1" + std::string(1, '\0') + "\r\n\r\n" + inner, 400},
      {"a length past the body limit", post + "Content-Length: 100000\r\n\r\n" + inner, 413},
      {"a length past any size", post + "Content-Length: 99999999999999999999999\r\n\r\n" + inner, 400},
      {"a chunk past the body limit", post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n" + inner, 413},
      {"chunks past the body limit", post + "Transfer-Encoding: chunked\r\n\r\n" + small_chunks + "0\r\n\r\n", 413},
      {"a head past its limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'x') + "\r\n\r\n", 431},
  };
}

TEST(OnlineStudy, FramingThatReadsTwoWaysIsRefused) {
  Study study;
  Server server(study, {"--read-timeout", "30"});
  const std::string sha = study.Sha();
  for (const Framing& c : FramingCases(sha)) {
    std::string reply = Exchange(study.port, c.request);
    EXPECT_EQ(StatusOf(reply), c.status) << c.what << ": " << reply;
    EXPECT_EQ(Count(reply, "HTTP/1.1 "), 1u) << c.what << ": one answer, then the connection closed";
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << c.what;
    EXPECT_NE(reply.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.what;
    EXPECT_NE(reply.find("\r\nContent-Security-Policy: default-src 'none'"), std::string::npos) << c.what;
  }
  EXPECT_EQ(Counter(study.port, "runs_started"), 0) << "no request smuggled through a body";

  // What is well framed is read as it is meant. A POST with neither a length
  // nor chunked has no body, and is answered at once, on a connection kept.
  int fd = Connect(study.port);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string bare = "POST /runs HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, bare.data(), bare.size(), MSG_NOSIGNAL), ssize_t(bare.size()));
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0) << "answered before the read time-out";
  EXPECT_EQ(StatusOf(std::string(buffer, size_t(n))), 409);
  // A GET with an empty length and a chunked start of a run behind it, in
  // one write: two answers.
  std::string two = "GET /questions HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
                    "POST /runs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "20\r\n" + sha.substr(0, 32) + "\r\n20;piece=2\r\n" + sha.substr(32) + "\r\n0\r\n\r\n";
  ASSERT_EQ(::send(fd, two.data(), two.size(), MSG_NOSIGNAL), ssize_t(two.size()));
  std::string both = ReadToClose(fd);
  EXPECT_EQ(StatusOf(both), 200) << both;
  EXPECT_NE(both.find("HTTP/1.1 201 Created"), std::string::npos) << both;
  // A body sent once the server has said it will read it.
  std::string expecting = "POST /runs HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 64\r\n"
                          "Connection: close\r\n\r\n";
  fd = Connect(study.port);
  ASSERT_EQ(::send(fd, expecting.data(), expecting.size(), MSG_NOSIGNAL), ssize_t(expecting.size()));
  n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, size_t(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(fd, sha.data(), sha.size(), MSG_NOSIGNAL), ssize_t(sha.size()));
  EXPECT_EQ(StatusOf(ReadToClose(fd)), 201);
  EXPECT_EQ(Counter(study.port, "runs_started"), 2);
  ExpectNoSanitizerReport(server.process());
  server.process().signal(SIGTERM);
  EXPECT_EQ(server.process().wait(), 0);
}

// A module of its own bytes, large enough that no answer of it fits in a
// socket's buffers.
std::string ModuleBytes(size_t size) {
  std::mt19937 random(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

// Ranges are not served: whatever a Range asks, the answer is the whole
// module, once, and never compressed, whatever the client accepts.
TEST(OnlineStudy, RangesAndEncodingsAreIgnored_TheWholeAnswerEveryTime) {
  Study study;
  const std::string module = ModuleBytes(100000);
  study.box.write("web/qsurvey.wasm", module);
  Server server(study);
  std::string many;
  for (int i = 0; i < 1500; ++i) many += i ? ",0-" : "0-";
  const char* browser = "gzip, deflate, br";
  struct Case {
    const char* what;
    httplib::Headers headers;
  } cases[] = {
      {"the first byte", {{"Range", "bytes=0-0"}}},
      {"the last byte", {{"Range", "bytes=-1"}}},
      {"past the end", {{"Range", "bytes=100000-"}}},
      {"far past the end", {{"Range", "bytes=99999999999-99999999999"}}},
      {"an end past the end", {{"Range", "bytes=0-18446744073709551615"}}},
      {"a range backwards", {{"Range", "bytes=5-1"}}},
      {"a suffix of nothing", {{"Range", "bytes=-0"}}},
      {"a suffix larger than the whole", {{"Range", "bytes=-200000"}}},
      {"a negative start", {{"Range", "bytes=-5-10"}}},
      {"a unit of its own", {{"Range", "pages=0-1"}}},
      {"not a range at all", {{"Range", "bytes=abc"}}},
      {"1,500 ranges over the whole", {{"Range", "bytes=" + many}}},
      {"ranges that overlap", {{"Range", "bytes=0-50000,25000-75000,50000-99999"}}},
      {"a range with If-Range", {{"Range", "bytes=0-9"}, {"If-Range", "\"x\""}}},
      {"a browser's encodings", {{"Accept-Encoding", browser}}},
      {"a browser's encodings and a range", {{"Accept-Encoding", browser}, {"Range", "bytes=10-20"}}},
      {"any encoding", {{"Accept-Encoding", "*"}, {"TE", "gzip"}}},
  };
  httplib::Client c("127.0.0.1", study.port);
  c.set_decompress(false);
  for (const Case& k : cases) {
    for (const char* path : {"/qsurvey.wasm", "/questions", "/"}) {
      auto r = c.Get(path, k.headers);
      ASSERT_TRUE(r) << k.what << " " << path;
      std::string whole = std::string(path) == "/qsurvey.wasm" ? module
                          : std::string(path) == "/questions" ? study.box.read("q.txt")
                                                              : study.box.read("web/index.html");
      EXPECT_EQ(r->status, 200) << k.what << " " << path;
      EXPECT_TRUE(r->body == whole) << k.what << " " << path << ": " << r->body.size() << " bytes";
      EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(whole.size())) << k.what;
      EXPECT_FALSE(r->has_header("Content-Range")) << k.what;
      EXPECT_FALSE(r->has_header("Content-Encoding")) << k.what;
    }
    // A few bytes of answer are never compressed either.
    Answer small = Post(study.port, "/runs", "x");
    EXPECT_EQ(small.status, 409);
    EXPECT_EQ(small.headers.count("Content-Encoding"), 0u);
  }
  // A HEAD is told the length and sent no byte of the body.
  std::string head = Exchange(study.port, "HEAD /qsurvey.wasm HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1,-1\r\n"
                                          "Connection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 100000\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\n\r\n") + 4, head.size()) << "nothing after the head";
  // 1,500 ranges cost what one whole answer costs: the bytes out are the head and the module.
  std::string all = Exchange(study.port, "GET /qsurvey.wasm HTTP/1.1\r\nHost: x\r\nRange: bytes=" + many +
                                             "\r\nConnection: close\r\n\r\n");
  ASSERT_NE(all.find("\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(all.substr(all.find("\r\n\r\n") + 4) == module) << all.size() << " bytes";
  ExpectNoSanitizerReport(server.process());
  server.process().signal(SIGTERM);
  EXPECT_EQ(server.process().wait(), 0);
  ExpectNoSanitizerReport(server.process());
}

// Bodies and heads that never end: refused once past their limits, and the
// server's memory holds no more of them than the limits.
TEST(OnlineStudy, HugeBodiesAndHeadsStayBoundedInMemory) {
  Study study;
  Server server(study, {"--read-timeout", "30"});
  StudyRun run = Start(study);
  ASSERT_TRUE(run.ok());
  double before = PeakMb(server.process().pid());
  const std::string mib(1 << 20, 'A');
  auto flood = [&](const std::string& head, const std::string& piece, const std::string& end = "") {
    int fd = Connect(study.port);
    std::string all = head;
    bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
    for (int i = 0; i < 64 && open; ++i) open = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) == ssize_t(piece.size());
    if (open && !end.empty()) ::send(fd, end.data(), end.size(), MSG_NOSIGNAL);
    return ReadToClose(fd);
  };
  std::string append = "POST /runs/" + run.name + "?offset=0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + run.token;
  struct Case {
    const char* what;
    std::string head, piece;
    std::vector<int> statuses;  // what may come back (the connection may be reset before: nothing)
  } cases[] = {
      {"64 MiB chunked", append + "\r\nTransfer-Encoding: chunked\r\n\r\n", "100000\r\n" + mib + "\r\n", {413}},
      {"64 MiB after a POST without a length", "POST /runs HTTP/1.1\r\nHost: x\r\n\r\n", mib, {409, 400, 431}},
      {"a length of a terabyte", append + "\r\nContent-Length: 1099511627776\r\n\r\n", mib, {413}},
      {"a header of 64 MiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: ", mib, {431}},
      {"64 MiB of chunk extensions", append + "\r\nTransfer-Encoding: chunked\r\n\r\n1;x=", mib, {400, 431}},
  };
  for (const Case& c : cases) {
    std::string reply = flood(c.head, c.piece);
    int status = StatusOf(reply);
    if (!reply.empty()) {
      EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end()) << c.what << ": " << reply;
    }
  }
  double after = PeakMb(server.process().pid());
  EXPECT_LT(after - before, 16) << "MB more at the peak after " << before << " MB";
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), "");
  EXPECT_EQ(Append(study.port, run, 0, Syncs({1})[0]).status, 200) << "the run goes on";
  ExpectNoSanitizerReport(server.process());
}

// A client that holds a connection by doing nothing, or too little.
struct Hostile {
  enum Kind { kSlowHead, kSlowBody, kSlowRead, kIdle } kind;
  int fd = -1;
  std::chrono::steady_clock::time_point opened;
};

// Hundreds of connections held open slowly (a head a byte at a time, a body
// a byte at a time, an answer never read, nothing at all), each opened again
// whenever the server cuts it off; meanwhile a respondent answers runs with
// think times longer than its connection's idle time. Every request of the
// respondent's is answered, and every run is on the disk as sent.
TEST(OnlineStudy, HostileConnectionsNeitherEndRunsNorStarveStarts) {
  constexpr int kEach = 130, kRuns = 4;
  Study study;
  study.box.write("web/qsurvey.wasm", ModuleBytes(8 << 20));
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4 * kEach + 256) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kEach + 256);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  Server server(study, {"--read-timeout", "2", "--write-timeout", "2", "--idle-timeout", "1"});
  std::atomic<bool> done{false};
  std::atomic<long> cut{0};
  std::vector<Hostile> hostile;
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < kEach; ++i) hostile.push_back({Hostile::Kind(k), -1, {}});
  auto open = [&](Hostile& h) {
    h.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (h.kind == Hostile::kSlowRead) {
      int small = 4096;
      ::setsockopt(h.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(study.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(h.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    h.opened = std::chrono::steady_clock::now();
    const char* first[] = {"GET /questions HTTP/1.1\r\nHost: x\r\nX-Slow: ",
                           "POST /runs HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n\r\n",
                           "GET /qsurvey.wasm HTTP/1.1\r\nHost: x\r\n\r\n", ""};
    std::string bytes = first[h.kind];
    if (!bytes.empty()) ::send(h.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  };
  std::thread holder([&] {
    for (Hostile& h : hostile) open(h);
    while (!done) {
      for (Hostile& h : hostile) {
        bool closed = false;
        if (h.kind == Hostile::kSlowRead) {
          // Never read: held until its answer's write time-out; then opened anew.
          pollfd p{h.fd, POLLRDHUP, 0};
          closed = (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) ||
                   std::chrono::steady_clock::now() - h.opened > 6s;
        } else {
          char buffer[512];
          ssize_t n = ::recv(h.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
          if (!closed && h.kind != Hostile::kIdle) closed = ::send(h.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1;
        }
        if (closed) {
          ::close(h.fd);
          ++cut;
          open(h);
        }
      }
      for (int i = 0; i < 5 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
    for (Hostile& h : hostile) ::close(h.fd);
  });
  long held = 0;
  EXPECT_TRUE(qtest::eventually([&] { return (held = Counter(study.port, "connections_open")) >= 4 * kEach; }))
      << held << " connections held";
  // The respondent: runs through all pages, a pause longer than the idle
  // time-out now and then (its connection closed meanwhile, and opened again).
  std::mt19937 random(3);
  for (int r = 0; r < kRuns; ++r) {
    Answer started;
    StudyRun run = Start(study, &started);
    ASSERT_TRUE(run.ok()) << started.status << " " << started.body;
    std::vector<long> values;
    for (int i = 0; i < kPages; ++i) values.push_back(1 + long(random() % 9));
    uint64_t at = 0;
    httplib::Client c("127.0.0.1", study.port);
    c.set_keep_alive(true);
    httplib::Headers token = {{"Authorization", "Bearer " + run.token}};
    int page = 0;
    for (const std::string& bytes : Syncs(values)) {
      std::this_thread::sleep_for(page++ % 5 == 4 ? 1500ms : 50ms);
      auto a = c.Post(("/runs/" + run.name + "?offset=" + std::to_string(at)).c_str(), token, bytes,
                      "application/octet-stream");
      ASSERT_TRUE(a) << "run " << r << " page " << page << ": " << httplib::to_string(a.error());
      ASSERT_EQ(a->status, 200) << a->body;
      at += bytes.size();
    }
    auto ended = c.Post(("/runs/" + run.name + "/end?status=0").c_str(), token, "", "text/plain");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 200);
    EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), Whole(values));
  }
  done = true;
  holder.join();
  EXPECT_GT(cut, 3 * kEach) << "the slow ones are cut off by their time-outs";
  ExpectNoSanitizerReport(server.process());
}

// The framing and smuggling cases through the proxy example: each is refused
// (by nginx, or by the server behind it), no run is started by a body, and
// the server goes on.
TEST(OnlineStudy, BehindTheProxyExampleNoRequestIsSmuggled) {
  if (std::string(QTEST_NGINX).empty() || std::string(QTEST_OPENSSL).empty())
    GTEST_SKIP() << "nginx or openssl is not installed";
  Study study;
  const std::string module = ModuleBytes(100000);
  study.box.write("web/qsurvey.wasm", module);
  Server server(study, {"--proxy"});
  Proxy proxy(study.port);
  std::string why;
  ASSERT_TRUE(proxy.Start(why)) << why;
  std::vector<Framing> cases = FramingCases(study.Sha());
  std::vector<std::string> replies(cases.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < cases.size(); ++i)
    clients.emplace_back([&, i] { replies[i] = TlsExchange(proxy.https, cases[i].request); });
  for (std::thread& t : clients) t.join();
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_GE(StatusOf(replies[i]), 400) << cases[i].what << ": refused, by nginx or by the server: " << replies[i];
  EXPECT_EQ(Counter(study.port, "runs_started"), 0) << "no request smuggled through a body";
  httplib::SSLClient tls("127.0.0.1", proxy.https);
  tls.enable_server_certificate_verification(false);
  for (const char* range : {"bytes=0-0", "bytes=-1", "bytes=5-1", "bytes=0-1,0-1,0-1", "bytes=99999999999-"}) {
    auto r = tls.Get("/qsurvey.wasm", {{"Range", range}, {"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(r) << range;
    EXPECT_EQ(r->status, 200) << range;
    EXPECT_TRUE(r->body == module) << range << ": " << r->body.size() << " bytes";
  }
  auto created = tls.Post("/runs", study.Sha(), "text/plain");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201) << created->body;
  ExpectNoSanitizerReport(server.process());
}

// IPv6: listened on as [::1]:PORT, its loopback the operator's.
TEST(OnlineStudy, ListensOnIpv6) {
  int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) ::close(probe);
  if (!v6) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Study study;
  qtest::Running server(qtest::tool_binary("qsurvey-serve"), {"q.txt", "data", "--web", "web", "--listen", "[::1]:0"},
                        study.box.dir());
  ASSERT_TRUE(qtest::eventually([&] { return server.out().find("/, data in") != std::string::npos || !server.running(); }));
  std::string out = server.out();
  size_t at = out.find("http://[::1]:");
  ASSERT_NE(at, std::string::npos) << out << server.err();
  int port = std::atoi(out.c_str() + at + 13);
  auto ask = [&](const std::string& request) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 to = a;
    to.sin6_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::string();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return ReadToClose(fd);
  };
  std::string status = ask("GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(status), 200) << status;
  EXPECT_NE(status.find("\"connections_open\": 1"), std::string::npos) << status;
  std::string questions = ask("GET /questions HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  size_t sha = questions.find("X-Questions-SHA256: ");
  ASSERT_NE(sha, std::string::npos) << questions;
  std::string start = ask("POST /runs HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\nConnection: close\r\n\r\n" +
                          questions.substr(sha + 20, 64));
  EXPECT_EQ(StatusOf(start), 201) << start;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

// One connection over the limit is told when to come back.
TEST(OnlineStudy, AConnectionOverTheLimitIsToldWhenToComeBack) {
  Study study;
  Server server(study, {"--max-connections", "2"});
  int a = Connect(study.port), b = Connect(study.port);
  std::string refused;
  EXPECT_TRUE(qtest::eventually([&] {
    refused = Exchange(study.port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    return StatusOf(refused) == 503;
  })) << refused;
  EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused;
  EXPECT_NE(refused.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << refused;
  ::close(a);
  ::close(b);
  EXPECT_TRUE(qtest::eventually([&] { return Counter(study.port, "connections_refused") >= 1; }));
}

// SIGTERM while connections come and go: each one open is told to close, and
// the server exits whichever thread lets go of a connection last. (A stop
// once hung for good when a connection ending at that moment left its last
// hold to the telling, under the lock its end takes; that interleaving is
// rare, and this only works the path hard.)
TEST(OnlineStudy, TermWhileConnectionsComeAndGoExits) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Study study;
    Server server(study);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
      clients.emplace_back([&] {
        const std::string ask = "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        while (!stop) {
          int fd = Connect(study.port);
          if (fd < 0) continue;
          if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) > 0) ReadToClose(fd);
          ::close(fd);
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.process().signal(SIGTERM);
    EXPECT_EQ(server.process().wait(std::chrono::seconds(20)), 0);
    stop = true;
    for (std::thread& c : clients) c.join();
  }
}

// Under a low open-file limit the server says what it got and holds only the
// connections that leaves room for: one more is refused with 503, never
// left unanswered for want of a descriptor.
TEST(OnlineStudy, TheOpenFileLimitBoundsTheConnectionsAndSaysSo) {
  if (std::string(QTEST_PRLIMIT).empty()) GTEST_SKIP() << "no prlimit (util-linux) on this machine";
  Study study;
  Server server(study, {}, {}, {QTEST_PRLIMIT, "--nofile=300:300", "--"});
  std::string said = server.process().err();
  EXPECT_NE(said.find("qsurvey-serve: open files limited to 300: 54 connections at once, not 20000\n"),
            std::string::npos) << said;
  std::vector<int> held;
  for (int i = 0; i < 54; ++i) held.push_back(Connect(study.port));
  EXPECT_TRUE(qtest::eventually([&] { return StatusOf(Exchange(study.port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n")) == 503; }));
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(qtest::eventually([&] { return Start(study).ok(); }));
}

}  // namespace
