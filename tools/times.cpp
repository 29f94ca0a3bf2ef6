// qsurvey-times: replays recordings headless and writes one row per page shown,
// with when it appeared, when it was first pressed, when it was answered, and
// how: revisions on the rating line, flicks, keys typed and erased. With
// --format mousetrap it writes the pointer's trajectory on every rating page
// instead, in the long format of the mousetrap R package (mt_import_long).
//
// Each recording is replayed in a child process with the program's own page
// loop and widgets on the session-script device, so that it is answered call
// for call as it was (an unrecognised page or a break ends only the child).
// The child reports what happens on a pipe, one line an event: "page" when a
// page has been drawn, "input" for every input the hardware takes (the
// recorder's watch), "answered" when the page's answer is in. The parent
// matches the inputs with the recording's commands, whose times are program
// time and whose trailing comments are wall-clock time, and builds the rows.
// Start with main, then Replay and Rows.
//
// Exit status: 0 every recording replayed, 1 one could not be (unreadable,
// another version of the question file), 2 bad usage.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bringup.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"
#include "platform/mouse_driver.h"
#include "platform/recorder.h"
#include "platform/script/script.h"
#include "platform/sha256.h"
#include "shared/qsurvey.h"
#include "tools/survey.h"

namespace {

const char* const kUsage =
    "usage: qsurvey-times RECORDING... [--questions QUESTIONS] [--format csv|json|mousetrap] [--output FILE]\n";

const char* const kHelp =
    "Replays qsurvey recordings (QSURVEY_RECORD) headless and writes one row per\n"
    "page shown: recording, run start, page, kind, value (as in the data file),\n"
    "shown at, first press, answered at (NEXT released, or Enter), the response\n"
    "time in program time and in wall-clock time, presses on the rating line,\n"
    "flicks, keys typed and keys erased. Times are milliseconds of program time\n"
    "since the start of the run.\n"
    "\n"
    "  --questions QUESTIONS  the question file, instead of the one the recording\n"
    "                         names; it must be the version the run answered\n"
    "                         (same SHA-256)\n"
    "  --format csv|json|mousetrap\n"
    "                         CSV (the default), JSON, or the pointer's samples on\n"
    "                         every rating page for mousetrap's mt_import_long:\n"
    "                         mt_id, mt_seq, timestamps, xpos, ypos\n"
    "  --output FILE          write there instead of standard output\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 all replayed, 1 a recording could not be, 2 bad usage.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "qsurvey-times: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// --- The recording ---------------------------------------------------------

struct Recording {
  std::string path, name;     // as given, and its file name for the rows
  std::string text;
  script::Session session;
  std::string started, questions, sha256, s_index = "10";
  std::vector<std::string> wall;  // per input command, in order: its wall-clock time or ""
  std::vector<uint64_t> at;       // per input command: its program time
};

// The value of the header line "# KEY: VALUE", or "".
std::string Header(const std::string& text, const std::string& key) {
  std::string mark = "\n# " + key + ": ";
  size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  return text.substr(at, text.find('\n', at) - at);
}

// The recorder writes bytes that could end a line as \xHH.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit((unsigned char)s[i + 2]) &&
        std::isxdigit((unsigned char)s[i + 3])) {
      out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// How many inputs a command gives the machine: a typed text one a byte.
size_t Inputs(const script::Command& c) {
  switch (c.op) {
    case script::Op::kMove: case script::Op::kGoto: case script::Op::kPress:
    case script::Op::kRelease: case script::Op::kKey: return 1;
    case script::Op::kType: return c.file.size();
    default: return 0;
  }
}

// Milliseconds since 1970 of "2026-12-24T12:00:01.234Z"; -1 if it is not one.
long long WallMs(const std::string& s) {
  tm t{};
  int ms = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec, &ms) != 7)
    return -1;
  t.tm_year -= 1900, t.tm_mon -= 1;
  return (long long)timegm(&t) * 1000 + ms;
}

