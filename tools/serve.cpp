// qsurvey-serve: the smallest server for running a questionnaire online. It
// serves the page and the WebAssembly build (scripts/build-web), the question
// file with its SHA-256, and takes each run's data file into a file of its own
// in DATADIR, which then holds exactly what a station's fresh data file holds
// after that run (qsurvey-data merges them as it merges stations).
//
// The protocol, all of it:
//   GET  /, /qsurvey.js, /qsurvey.wasm   the page and the module, held in memory
//   GET  /questions                      the question file; X-Questions-SHA256, X-Questions-Name
//   POST /runs  (body: the SHA-256)      a new run: its file created, its name answered (201)
//   POST /runs/NAME?offset=N  (body)     the bytes at N of the run's data file
// An append is written only where it continues the file (offset == length),
// synced to the disk before the answer; the exact bytes already there at that
// offset (a retry whose answer was lost) are acknowledged without writing
// again. Anything else is refused with its own status: 404 for an unknown run
// or path, 400 for a bad offset, 409 for bytes that do not continue the file
// or a question file that changed, 413 for a body too large, 500 when the disk
// failed (the file is cut back to its length before the append). No file name
// comes from a request: runs are known by the names this server gave them, and
// nothing of DATADIR is ever served. Start with `main`, then `append`.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sha256.h"

namespace {

constexpr size_t kLargestAppend = size_t(1) << 20;  // bytes in one append; a page adds a few

struct Run {
  int fd;
  uint64_t length;  // bytes in the file, all synced
};

struct Study {
  std::string questions, questions_name, questions_sha256;
  std::string page, module_js, module_wasm;
  int datadir = -1;
  std::mutex lock;  // over runs, and every write
  std::map<std::string, Run> runs;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "qsurvey-serve: %s\n", message.c_str());
  std::exit(2);
}

void usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: qsurvey-serve QUESTIONS DATADIR [--listen ADDR:PORT] [--web DIR]\n"
               "Serves the questionnaire QUESTIONS to web browsers and keeps each run's answers in\n"
               "its own data file in DATADIR. --listen defaults to 127.0.0.1:8080 (port 0: any free\n"
               "port); --web is the folder scripts/build-web made (default: web beside this program).\n");
  std::exit(status);
}

bool read_whole(const std::string& path, std::string& bytes, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return why = std::strerror(errno), false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return why = "not a regular file", false;
  }
  bytes.clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(chunk, size_t(n));
  }
  ::close(fd);
  return true;
}

std::string binary_folder() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, size_t(n));
  return path.substr(0, path.find_last_of('/'));
}

// A run's name, as recordings are named: its UTC start to the millisecond, and
// a random part, so that names sort by time and never collide.
std::string new_run_name() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc {};
  ::gmtime_r(&now.tv_sec, &utc);
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) fail("no random numbers from the system");
  char name[64];
  int n = std::snprintf(name, sizeof name, "%04d%02d%02dT%02d%02d%02d.%03ldZ-", utc.tm_year + 1900, utc.tm_mon + 1,
                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
  for (unsigned char b : random) n += std::snprintf(name + n, sizeof name - size_t(n), "%02x", b);
  return name;
}

void answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void create_run(Study& study, const httplib::Request& req, httplib::Response& res) {
  if (req.body != study.questions_sha256)
    return answer(res, 409, "the question file has changed since this page was loaded; load the page again");
  std::lock_guard<std::mutex> hold(study.lock);
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string name = new_run_name();
    int fd = ::openat(study.datadir, (name + ".txt").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return answer(res, 500, std::string("cannot create the run's data file: ") + std::strerror(errno));
    if (::fsync(study.datadir) != 0) {  // the file's name must survive a power cut as its bytes will
      ::unlinkat(study.datadir, (name + ".txt").c_str(), 0);
      ::close(fd);
      return answer(res, 500, std::string("cannot sync the data folder: ") + std::strerror(errno));
    }
    study.runs[name] = {fd, 0};
    std::fprintf(stderr, "qsurvey-serve: run %s started\n", name.c_str());
    return answer(res, 201, name);
  }
  answer(res, 500, "no free name for a new run");
}

bool parse_offset(const std::string& text, uint64_t& offset) {
  if (text.empty() || text.size() > 15) return false;
  offset = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    offset = offset * 10 + uint64_t(c - '0');
  }
  return true;
}

