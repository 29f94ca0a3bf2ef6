// qsurvey-serve: the server for running a questionnaire online. It serves the
// page and the WebAssembly build (scripts/build-web) and the question file with
// its SHA-256, and takes each run's data file into a file of its own in
// DATADIR, which then holds exactly what a station's fresh data file holds
// after that run (qsurvey-data merges them as it merges stations), and the
// run's recording beside it (--record DIR: elsewhere), which replays the run
// headless and which qsurvey-times reads.
//
// The protocol, all of it:
//   GET  /, /qsurvey.js, /qsurvey.wasm   the page and the module, held in memory
//   GET  /questions                      the question file; X-Questions-SHA256, X-Questions-Name
//   POST /runs?LINK  (body: the SHA-256) a new run: 201 with its name and its token, a line each;
//                                        LINK the study link's query string (--link-fields, panel.h)
//   POST /runs/NAME?offset=N  (body)     the bytes at N of the run's data file
//   POST /runs/NAME/recording?offset=N (body)  the bytes at N of the run's recording
//   POST /runs/NAME/end?status=N&how=H   the program has ended (H: complete, escape, failed); the run
//                                        takes no more; 200 with how the server judged it, and the
//                                        address for the respondent on a second line (--done-url)
//   GET  /welcome                        the cover's welcome text (--welcome), made safe
//   POST /runs/NAME/resume               the page comes back: a new token, the data file
//                                        and the recording (410: too late, a new run)
//   GET  /status                         counters for the operator, on loopback only
// The last three of /runs carry "Authorization: Bearer TOKEN"; the answer
// that starts a run says in X-Max-Body-Bytes how large a body may be (the page
// sends a recording in pieces of whole lines no larger), and in
// X-Resume-Within how long the page may wait for a server gone. An append is written
// only where it continues the file and only if the file then holds what a run
// of the question file writes, or for a recording whole lines of a session
// script (runs.cpp), synced before the answer; the bytes already there
// at that offset (a retry whose answer was lost) are acknowledged without
// writing again. Refusals have their own statuses: 400 not what a run writes
// (or a recording holds), or a study link the panel's rules refuse (panel.h),
// or a request framed so that it could be read two ways (two
// Content-Lengths, one not of digits, Content-Length with chunked, a transfer
// coding other than chunked, a body on a GET or HEAD: the connection is
// closed after it), 403 another page's run, or a participant who has taken
// part, or a full study, 404 no such run or path, 408 a request slower than
// --read-timeout, 409 a participant's run open elsewhere, 409 bytes that do
// not continue the file or a changed question file, 413 a body too large
// however it is sent (or a recording grown too large), 414 a path and query
// longer than 8 KiB, 410 a run left too long to be taken up again, 423 a run
// taken up by a newer page, 429 too many runs from one address (or too many open
// from it), 431 headers too large, 503 too many open runs or connections, or
// the server stopping, 507 the disk full (or the quota, or the file-size
// limit; below --keep-free, a recording or a new run), 500 the disk failed;
// 429 and 503 say when to try again (Retry-After). A POST without
// Content-Length or chunked has an empty body. Answers are never compressed
// and never cut into ranges (Range is ignored: the whole answer, 200). An end
// names a status the program ends with (400 otherwise); the run's recording
// is then replayed by the qsurvey program beside this one and compared with
// its data file (NAME.end says whether it matches). Every limit is an option
// (see usage). No file
// name comes from a request, and nothing of DATADIR (or of the recordings'
// folder) is ever served.
// Start with `main` (the routes are its table of server.Route lines); the
// runs are in runs.cpp, the connections in http.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/sha256.h"
#include "platform/tape/tape.h"
#include "serve/http.h"
#include "serve/panel.h"
#include "serve/runs.h"
#include "survey/survey.h"

namespace {

// The study's settings: the command line's options and their defaults.
struct Options {
  std::string listen = "127.0.0.1:8080", web, log, record;  // record: the recordings' folder; "" the data folder
  std::string qsurvey;  // the program that replays the runs' recordings; "" the one beside this one
  bool proxy = false;  // the client's address from X-Forwarded-For, for a reverse proxy on this machine
  serve::RunLimits runs;
  serve::ConnectionLimits connections;
  serve::PanelOptions panel;  // a study on a recruitment panel (panel.h)
  std::string welcome;        // the welcome file, "" none
};

struct Study {
  std::string questions, questions_name, questions_sha256;
  std::string page, module_js, module_wasm;
  std::string welcome;  // the cover's welcome, made safe (panel.h); "" none
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "qsurvey-serve: %s\n", message.c_str());
  std::exit(2);
}

void usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: qsurvey-serve QUESTIONS DATADIR [options]\n"
               "Serves the questionnaire QUESTIONS to web browsers and keeps each run's answers in\n"
               "its own data file in DATADIR (NAME.txt), and the run's recording beside it\n"
               "(NAME.session, a session script: replay it with QSURVEY_SCRIPT, time it with\n"
               "qsurvey-times).\n"
               "  --listen ADDR:PORT        where to listen (127.0.0.1:8080; [::1]:8080 for IPv6; port 0:\n"
               "                            any free port)\n"
               "  --web DIR                 the folder scripts/build-web made (web beside this program,\n"
               "                            else the installed one: ../share/qsurvey/web from it)\n"
               "  --record DIR              the recordings there instead of in DATADIR\n"
               "  --log FILE                the log there instead of standard error; SIGHUP reopens it\n"
               "  --proxy                   behind a reverse proxy on this machine: a client's address\n"
               "                            is the last one in X-Forwarded-For\n"
               "Limits, and the status a request beyond them gets:\n"
               "  --max-connections N       connections at once (20000, at most what the open-file limit\n"
               "                            allows; 503)\n"
               "  --max-head-bytes N        request line and headers (16384; 431)\n"
               "  --max-body-bytes N        a request's body (4096; 413)\n"
               "  --max-recording-bytes N   a run's recording (4194304; 413)\n"
               "  --read-timeout S          seconds for a request to arrive whole, from its first byte (10; 408)\n"
               "  --write-timeout S         seconds for an answer to leave (10)\n"
               "  --idle-timeout S          seconds a kept-alive connection waits (5)\n"
               "  --max-open-runs N         runs started and not ended (10000; 503)\n"
               "  --max-open-runs-per-address N  of them from one client address, an IPv6 one's /64 (100; 429)\n"
               "  --runs-per-minute N       runs one client address starts a minute, on average (30; 429)\n"
               "  --runs-burst N            ... and at once (10, or N of --runs-per-minute if less; 429)\n"
               "  --trust-address CIDR      addresses with no cap of their own and ten times the rate\n"
               "                            and the burst (a lab, a school's gateway); repeatable\n"
               "  --forget-after S          seconds after which an idle run's token is forgotten (86400)\n"
               "  --resume-within S         seconds after its last append that a run may be taken up\n"
               "                            again by its page (3600; 0: never); later it ends early\n"
               "  --forget-unstarted S      seconds after which a run that wrote nothing is forgotten,\n"
               "                            its empty files removed (600)\n"
               "  --keep-free BYTES         free bytes kept on each disk for answers: below, recordings\n"
               "                            and new runs are refused (1%% of the disk, at most 256 MiB; 507)\n"
               "Each run's recording is replayed at its end and compared with its data file:\n"
               "  --qsurvey PROGRAM         the program that replays it (the qsurvey beside this one)\n"
               "A study on a recruitment panel (docs/online.md):\n"
               "  --link-fields A,B,...     the study link's query fields kept with each run (NAME.fields);\n"
               "                            every other field is dropped\n"
               "  --once-per FIELD          one run per value of FIELD (one of --link-fields)\n"
               "  --max-complete N          no new runs once N runs in DATADIR are complete\n"
               "  --done-url URL            where a complete run sends the respondent; {FIELD} is\n"
               "                            replaced by the run's kept field, percent-encoded\n"
               "  --quit-url URL            the same for a run ended early by Esc\n"
               "  --welcome FILE            information and consent shown with \"click to begin\":\n"
               "                            plain text, or a small HTML fragment if FILE ends in .html\n");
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

// The page and module without --web: the folder web beside this program (a
// folder it was copied into with its build), else where the package installs
// them, share/qsurvey/web under this program's prefix (/usr/share/qsurvey/web
// for /usr/bin/qsurvey-serve).
std::string default_web() {
  std::string here = binary_folder(), beside = here + "/web";
  if (::access((beside + "/index.html").c_str(), F_OK) == 0) return beside;
  std::string installed = QSURVEY_WEB_DIR;
  while (installed.rfind("../", 0) == 0 && here.find_last_of('/') != std::string::npos) {
    here.erase(here.find_last_of('/'));
    installed.erase(0, 3);
  }
  return here + "/" + installed;
}