bool Load(Recording& r, std::string& why) {
  std::ifstream in(r.path, std::ios::binary);
  if (!in) return why = std::strerror(errno), false;
  std::ostringstream all;
  all << in.rdbuf();
  r.text = all.str();
  if (!script::parse(r.text, r.session, why)) return false;
  r.name = r.path.substr(r.path.find_last_of('/') + 1);
  r.started = Header(r.text, "started");
  r.questions = Unescaped(Header(r.text, "questions"));
  r.sha256 = Header(r.text, "questions sha256");
  if (std::string s = Header(r.text, "s_index"); !s.empty()) r.s_index = Unescaped(s);
  // The wall-clock time of each input command, from its line's comment; an
  // input without one came in the same millisecond as the input before it.
  std::vector<std::string> lines;
  std::istringstream text(r.text);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::string wall;
  for (const script::Command& c : r.session.commands) {
    if (Inputs(c) == 0) continue;
    const std::string& line = lines[size_t(c.line - 1)];
    size_t hash = line.rfind(" # ");
    if (hash != std::string::npos) wall = line.substr(line.find_first_not_of(' ', hash + 2));
    for (size_t k = 0; k < Inputs(c); ++k) r.wall.push_back(wall), r.at.push_back(c.at);
  }
  return true;
}

std::string FileSha256(const std::string& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return why = std::strerror(errno), "";
  std::string digest;
  uint64_t size = 0;
  if (!sha256::file(fd, digest, size)) why = std::strerror(errno), digest.clear();
  ::close(fd);
  return digest;
}

// --- The replay, in a child process ------------------------------------------

int report_fd = -1;

void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0 && ::write(report_fd, line, size_t(n)) < 0) ::_exit(1);
}

// Where the pointer is held: on the rating line, in the NEXT button, or neither.
char Zone() {
  int y = mousedrv::cursor_y();
  if (y == LinearTop) return 'L';
  if (y >= HitTop && y <= HitBottom && HitBottom > 0) return 'N';
  return '-';
}

void Watched(const recorder::Input& in) {
  Report("input %d %d %d %d %d %c\n", int(in.kind), in.a, in.b, mousedrv::cursor_x(), mousedrv::cursor_y(), Zone());
}

// The kind as the question file writes it: D, A, S, or the bound of a numeric page.
std::string KindText(int kind) {
  if (kind >= '0' && kind <= '9' && pos >= 0) {
    std::string bound;
    for (int i = pos + 1; i < int(sizeof InputLine) && InputLine[i] >= '0' && InputLine[i] <= '9'; ++i)
      bound += InputLine[i];
    return bound;
  }
  if (kind > 32 && kind < 127) return std::string(1, char(kind));
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", kind & 0xFF);
  return s;
}

// Start-up as the program makes it, on the recording's machine, then the
// program's page loop (run/questionnaire.cpp) with a report around each page.
[[noreturn]] void Replay(const Recording& r, const std::string& questions_path) {
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1), ::dup2(devnull, 2);  // the program's own messages are not the rows
  recorder::watch(Watched);
  questions = dos::fopen(questions_path.c_str(), "r");
  int data = ::memfd_create("qsurvey-times-data", 0);
  std::string data_path = "/proc/self/fd/" + std::to_string(data);
  datafile = dos::fopen(data_path.c_str(), "a+");
  dataname = "replay";
  if (!questions || !datafile) ::_exit(11);
  POPOUT = ReadThreshold(r.s_index.c_str());
  if (bringup::headless_screen(r.text, r.path.c_str()) != 0) ::_exit(14);
  TakeScreenMetrics();
  if (!mousedrv::present()) ::_exit(15);
  ResetMouse();

  LinePos = 0;
  dos::fputc('\n', datafile);
  WriteThrough();
  for (int page = 1;; ++page) {
    int c = dos::fgetc(questions);
    if (c == EOF) break;
    if (conio::kbhit() && conio::getch() == 27) break;
    dos::ungetc(c, questions);
    int kind = ShowQText();
    Report("page %d %s %u\n", page, KindText(kind).c_str(), device::active().now());
    off_t before = ::lseek(data, 0, SEEK_END);
    RecordResponce(char(kind));
    off_t after = ::lseek(data, 0, SEEK_END);
    char record[8] = "-";
    bool recorded = kind == 'A' || kind == 'S' || (kind >= '0' && kind <= '9');
    if (recorded && after - before >= 7 && ::pread(data, record, 7, after - 7) == 7) record[6] = '\0';
    Report("answered %s %u\n", record, device::active().now());
  }
  ::_exit(0);
}