bool same_bytes(int fd, uint64_t offset, const std::string& bytes) {
  std::string there(bytes.size(), '\0');
  size_t got = 0;
  while (got < there.size()) {
    ssize_t n = ::pread(fd, there.data() + got, there.size() - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return there == bytes;
}

void append(Study& study, const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches[1];
  uint64_t offset = 0;
  if (!req.has_param("offset") || !parse_offset(req.get_param_value("offset"), offset))
    return answer(res, 400, "an append names its offset: ?offset=N");
  std::lock_guard<std::mutex> hold(study.lock);
  auto it = study.runs.find(name);
  if (it == study.runs.end()) return answer(res, 404, "no such run");
  Run& run = it->second;
  const std::string& bytes = req.body;
  if (offset + bytes.size() <= run.length) {  // a retry of bytes already written
    if (same_bytes(run.fd, offset, bytes)) return answer(res, 200, std::to_string(run.length));
    return answer(res, 409, "other bytes are already there; the file holds " + std::to_string(run.length));
  }
  if (offset != run.length)
    return answer(res, 409, "the append does not continue the file, which holds " + std::to_string(run.length));
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(run.fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += size_t(n);
  }
  if (error == 0 && ::fdatasync(run.fd) != 0) error = errno;
  if (error != 0) {
    // All or nothing: a torn append is cut off, so a retry finds the file as it was.
    if (::ftruncate(run.fd, off_t(run.length)) == 0) ::fdatasync(run.fd);
    return answer(res, 500, std::string("cannot write the run's data file: ") + std::strerror(error));
  }
  run.length += bytes.size();
  answer(res, 200, std::to_string(run.length));
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string listen = "127.0.0.1:8080", web = binary_folder() + "/web";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") usage(stdout, 0);
    if (a == "--version") return std::printf("qsurvey-serve %s\n", QSURVEY_VERSION), 0;
    if ((a == "--listen" || a == "--web") && i + 1 < argc) (a == "--listen" ? listen : web) = argv[++i];
    else if (!a.empty() && a[0] == '-') usage(stderr, 2);
    else files.push_back(a);
  }
  if (files.size() != 2) usage(stderr, 2);
  size_t colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos) port = std::atoi(listen.c_str() + colon + 1);
  if (colon == std::string::npos || colon == 0 || port < 0 || port > 65535 ||
      listen.find_first_not_of("0123456789", colon + 1) != std::string::npos || colon + 1 == listen.size())
    fail("--listen wants ADDR:PORT, as 127.0.0.1:8080, not " + listen);
  std::string host = listen.substr(0, colon);

  Study study;
  std::string why;
  if (!read_whole(files[0], study.questions, why)) fail("cannot read question file " + files[0] + ": " + why);
  sha256::State s;
  sha256::begin(s);
  sha256::update(s, study.questions.data(), study.questions.size());
  study.questions_sha256 = sha256::hex(s);
  study.questions_name = files[0].substr(files[0].find_last_of('/') + 1);
  struct { const char* name; std::string* bytes; } parts[] = {
      {"index.html", &study.page}, {"qsurvey.js", &study.module_js}, {"qsurvey.wasm", &study.module_wasm}};
  for (auto& p : parts)
    if (!read_whole(web + "/" + p.name, *p.bytes, why))
      fail("cannot read " + web + "/" + p.name + ": " + why + " (build it with scripts/build-web, or name the folder with --web)");
  study.datadir = ::open(files[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (study.datadir < 0) fail("cannot open data folder " + files[1] + ": " + std::strerror(errno));

  httplib::Server server;
  server.set_payload_max_length(kLargestAppend);
  // Answers go out at once: a small answer held back for the client's
  // acknowledgement (Nagle's rule) costs 40 ms a request on loopback.
  server.set_tcp_nodelay(true);
  auto serve = [&server](const char* path, const std::string& bytes, const char* type) {
    server.Get(path, [&bytes, type](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(bytes, type);
    });
  };
  serve("/", study.page, "text/html; charset=utf-8");
  serve("/index.html", study.page, "text/html; charset=utf-8");
  serve("/qsurvey.js", study.module_js, "text/javascript");
  serve("/qsurvey.wasm", study.module_wasm, "application/wasm");
  server.Get("/questions", [&study](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Questions-SHA256", study.questions_sha256);
    res.set_header("X-Questions-Name", study.questions_name);
    res.set_content(study.questions, "application/octet-stream");
  });
  server.Post("/runs", [&study](const httplib::Request& req, httplib::Response& res) { create_run(study, req, res); });
  server.Post(R"(/runs/([0-9]{8}T[0-9]{6}\.[0-9]{3}Z-[0-9a-f]{16}))",
              [&study](const httplib::Request& req, httplib::Response& res) { append(study, req, res); });

  // SIGINT and SIGTERM stop the server: every append answered is on the disk already.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) fail("cannot listen on " + listen + ": " + std::strerror(errno));
  std::thread stopper([&server, stops] {
    int signal_number = 0;
    sigwait(&stops, &signal_number);
    server.stop();
  });
  stopper.detach();
  std::printf("qsurvey-serve: %s on http://%s:%d/, data in %s\n", files[0].c_str(), host.c_str(), bound,
              files[1].c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