long number_option(const std::string& name, const char* text, long least, long most) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < least || v > most)
    fail(name + " wants a whole number from " + std::to_string(least) + " to " + std::to_string(most) + ", not " + text);
  return v;
}

Options parse(int argc, char* argv[], std::vector<std::string>& files) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") usage(stdout, 0);
    if (a == "--version") std::printf("qsurvey-serve %s\n", QSURVEY_VERSION), std::exit(0);
    if (a == "--proxy") {
      o.proxy = true;
      continue;
    }
    if (a.size() > 1 && a[0] == '-' && i + 1 == argc) usage(stderr, 2);
    using std::chrono::seconds;
    constexpr long kMany = 1L << 30;
    if (a == "--listen") o.listen = argv[++i];
    else if (a == "--web") o.web = argv[++i];
    else if (a == "--log") o.log = argv[++i];
    else if (a == "--record") o.record = argv[++i];
    else if (a == "--max-connections") o.connections.connections = size_t(number_option(a, argv[++i], 1, 100000));
    else if (a == "--max-head-bytes") o.connections.head_bytes = size_t(number_option(a, argv[++i], 256, kMany));
    else if (a == "--max-body-bytes") o.connections.body_bytes = size_t(number_option(a, argv[++i], 64, kMany));
    else if (a == "--max-recording-bytes")
      o.runs.recording_bytes = uint64_t(number_option(a, argv[++i], 0, long(tape::kLargestScript)));
    else if (a == "--read-timeout") o.connections.read = seconds(number_option(a, argv[++i], 1, 3600));
    else if (a == "--write-timeout") o.connections.write = seconds(number_option(a, argv[++i], 1, 3600));
    else if (a == "--idle-timeout") o.connections.idle = seconds(number_option(a, argv[++i], 0, 3600));
    else if (a == "--max-open-runs") o.runs.open_runs = size_t(number_option(a, argv[++i], 1, kMany));
    else if (a == "--runs-per-minute") o.runs.runs_per_minute = int(number_option(a, argv[++i], 1, kMany));
    else if (a == "--forget-after") o.runs.forget_after_s = number_option(a, argv[++i], 1, kMany);
    else if (a == "--resume-within") o.runs.resume_within_s = number_option(a, argv[++i], 0, kMany);
    else if (a == "--max-open-runs-per-address")
      o.runs.open_runs_per_address = size_t(number_option(a, argv[++i], 1, kMany));
    else if (a == "--runs-burst") o.runs.runs_burst = int(number_option(a, argv[++i], 1, kMany));
    else if (a == "--forget-unstarted") o.runs.forget_unstarted_s = number_option(a, argv[++i], 1, kMany);
    else if (a == "--keep-free") o.runs.keep_free = number_option(a, argv[++i], 0, LONG_MAX);
    else if (a == "--qsurvey") o.qsurvey = argv[++i];
    else if (a == "--trust-address") {
      serve::AddressRange range;
      if (!serve::ParseRange(argv[++i], range))
        fail(a + " wants an address or a range, as 192.0.2.0/24 or 2001:db8::/48, not " + argv[i]);
      o.runs.trusted.push_back(range);
    }
    else if (a == "--link-fields") {
      std::string why;
      if (!serve::LinkFieldNames(argv[++i], o.panel.link_fields, why)) fail("--link-fields wants " + why);
    } else if (a == "--once-per") o.panel.once_per = argv[++i];
    else if (a == "--max-complete") o.panel.max_complete = uint64_t(number_option(a, argv[++i], 1, kMany));
    else if (a == "--done-url") o.panel.done_url = argv[++i];
    else if (a == "--quit-url") o.panel.quit_url = argv[++i];
    else if (a == "--welcome") o.welcome = argv[++i];
    else if (a.size() > 1 && a[0] == '-') usage(stderr, 2);
    else files.push_back(a);
  }
  if (files.size() != 2) usage(stderr, 2);
  if (o.web.empty()) o.web = default_web();
  const std::vector<std::string>& kept = o.panel.link_fields;
  if (!o.panel.once_per.empty() && std::find(kept.begin(), kept.end(), o.panel.once_per) == kept.end())
    fail("--once-per " + o.panel.once_per + " is not one of --link-fields");
  std::string why;
  if (!o.panel.done_url.empty() && !serve::CheckUrlTemplate(o.panel.done_url, kept, why)) fail("--done-url wants " + why);
  if (!o.panel.quit_url.empty() && !serve::CheckUrlTemplate(o.panel.quit_url, kept, why)) fail("--quit-url wants " + why);
  // The tests' knob: the sweep of idle runs all the time (0) or every N ms.
  if (const char* sweep = std::getenv("QSURVEY_SERVE_SWEEP_MS")) o.runs.sweep_every_ms = std::atol(sweep);
  return o;
}