// --- Rows ----------------------------------------------------------------------

struct Input {
  recorder::Kind kind;
  int a, b, x, y;
  char zone;
  uint64_t at;       // program time: the command's time in the script
  long long wall;    // wall-clock ms, or -1
};

struct Page {
  int number = 0;
  std::string kind, value;
  uint64_t shown = 0;
  bool answered = false;
  uint64_t answered_at = 0;   // when the program had the answer
  std::vector<Input> inputs;  // from its drawing to the next page's
};

struct Row {
  int page;
  std::string kind, value;
  long long shown, first_press = -1, answered = -1, response = -1, response_wall = -1;
  int revisions = 0, flicks = 0, typed = 0, erased = 0;
};

bool LeftPress(const Input& in) { return in.kind == recorder::Kind::kPress && in.a == 0; }
bool LeftRelease(const Input& in) { return in.kind == recorder::Kind::kRelease && in.a == 0; }
bool Rating(const Page& p) { return p.kind == "A" || p.kind == "S"; }
bool Numeric(const Page& p) { return !p.kind.empty() && p.kind[0] >= '0' && p.kind[0] <= '9'; }

// The input that gave the page its answer: the last left press (NEXT) before
// the program had it, or the last Enter; -1 for none.
int Taking(const Page& p) {
  int taking = -1;
  for (size_t i = 0; i < p.inputs.size() && (!p.answered || p.inputs[i].at <= p.answered_at); ++i) {
    const Input& in = p.inputs[i];
    if (Numeric(p) ? in.kind == recorder::Kind::kKey && in.a == 13 : LeftPress(in)) taking = int(i);
  }
  return taking;
}

std::vector<Row> Rows(const Recording& rec, const std::vector<Page>& pages) {
  std::vector<Row> rows;
  long long previous_wall = WallMs(rec.started);
  for (size_t k = 0; k < pages.size(); ++k) {
    const Page& p = pages[k];
    Row row{p.number, p.kind, p.value, (long long)p.shown};
    // When the page appeared on the wall clock: when the previous answer was
    // taken (the program draws the next page at once), or the run's start.
    long long shown_wall = previous_wall;
    char zone = 0;  // flicks count once the pointer has been held on the line
    for (const Input& in : p.inputs) {
      if (p.answered && in.at > p.answered_at) break;
      bool first = row.first_press < 0;
      if (Numeric(p) && in.kind == recorder::Kind::kKey) {
        if (first) row.first_press = (long long)in.at;
        if (in.a == 8) ++row.erased;
        else if (in.a != 13) ++row.typed;
      }
      if (!Numeric(p) && LeftPress(in) && first) row.first_press = (long long)in.at;
      if (Rating(p) && LeftPress(in) && in.zone == 'L') ++row.revisions;
      if (Rating(p) && zone == 0 && in.zone == 'L') zone = 'L';
      else if (Rating(p) && zone != 0 && in.zone != '-' && in.zone != zone) ++row.flicks, zone = in.zone;
    }
    int taking = Taking(p);
    if (p.answered && taking >= 0) {
      // Answered when NEXT is let go (the release may come on the next page) or at Enter.
      Input done = p.inputs[size_t(taking)];
      if (!Numeric(p)) {
        std::vector<Input> after(p.inputs.begin() + taking, p.inputs.end());
        if (k + 1 < pages.size()) after.insert(after.end(), pages[k + 1].inputs.begin(), pages[k + 1].inputs.end());
        for (const Input& in : after)
          if (LeftRelease(in)) {
            done = in;
            break;
          }
      }
      row.answered = (long long)done.at;
      row.response = row.answered - row.shown;
      if (done.wall >= 0 && shown_wall >= 0) row.response_wall = done.wall - shown_wall;
      const Input& taken = p.inputs[size_t(taking)];
      previous_wall = taken.wall;
    }
    rows.push_back(row);
  }
  return rows;
}

