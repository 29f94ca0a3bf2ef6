// The fixtures the tests of qsurvey-serve share: a study folder, the server
// on it, a respondent's requests, raw connections for what no HTTP client
// sends, and the proxy example (examples/online/nginx-qsurvey.conf) with a
// certificate of the test's own in front of it. Start with `Study` and `Server`.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace servetest {

using namespace std::chrono_literals;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kPages = 12;  // numeric pages, 1 to 9: a run of them wraps once

// The bytes a run answering `values` writes, and where it syncs: after each record.
inline std::vector<std::string> Syncs(const std::vector<long>& values) {
  std::vector<std::string> syncs;
  std::string next = "\r\n";
  int line = 0;
  for (long v : values) {
    if (line > 60) next += "\r\n       ", line = 7;
    next += qtest::records({v});
    line += 7;
    syncs.push_back(next);
    next.clear();
  }
  return syncs;
}
inline std::string Whole(const std::vector<long>& values) {
  std::string all;
  for (const std::string& s : Syncs(values)) all += s;
  return all;
}

// A study folder: the question file, a stand-in for the web build, the data folder.
struct Study {
  qtest::Sandbox box;
  Study() {
    box.write("q.txt", qtest::numeric_pages(kPages));
    fs::create_directory(box.path("web"));
    box.write("web/index.html", "<!doctype html>page");
    box.write("web/qsurvey.js", "module");
    box.write("web/qsurvey.wasm", "wasm");
    fs::create_directory(box.path("data"));
  }
  std::string Sha() const {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/questions");
    return r ? r->get_header_value("X-Questions-SHA256") : "";
  }
  int port = 0;
};

// qsurvey-serve on a study, on a free port (or the one it had before); started
// through `launcher` (a program and its arguments before the server's) if given.
class Server {
 public:
  Server(Study& study, std::vector<std::string> options = {}, std::map<std::string, std::string> env = {},
         std::vector<std::string> launcher = {})
      : study_(study), options_(std::move(options)), env_(std::move(env)), launcher_(std::move(launcher)) {
    Start();
  }
  void Start() {
    std::vector<std::string> args = {"q.txt", "data", "--web", "web", "--listen",
                                     "127.0.0.1:" + std::to_string(study_.port)};
    args.insert(args.end(), options_.begin(), options_.end());
    std::string program = qtest::tool_binary("qsurvey-serve");
    if (!launcher_.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), launcher_.begin() + 1, launcher_.end());
      program = launcher_[0];
    }
    process_ = std::make_unique<qtest::Running>(program, args, study_.box.dir(), env_);
    ASSERT_TRUE(qtest::eventually([&] { return Listening() || !process_->running(); })) << process_->err();
    ASSERT_TRUE(Listening()) << process_->err();
    std::string out = process_->out();
    study_.port = std::stoi(out.substr(out.find("127.0.0.1:") + 10));
  }
  qtest::Running& process() { return *process_; }

 private:
  bool Listening() { return process_->out().find("/, data in") != std::string::npos; }
  Study& study_;
  std::vector<std::string> options_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> launcher_;
  std::unique_ptr<qtest::Running> process_;
};

struct Answer {
  int status = 0;  // 0: no answer (the connection failed)
  std::string body;
  httplib::Headers headers;
};

inline Answer Post(int port, const std::string& path, const std::string& body, const std::string& token = "") {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30, 0);
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  auto r = c.Post(path.c_str(), h, body, "application/octet-stream");
  if (!r) return {};
  return {r->status, r->body, r->headers};
}

struct StudyRun {
  std::string name, token;
  bool ok() const { return !name.empty(); }
};

inline StudyRun Start(const Study& study, Answer* answer = nullptr) {
  Answer a = Post(study.port, "/runs", study.Sha());
  if (answer) *answer = a;
  if (a.status != 201) return {};
  size_t nl = a.body.find('\n');
  return {a.body.substr(0, nl), a.body.substr(nl + 1, 32)};
}

inline Answer Append(int port, const StudyRun& run, uint64_t offset, const std::string& bytes, const std::string& token = "-") {
  return Post(port, "/runs/" + run.name + "?offset=" + std::to_string(offset), bytes, token == "-" ? run.token : token);
}

// A raw connection, for what no HTTP client sends.
inline int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::close(fd), fd = -1;
  return fd;
}
// Everything the server sends until it closes the connection.
inline std::string ReadToClose(int fd) {
  std::string all;
  char buffer[4096];
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, size_t(n));
  ::close(fd);
  return all;
}
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}


// The proxy example as shipped, its listening ports moved to free ones on
// loopback, its certificate one made for the test, in front of the server on
// `upstream`. Start() is true once nginx answers over TLS.
class Proxy {
 public:
  explicit Proxy(int upstream) : upstream_(upstream) {}
  bool Start(std::string& why) {
    qtest::Outcome cert = qtest::run(QTEST_OPENSSL, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                                     "-subj", "/CN=127.0.0.1", "-keyout", "key.pem", "-out", "cert.pem"},
                                     box.dir());
    if (cert.status != 0) return why = cert.err, false;
    std::ifstream in(std::string(QTEST_SOURCE_DIR) + "/examples/online/nginx-qsurvey.conf");
    std::string site(std::istreambuf_iterator<char>(in), {});
    https = FreePort(), http = FreePort();
    site = Replace(site, "listen [::]:443 ssl;", "");
    site = Replace(site, "listen [::]:80;", "");
    site = Replace(site, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(https) + " ssl;");
    site = Replace(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(http) + ";");
    site = Replace(site, "/etc/letsencrypt/live/survey.example.org/fullchain.pem", box.path("cert.pem").string());
    site = Replace(site, "/etc/letsencrypt/live/survey.example.org/privkey.pem", box.path("key.pem").string());
    site = Replace(site, "127.0.0.1:8080", "127.0.0.1:" + std::to_string(upstream_));
    box.write("site.conf", site);
    std::string d = box.dir().string();
    box.write("nginx.conf", "daemon off; master_process off; pid " + d + "/nginx.pid; error_log " + d +
                                "/error.log;\nevents {}\nhttp { access_log off; client_body_temp_path " + d +
                                "; proxy_temp_path " + d + "; include " + d + "/site.conf; }\n");
    nginx = std::make_unique<qtest::Running>(QTEST_NGINX, std::vector<std::string>{"-p", d, "-c", box.path("nginx.conf").string()},
                                             box.dir());
    httplib::SSLClient tls("127.0.0.1", https);
    tls.enable_server_certificate_verification(false);
    if (!qtest::eventually([&] { return bool(tls.Get("/")) || !nginx->running(); }) || !tls.Get("/"))
      return why = "nginx does not answer: " + box.read("error.log"), false;
    return true;
  }
  qtest::Sandbox box;
  int https = 0, http = 0;
  std::unique_ptr<qtest::Running> nginx;

 private:
  int upstream_;
};

}  // namespace servetest