// The answers each recording page can give, up to the first page no run gets past.
std::vector<serve::AnswerPage> answer_pages(const std::string& path) {
  tools::StartScreen(tools::Adapter::kVga, "qsurvey-serve");
  tools::Survey survey;
  survey.path = path;
  std::string why;
  if (!tools::Read(survey, nullptr, why)) fail("cannot read question file " + path + ": " + why);
  std::vector<serve::AnswerPage> pages;
  for (const tools::Page& p : survey.pages) {
    if (!p.Passable()) break;
    if (p.Recording()) pages.push_back(p.Numeric() ? serve::AnswerPage{1, p.bound} : serve::AnswerPage{0, 100000});
  }
  return pages;
}

void open_log(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    std::fprintf(stderr, "qsurvey-serve: cannot open log %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  ::dup2(fd, 2);
  ::close(fd);
}

void answer(serve::Response& res, const serve::Reply& reply) {
  res.text(reply.status, reply.text);
  res.retry_after_s = reply.retry_after_s;
}

std::string bearer(const serve::Request& req) {
  std::string a = req.header("Authorization");
  return a.rfind("Bearer ", 0) == 0 ? a.substr(7) : std::string();
}

// Where a request comes from: its peer, or behind a proxy of ours the address
// the proxy saw.
std::string client(const Options& o, const serve::Request& req) {
  if (!o.proxy || !serve::Loopback(req.remote_addr) || !req.has_header("X-Forwarded-For")) return req.remote_addr;
  std::string chain = req.header("X-Forwarded-For");
  size_t comma = chain.find_last_of(',');
  std::string last = comma == std::string::npos ? chain : chain.substr(comma + 1);
  last.erase(0, last.find_first_not_of(' '));
  return last.substr(0, 64);
}

// POST /runs: the page's question file must be the one served; the link's
// fields pass the panel's rules (panel.h); then the run, with its fields.
serve::Reply start_run(serve::Runs& runs, serve::Panel& panel, const Study& study, const std::string& client,
                       const std::string& query, const std::string& body) {
  if (body != study.questions_sha256)
    return {409, "the question file has changed since this page was loaded; load the page again"};
  serve::Admission admitted;
  serve::Reply admit = panel.Admit(query, admitted);
  if (admit.status != 200) return admit;
  serve::Reply created = runs.Create(client, admitted.fields);
  if (created.status == 201) panel.Started(created.text.substr(0, created.text.find('\n')), admitted);
  else panel.NotStarted(admitted);
  return created;
}

// POST /runs/NAME/end?status=N&how=WORD: the run's end, how the server judged
// it, and where the page sends its respondent now (a second line, if anywhere).
serve::Reply end_run(serve::Runs& runs, serve::Panel& panel, const std::string& name, const std::string& token,
                     const std::string& status, const std::string& how) {
  bool first = false;
  serve::Reply ended = runs.End(name, token, status, how, &first);
  if (ended.status != 200) return ended;
  std::string next = panel.Ended(name, ended.text, first);
  if (!next.empty()) ended.text += "\n" + next;
  return ended;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> files;
  Options options = parse(argc, argv, files);
  const std::string& listen = options.listen;
  size_t colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos) port = std::atoi(listen.c_str() + colon + 1);
  if (colon == std::string::npos || colon == 0 || port < 0 || port > 65535 ||
      listen.find_first_not_of("0123456789", colon + 1) != std::string::npos || colon + 1 == listen.size())
    fail("--listen wants ADDR:PORT, as 127.0.0.1:8080, not " + listen);
  std::string host = listen.substr(0, colon);
  if (!options.log.empty()) open_log(options.log);

  Study study;
  std::string why;
  if (!read_whole(files[0], study.questions, why)) fail("cannot read question file " + files[0] + ": " + why);
  sha256::State s;
  sha256::begin(s);
  sha256::update(s, study.questions.data(), study.questions.size());
  study.questions_sha256 = sha256::hex(s);
  study.questions_name = files[0].substr(files[0].find_last_of('/') + 1);
  const std::string& web = options.web;
  struct { const char* name; std::string* bytes; } parts[] = {
      {"index.html", &study.page}, {"qsurvey.js", &study.module_js}, {"qsurvey.wasm", &study.module_wasm}};
  for (auto& p : parts)
    if (!read_whole(web + "/" + p.name, *p.bytes, why))
      fail("cannot read " + web + "/" + p.name + ": " + why + " (build it with scripts/build-web, or name the folder with --web)");
  int datadir = ::open(files[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (datadir < 0) fail("cannot open data folder " + files[1] + ": " + std::strerror(errno));
  const std::string& record = options.record.empty() ? files[1] : options.record;
  int recordings = options.record.empty() ? datadir : ::open(record.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (recordings < 0) fail("cannot open recordings' folder " + record + ": " + std::strerror(errno));

  // Each connection takes a descriptor, and so does each open run's file the
  // runs keep (the least recently written closed beyond their number): as
  // many as the system allows, the connections as many as asked if they fit,
  // the runs' files at least 1,024 of them (or half, under a low limit) and
  // the rest.
  rlimit descriptors {};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
    descriptors.rlim_cur = descriptors.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    constexpr size_t kKept = 64 + 2 * 64;  // the server's own, and two files for each disk worker
    size_t budget = descriptors.rlim_cur > kKept + 32 ? size_t(descriptors.rlim_cur) - kKept : 32;
    size_t room = budget - std::min<size_t>(1024, budget / 2);
    if (options.connections.connections > room) {
      std::fprintf(stderr, "qsurvey-serve: open files limited to %llu: %zu connections at once, not %zu\n",
                   static_cast<unsigned long long>(descriptors.rlim_cur), room, options.connections.connections);
      options.connections.connections = room;
    }
    options.runs.open_files = std::clamp<size_t>(budget - options.connections.connections, 16, 1 << 16);
  }
  // The recordings' replays: the qsurvey program beside this one (installed,
  // or in the build, one folder up).
  serve::ReplayWith replay;
  replay.questions = study.questions;
  replay.program = options.qsurvey;
  for (const std::string& beside : {binary_folder() + "/qsurvey", binary_folder() + "/../qsurvey"})
    if (replay.program.empty() && ::access(beside.c_str(), X_OK) == 0) replay.program = beside;
  if (!replay.program.empty() && ::access(replay.program.c_str(), X_OK) != 0)
    fail("cannot run " + replay.program + ", the program that replays the recordings: " + std::strerror(errno));
  if (replay.program.empty())
    std::fprintf(stderr, "qsurvey-serve: no qsurvey beside this program (--qsurvey names it): recordings are not replayed\n");
  // The panel outlives the runs, whose sweep tells it of runs never started.
  serve::Panel panel(datadir, options.panel);
  serve::Runs runs(datadir, recordings, answer_pages(files[0]), options.runs, replay);
  if (!runs.Open(why)) fail("data folder " + files[1] + ": " + why);
  if (!panel.Open(why)) fail("data folder " + files[1] + ": " + why);
  runs.OnNeverStarted([&panel](const std::string& name) { panel.NeverStarted(name); });
  if (!options.welcome.empty()) {
    std::string text;
    if (!read_whole(options.welcome, text, why)) fail("cannot read welcome file " + options.welcome + ": " + why);
    if (text.size() > 65536) fail("welcome file " + options.welcome + ": more than 64 KiB; the cover shows a short text");
    const std::string& w = options.welcome;
    bool html = w.size() > 5 && (w.compare(w.size() - 5, 5, ".html") == 0 || w.compare(w.size() - 4, 4, ".htm") == 0);
    study.welcome = serve::WelcomeFragment(text, html);
  }
  // Only this server's own page, module and requests; no other site may frame
  // it, and no other origin is allowed to call it (no CORS headers at all).
  serve::Server server(options.connections, {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; "
       "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  });
  using serve::Where;
  // The routes, in the order they are tried. The page and the module go out
  // as they are, whole, from memory: never compressed (the page would pay for
  // it on every load) and never in ranges.
  auto serve_bytes = [&server](const char* path, const std::string& bytes, const char* type) {
    server.Route("GET", path, [&bytes, type](const serve::Request&, serve::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.type = type;
      res.bytes = &bytes;
    });
  };
  serve_bytes("/", study.page, "text/html; charset=utf-8");
  serve_bytes("/index\\.html", study.page, "text/html; charset=utf-8");
  serve_bytes("/qsurvey\\.js", study.module_js, "text/javascript");
  serve_bytes("/qsurvey\\.wasm", study.module_wasm, "application/wasm");
  server.Route("GET", "/questions", [&study](const serve::Request&, serve::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Questions-SHA256", study.questions_sha256);
    res.set_header("X-Questions-Name", study.questions_name);
    res.type = "application/octet-stream";
    res.bytes = &study.questions;
  });
  server.Route("GET", "/welcome", [&study](const serve::Request&, serve::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.type = "text/html; charset=utf-8";
    res.bytes = &study.welcome;
  });
  server.Route("GET", "/status", [&runs, &server, &panel](const serve::Request& req, serve::Response& res) {
    // The operator's, on this machine; a proxy's request is a stranger's.
    if (!serve::Loopback(req.remote_addr) || req.has_header("X-Forwarded-For") || req.has_header("Forwarded"))
      return answer(res, {404, "no such page"});
    std::string text = runs.Status();
    text.insert(text.size() - 1, panel.Status());
    text.insert(text.size() - 1, ", \"connections_open\": " + std::to_string(server.open_connections()) +
                                     ", \"connections_refused\": " + std::to_string(server.refused_connections()));
    res.set_header("Cache-Control", "no-store");
    res.type = "application/json";
    res.body = text + "\n";
  });
  server.Route("POST", "/runs", [&](const serve::Request& req, serve::Response& res) {
    answer(res, start_run(runs, panel, study, client(options, req), req.query, req.body));
    if (res.status == 201) res.set_header("X-Max-Body-Bytes", std::to_string(options.connections.body_bytes));
    if (res.status == 201) res.set_header("X-Resume-Within", std::to_string(options.runs.resume_within_s));
  }, Where::kDisk);
  const std::string name = R"(/runs/([0-9]{8}T[0-9]{6}\.[0-9]{3}Z-[0-9a-f]{16}))";
  server.Route("POST", name, [&runs](const serve::Request& req, serve::Response& res) {
    answer(res, runs.Append(req.matches[1], bearer(req), req.param("offset"), req.body));
  }, Where::kDisk);
  server.Route("POST", name + "/recording", [&runs](const serve::Request& req, serve::Response& res) {
    answer(res, runs.AppendRecording(req.matches[1], bearer(req), req.param("offset"), req.body));
  }, Where::kDisk);
  server.Route("POST", name + "/end", [&runs, &panel](const serve::Request& req, serve::Response& res) {
    answer(res, end_run(runs, panel, req.matches[1], bearer(req), req.param("status"), req.param("how")));
  }, Where::kDisk);
  server.Route("POST", name + "/resume", [&runs](const serve::Request& req, serve::Response& res) {
    answer(res, runs.Resume(req.matches[1], bearer(req)));
  }, Where::kDisk);

  // SIGINT and SIGTERM stop the server: no new runs, the requests being
  // answered finish (every append answered is on the disk already), exit 0.
  // SIGHUP reopens the log, as log rotation wants.
  ::signal(SIGPIPE, SIG_IGN);
  // A data file at the file-size limit (ulimit -f, LimitFSIZE=) is a write that
  // fails, refused like a full disk, not the end of the server and of every run.
  ::signal(SIGXFSZ, SIG_IGN);
  server.OnSignals(
      [&runs] {
        runs.StopCreating();
        std::fprintf(stderr, "qsurvey-serve: stopping: no new runs; the requests in hand finish\n");
      },
      [&options] {
        if (!options.log.empty()) open_log(options.log);
      });
  int bound = server.Listen(host, port, why);
  if (bound <= 0) fail("cannot listen on " + listen + ": " + why);
  bool v6 = host.find(':') != std::string::npos;
  std::string shown = v6 && host.front() != '[' ? "[" + host + "]" : host;
  std::printf("qsurvey-serve: %s on http://%s:%d/, data in %s, recordings in %s\n", files[0].c_str(), shown.c_str(),
              bound, files[1].c_str(), record.c_str());
  std::fflush(stdout);
  server.Run();
  std::fprintf(stderr, "qsurvey-serve: stopped\n");
  return 0;
}