std::string Number(long long v) { return v < 0 ? "" : std::to_string(v); }

const char* const kColumns[] = {"recording",    "run_start",   "page",          "kind",          "value",
                                "shown_at_ms",  "first_press_ms", "answered_at_ms", "response_ms",
                                "response_wall_ms", "revisions", "flicks",        "keys_typed",    "keys_erased"};

std::vector<std::string> Fields(const Recording& rec, const Row& r) {
  return {rec.name,           rec.started,         std::to_string(r.page), r.kind,
          r.value == "-" ? "" : r.value, Number(r.shown), Number(r.first_press), Number(r.answered),
          Number(r.response), Number(r.response_wall), std::to_string(r.revisions), std::to_string(r.flicks),
          std::to_string(r.typed), std::to_string(r.erased)};
}

// --- main --------------------------------------------------------------------

struct Replayed {
  std::vector<Page> pages;
  int status = 0;  // the replayed program's exit status, -1 when the replay failed
};

// Runs the replay in a child and gathers its report into pages.
Replayed Run(const Recording& rec, const std::string& questions_path) {
  Replayed out;
  int fds[2];
  if (::pipe(fds) != 0) return out.status = -1, out;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    report_fd = fds[1];
    Replay(rec, questions_path);
  }
  ::close(fds[1]);
  std::string text;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(chunk, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The program ends a replay with a status of its own, a break's included; a
  // signal means the replay itself failed.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  std::istringstream lines(text);
  size_t next_input = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string what;
    w >> what;
    if (what == "page") {
      Page p;
      w >> p.number >> p.kind >> p.shown;
      out.pages.push_back(p);
    } else if (what == "answered" && !out.pages.empty()) {
      w >> out.pages.back().value >> out.pages.back().answered_at;
      out.pages.back().answered = true;
    } else if (what == "input" && !out.pages.empty()) {
      int kind;
      Input in{};
      w >> kind >> in.a >> in.b >> in.x >> in.y >> in.zone;
      in.kind = recorder::Kind(kind);
      in.at = next_input < rec.at.size() ? rec.at[next_input] : 0;
      in.wall = next_input < rec.wall.size() ? WallMs(rec.wall[next_input]) : -1;
      out.pages.back().inputs.push_back(in);
      ++next_input;
    } else if (what == "input") {
      ++next_input;  // before the first page: typed ahead
    }
  }
  return out;
}

void WriteRows(std::ostream& out, const std::string& format, const Recording& rec, const std::vector<Row>& rows,
               bool& first) {
  for (const Row& row : rows) {
    std::vector<std::string> f = Fields(rec, row);
    if (format == "csv") {
      for (size_t i = 0; i < f.size(); ++i) out << (i ? "," : "") << tools::Csv(f[i]);
      out << "\r\n";
      continue;
    }
    out << (first ? "\n  {" : ",\n  {");
    first = false;
    for (size_t i = 0; i < f.size(); ++i) {
      bool text = i == 0 || i == 1 || i == 3 || i == 4;
      out << (i ? ", " : "") << '"' << kColumns[i] << "\": ";
      if (f[i].empty()) out << "null";
      else if (text) out << tools::Json(f[i]);
      else out << f[i];
    }
    out << "}";
  }
}

// One row per pointer sample on each rating page: every motion the hardware took.
void WriteTrajectories(std::ostream& out, const Recording& rec, const std::vector<Page>& pages) {
  for (const Page& p : pages) {
    if (!Rating(p)) continue;
    int seq = 0;
    std::string id = tools::Csv(rec.name + ":" + std::to_string(p.number));
    for (const Input& in : p.inputs) {
      if (p.answered && in.at > p.answered_at) break;
      if (in.kind != recorder::Kind::kMove && in.kind != recorder::Kind::kGoto) continue;
      out << id << ',' << ++seq << ',' << in.at << ',' << in.x << ',' << in.y << "\r\n";
    }
  }
}

struct Options {
  std::vector<std::string> recordings;
  std::string questions, format = "csv", output;
};

// The command line into `o`; -1 to go on, else the status to end with.
int ParseArguments(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::puts("qsurvey-times " QSURVEY_VERSION);
      return 0;
    } else if (a == "--questions") {
      if (!value(o.questions)) return Usage("--questions needs a file");
    } else if (a == "--format") {
      if (!value(o.format) || (o.format != "csv" && o.format != "json" && o.format != "mousetrap"))
        return Usage("--format takes csv, json or mousetrap, not '" + o.format + "'");
    } else if (a == "--output") {
      if (!value(o.output)) return Usage("--output needs a file");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      o.recordings.push_back(a);
    }
  }
  return o.recordings.empty() ? Usage("no recording given") : -1;
}

void WriteHead(std::ostream& out, const std::string& format) {
  if (format == "csv") {
    for (size_t i = 0; i < std::size(kColumns); ++i) out << (i ? "," : "") << kColumns[i];
    out << "\r\n";
  } else if (format == "mousetrap") {
    out << "mt_id,mt_seq,timestamps,xpos,ypos\r\n";
  } else {
    out << "[";
  }
}

// The recording at `path` checked against its question file, replayed and
// written out; false with the reason on standard error when it could not be.
bool ReplayOne(const std::string& path, const Options& o, std::ostream& out, bool& first) {
  Recording rec;
  rec.path = path;
  std::string why;
  if (!Load(rec, why)) {
    std::fprintf(stderr, "qsurvey-times: %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  std::string q = o.questions.empty() ? rec.questions : o.questions;
  if (q.empty()) {
    std::fprintf(stderr, "qsurvey-times: %s: names no question file; give it with --questions\n", path.c_str());
    return false;
  }
  std::string digest = FileSha256(q, why);
  if (digest.empty()) {
    std::fprintf(stderr, "qsurvey-times: %s: cannot read the question file %s: %s\n", path.c_str(), q.c_str(),
                 why.c_str());
    return false;
  }
  if (!rec.sha256.empty() && digest != rec.sha256) {
    std::fprintf(stderr,
                 "qsurvey-times: %s: recorded with another version of the question file %s "
                 "(SHA-256 %s then, %s now); not replayed\n",
                 path.c_str(), q.c_str(), rec.sha256.c_str(), digest.c_str());
    return false;
  }
  Replayed r = Run(rec, q);
  if (r.status < 0) std::fprintf(stderr, "qsurvey-times: %s: the replay failed; the rows stop where it did\n", path.c_str());
  if (o.format == "mousetrap") WriteTrajectories(out, rec, r.pages);
  else WriteRows(out, o.format, rec, Rows(rec, r.pages), first);
  return r.status >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = ParseArguments(argc, argv, o); status >= 0) return status;
  std::ofstream file;
  if (!o.output.empty()) {
    file.open(o.output, std::ios::binary | std::ios::trunc);
    if (!file) {
      std::fprintf(stderr, "qsurvey-times: %s: cannot write: %s\n", o.output.c_str(), std::strerror(errno));
      return 2;
    }
  }
  std::ostream& out = o.output.empty() ? std::cout : file;
  WriteHead(out, o.format);
  int status = 0;
  bool first = true;
  for (const std::string& path : o.recordings)
    if (!ReplayOne(path, o, out, first)) status = 1;
  if (o.format == "json") out << (first ? "]\n" : "\n]\n");
  out.flush();
  if (!out) {
    std::fprintf(stderr, "qsurvey-times: cannot write the rows: %s\n", std::strerror(errno));
    return 2;
  }
  return status;
}
