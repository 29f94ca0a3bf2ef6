// qsurvey-times: replays recordings headless and writes one row per page shown,
// with when it appeared, when it was first pressed, when it was answered, and
// how: revisions on the rating line, flicks, keys typed and erased. With
// --format mousetrap it writes the pointer's trajectory on every rating page
// instead, in the long format of the mousetrap R package (mt_import_long).
//
// Each recording is replayed in a child process that runs the program itself
// (qsurvey_main) on the session-script device, so that it is answered call
// for call as it was and ends as it did (an unrecognised page, a failed data
// file or a break ends only the child). The child learns what happens through
// the stand-in machine's hooks (the screen cleared, the data file synced, the
// pointer looked at, every input taken) and reports it on a pipe, one line an
// event: "page" when a page has been drawn, "input" for every input (named by
// its command word in the tape, platform/tape/tape.h),
// "point" where the program saw the pointer, "answered" when the page's answer
// is in, "failed" when the replay could not be run. The parent
// matches the inputs with the recording's commands, whose times are program
// time and whose trailing comments are wall-clock time, and builds the rows.
// Start with main, then Replay and Rows.
//
// Each row carries its run's key (run_key), the one qsurvey-data gives the
// run's answers: an online run's name (NAME of NAME.session, a browser's
// recording), or for a station's run the name of the data file its header
// names and the byte where the run began there ("data offset"), after the
// station's name when --station gives one. NAME.fields beside a recording
// adds the link's fields to its rows.
//
// Exit status: 0 every recording replayed, 1 one could not be (another
// version of the question file, a replay that could not be started), 2 bad
// usage or a file that cannot be read or written.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pages/page_kinds.h"
#include "platform/boot.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"
#include "platform/mouse_driver.h"
#include "platform/recorder.h"
#include "platform/script/script.h"
#include "platform/tape/tape.h"
#include "platform/sha256.h"
#include "shared/qsurvey.h"
#include "survey/survey.h"

namespace {

const char* const kUsage =
    "usage: qsurvey-times [--station NAME] RECORDING|FOLDER... [--files-from FILE] [--questions QUESTIONS]\n"
    "                     [--format csv|json|mousetrap] [--output FILE]\n";

const char* const kHelp =
    "Replays qsurvey recordings (QSURVEY_RECORD) headless and writes one row per\n"
    "page shown: run_key (the key qsurvey-data gives the run), recording, run\n"
    "start, the question file's SHA-256, the link fields, page, kind, value\n"
    "(30990 for 030990), shown at, first press, answered at (the press on NEXT,\n"
    "or Enter), the response time and the same in wall-clock time, presses on\n"
    "the rating line, flicks, keys typed and keys erased. Times are milliseconds\n"
    "since the start of the run: program time, or wall-clock time for a\n"
    "window's or a browser's recording.\n"
    "\n"
    "  FOLDER                 its recordings (NAME.session), in the order of their names\n"
    "  --files-from FILE      the recordings named in FILE, one a line (- for\n"
    "                         standard input)\n"
    "  --station NAME         the station the recordings after it come from; it\n"
    "                         goes before their runs' keys (NAME/answers@1204),\n"
    "                         as in qsurvey-data --station NAME\n"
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
    "Exit status: 0 all replayed, 1 a recording could not be, 2 bad usage or a\n"
    "file that cannot be read or written.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "qsurvey-times: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// --- The recording ---------------------------------------------------------

struct Recording {
  std::string path, name;     // as given, and its file name for the rows
  std::string station;        // --station, or ""
  std::string key;            // run_key, UTF-8; "" where the header names no data file
  std::string text;
  tape::Session session;
  std::string started, questions, sha256, s_index = "10";
  std::vector<std::string> wall;  // per input command, in order: its wall-clock time or ""
  std::vector<uint64_t> at;       // per input command: its program time
  bool window = false;            // recorded in real time (a window, a browser): program time counts polls, not ms
  std::vector<long long> away;    // per input command: ms away before it (a run taken up again), not page time
  std::map<int, long long> shown;  // screen (clears so far): wall-clock ms it first appeared ("# shown", a browser's)
};

// How many inputs a command gives the machine: a typed text one a byte.
size_t Inputs(const tape::Event& c) {
  switch (c.op) {
    case tape::Op::kMove: case tape::Op::kGoto: case tape::Op::kPress:
    case tape::Op::kRelease: case tape::Op::kKey: return 1;
    case tape::Op::kType: return c.file.size();
    default: return 0;
  }
}

// The file whole, as the script device reads it, and no more than it takes: a
// device or a pipe that never ends (/dev/zero) is refused, not grown into.
bool ReadWhole(const std::string& path, std::string& text, std::string& why) {
  int error = tape::read_file(path.c_str(), text);
  if (error == EISDIR) why = "is a folder";
  else if (error == EFBIG) why = "larger than 64 MiB, the most a session script holds";
  else if (error != 0) why = std::strerror(error);
  return error == 0;
}

// The time away up to each line. A browser's run taken up again (a reload, a
// tab opened again) says so in a "# resumed: TIME" line: from the last input
// before that line until then the respondent was away, which is neither page
// time nor response time, and the wall-clock times after it leave it out.
std::vector<long long> TimeAway(const Recording& r, const std::vector<std::string>& lines) {
  std::vector<long long> away;
  long long total = 0, last = tape::wall_ms(r.started);
  std::string comment;
  for (const std::string& line : lines) {
    if (line.rfind("# resumed: ", 0) == 0) {
      long long back = tape::wall_ms(line.substr(11));
      if (back >= 0 && last >= 0 && back > last) total += back - last, last = back;
    } else if (!line.empty() && line[0] != '#' && tape::trailing_comment(line, comment)) {
      if (long long wall = tape::wall_ms(comment); wall >= 0) last = wall;
    }
    away.push_back(total);
  }
  return away;
}

// The run's key, as qsurvey-data gives the run: a browser's recording is an
// online run's, NAME.session beside NAME.txt; a station's names its data file
// and where the run began in it. "" for a script that names no data file.
std::string RunKey(const std::string& name, const std::string& station, const std::string& device,
                   const std::string& data_file, const std::string& offset) {
  if (device == "web") {
    std::string run = name;
    if (run.size() > 8 && run.compare(run.size() - 8, 8, ".session") == 0) run.resize(run.size() - 8);
    return tools::TextUtf8(run);
  }
  if (data_file.empty() || data_file == "not opened" || offset.empty() ||
      offset.find_first_not_of("0123456789") != std::string::npos)
    return "";
  std::string stem = data_file.substr(data_file.find_last_of('/') + 1);
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".txt") == 0) stem.resize(stem.size() - 4);
  return tools::TextUtf8((station.empty() ? "" : station + "/") + stem + "@" + offset);
}

// 0, or the status the recording leaves: 2 when it cannot be read, 1 when it
// is not a session script.
int Load(Recording& r, std::string& why) {
  if (!ReadWhole(r.path, r.text, why)) return 2;
  if (!tape::parse(r.text, r.session, why)) return 1;
  r.name = r.path.substr(r.path.find_last_of('/') + 1);
  r.started = tape::header_value(r.text, "started");
  r.questions = tape::unescaped(tape::header_value(r.text, "questions"));
  r.sha256 = tape::header_value(r.text, "questions sha256");
  if (std::string s = tape::header_value(r.text, "s_index"); !s.empty()) r.s_index = tape::unescaped(s);
  // The wall-clock time of each input command, from its line's comment; an
  // input without one came in the same millisecond as the input before it.
  std::vector<std::string> lines;
  std::istringstream text(r.text);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::string wall;
  std::vector<long long> away = TimeAway(r, lines);
  for (const tape::Event& c : r.session.events) {
    if (Inputs(c) == 0) continue;
    const std::string& line = lines[size_t(c.line - 1)];
    if (c.op != tape::Op::kType) tape::trailing_comment(line, wall);
    for (size_t k = 0; k < Inputs(c); ++k)
      r.wall.push_back(wall), r.at.push_back(c.at), r.away.push_back(away[size_t(c.line - 1)]);
  }
  // When each screen appeared, where the recording says ("# shown N WALL").
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("# shown ", 0) == 0) {
      std::istringstream shown(lines[i].substr(8));
      int screen = 0;
      std::string wall;
      if (shown >> screen >> wall) r.shown[screen] = tape::wall_ms(wall) < 0 ? -1 : tape::wall_ms(wall) - away[i];
    }
  std::string device = tape::header_value(r.text, "device");
  r.window = device == "window" || device == "web";
  r.key = RunKey(r.name, r.station, device, tape::unescaped(tape::header_value(r.text, "data file")),
                 tape::header_value(r.text, "data offset"));
  return 0;
}

std::string FileSha256(const std::string& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return why = std::strerror(errno), "";
  std::string digest;
  uint64_t size = 0;
  if (!sha256::file(fd, digest, size, why)) digest.clear();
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

// The pointer as the program sees it: where the page put it, then at every
// look where it is somewhere else, whoever moved it.
int seen_x = -1, seen_y = -1;
bool page_begun = false;
void ReportPoint() {
  seen_x = mousedrv::cursor_x(), seen_y = mousedrv::cursor_y();
  Report("point %d %d %u\n", seen_x, seen_y, device::active().now());
}

// The replay could not be run: the reason, for the parent to give.
[[noreturn]] void CannotReplay(const std::string& what) {
  Report("failed %s: %s\n", what.c_str(), std::strerror(errno));
  ::_exit(1);
}

// The kind as the question file writes it: D, A, S, or the bound of a numeric page.
std::string KindText(int kind) {
  if (IsNumericKind(kind) && pos >= 0) {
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

// The pages as the program shows them, learnt from the stand-in machine: a
// page begins where the screen is cleared and the question file then read (an
// exit screen reads none), a rating or numeric page is answered when its
// record is synced to the data file, and a display page when the next page
// begins or the run ends.
int data_fd = -1;
int page_number = 0;
int page_kind = 0;             // the current page's kind character
bool page_answered = true;
bool clear_pending = false;    // the screen was cleared: a page, if the question file is read next
long chars_at_clear = 0;
uint32_t cleared_at = 0;
int cleared_screen = 0;        // the clear's count (bgi::clears), as the recording's "# shown" names it

void AnswerDisplayPage(uint32_t at) {
  if (page_number == 0 || page_answered || IsRecordingKind(page_kind)) return;
  page_answered = true;
  Report("answered - %u\n", at);
}

// A clear of the screen, once what followed it shows whether a page was drawn.
void Resolve() {
  if (!clear_pending) return;
  clear_pending = false;
  if (!questions || dos::chars_read(questions) == chars_at_clear) return;  // the exit screen
  AnswerDisplayPage(cleared_at);
  ++page_number;
  page_kind = 0;
  if (pos >= 0) {  // the kind character, folded as the page reader folds it
    page_kind = static_cast<unsigned char>(InputLine[pos + 1]);
    if (page_kind >= 'a' && page_kind <= 'z') page_kind -= 'a' - 'A';
  }
  page_answered = false;
  page_begun = true;
  Report("page %d %s %u %d\n", page_number, KindText(page_kind).c_str(), cleared_at, cleared_screen);
}

void Cleared() {
  Resolve();
  clear_pending = true;
  chars_at_clear = questions ? dos::chars_read(questions) : 0;
  cleared_at = device::active().now();
  cleared_screen = bgi::clears;
}

void Synced() {
  Resolve();
  char record[8] = {};
  off_t end = ::lseek(data_fd, 0, SEEK_END);
  if (page_number == 0 || page_answered || !IsRecordingKind(page_kind) || end < 7 ||
      ::pread(data_fd, record, 7, end - 7) != 7 || record[6] != ' ')
    return;
  for (int i = 0; i < 6; ++i)
    if (record[i] < '0' || record[i] > '9') return;  // a wrap, not a record
  record[6] = '\0';
  page_answered = true;
  ReportPoint();
  Report("answered %s %u\n", record, device::active().now());
}

// Every input the machine takes, with where the pointer is then.
void InputWatched(const tape::Event& in) {
  Resolve();
  Report("input %s %d %d %d %d %c\n", tape::input_name(in.op), in.a, in.b, mousedrv::cursor_x(), mousedrv::cursor_y(),
         Zone());
}

// A look at the pointer: reported first on a page, then only where it has moved.
void PointerPolled() {
  Resolve();
  if (page_begun || mousedrv::cursor_x() != seen_x || mousedrv::cursor_y() != seen_y) ReportPoint();
  page_begun = false;
}

// The run ended by itself (a break leaves without): a display page on the
// screen then was passed. A clear not yet followed by anything was an exit
// screen's; the question file is closed by now.
void Ended() {
  clear_pending = false;
  AnswerDisplayPage(device::active().now());
}

// The program itself, as qsurvey runs it, on the recording's machine: the
// same start-up, page loop and ends, watched through the machine's hooks.
[[noreturn]] void Replay(const Recording& r, const std::string& questions_path) {
  int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull < 0) CannotReplay("cannot open /dev/null");
  ::dup2(devnull, 1), ::dup2(devnull, 2);  // the program's own messages are not the rows
  ::close(devnull);
  data_fd = ::memfd_create("qsurvey-times-data", 0);
  if (data_fd < 0) CannotReplay("cannot make the replay's data file");
  std::string data_path = "/proc/self/fd/" + std::to_string(data_fd);
  // What the program will open, tried first: a file it cannot open here is the
  // replay's failure, not the run's.
  int q = ::open(questions_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (q < 0) CannotReplay("cannot open the question file " + questions_path);
  int d = ::open(data_path.c_str(), O_RDWR | O_CLOEXEC);
  if (d < 0) CannotReplay("cannot open the replay's data file");
  ::close(q), ::close(d);

  recorder::watch(InputWatched);
  recorder::watch_syncs(Synced);
  mousedrv::poll_observer = PointerPolled;
  bgi::clear_observer = Cleared;
  script::without_pictures();  // its snap lines were for the run, not for this
  device::use_script_text(r.text.c_str(), r.path.c_str());
  dos::know_files(questions_path.c_str(), data_path.c_str());
  std::atexit(Ended);
  std::string name = "qsurvey", questions_arg = questions_path, threshold = r.s_index;
  char* argv[] = {name.data(), questions_arg.data(), data_path.data(), threshold.data(), nullptr};
  std::exit(qsurvey_main(4, argv));
}

// --- Rows ----------------------------------------------------------------------

// An input as the replay took it (its time the command's in the script), and
// where the pointer was then.
struct Input : tape::Event {
  int x, y;
  char zone;
  long long wall;    // wall-clock ms, or -1
};

struct Point {
  int x, y;
  uint64_t at;  // program time
};

struct Page {
  int number = 0;
  std::string kind, value;
  uint64_t shown = 0;
  int screen = 0;             // the clear that began it (bgi::clears)
  bool answered = false;
  uint64_t answered_at = 0;   // when the program had the answer
  std::vector<Input> inputs;  // from its drawing to the next page's
  std::vector<Point> points;  // the pointer as the program saw it, from its onset to the answer
};

struct Row {
  int page;
  std::string kind, value;
  long long shown, first_press = -1, answered = -1, response = -1, response_wall = -1;
  int revisions = 0, flicks = 0, typed = 0, erased = 0;
};

bool LeftPress(const Input& in) { return in.op == tape::Op::kPress && in.a == 0; }
bool Rating(const Page& p) { return p.kind == "A" || p.kind == "S"; }
bool Numeric(const Page& p) { return !p.kind.empty() && p.kind[0] >= '0' && p.kind[0] <= '9'; }

// The input that gave the page its answer: the last left press (NEXT) before
// the program had it, or the last Enter; -1 for none.
int Taking(const Page& p) {
  int taking = -1;
  for (size_t i = 0; i < p.inputs.size() && (!p.answered || p.inputs[i].at <= p.answered_at); ++i) {
    const Input& in = p.inputs[i];
    if (Numeric(p) ? in.op == tape::Op::kKey && in.a == 13 : LeftPress(in)) taking = int(i);
  }
  return taking;
}

// The rows of the pages. A page is answered when the program takes the answer:
// the press on NEXT, or Enter; the next page appears then. A script's program
// time is its own milliseconds; a window's counts polls, so a window
// recording's times are its inputs' wall-clock times, from the run's start.
std::vector<Row> Rows(const Recording& rec, const std::vector<Page>& pages) {
  std::vector<Row> rows;
  long long start_wall = tape::wall_ms(rec.started);
  long long previous_wall = start_wall;
  auto since_start = [&](long long wall) { return wall >= 0 && start_wall >= 0 ? wall - start_wall : -1; };
  for (size_t k = 0; k < pages.size(); ++k) {
    const Page& p = pages[k];
    Row row{p.number, p.kind, p.value, rec.window ? since_start(previous_wall) : (long long)p.shown};
    // When the page appeared on the wall clock: when the previous answer was
    // taken (the program draws the next page at once), or the run's start.
    long long shown_wall = previous_wall;
    // Where the recording says when it appeared (a browser shows the page once
    // the sync before it has returned, and the first after the cover), that.
    if (auto at = rec.shown.find(p.screen); at != rec.shown.end() && at->second >= 0) shown_wall = at->second;
    if (rec.window) row.shown = since_start(shown_wall);
    char zone = 0;  // flicks count once the pointer has been held on the line
    for (const Input& in : p.inputs) {
      if (p.answered && in.at > p.answered_at) break;
      bool first = row.first_press < 0;
      long long at = rec.window ? since_start(in.wall) : (long long)in.at;
      if (Numeric(p) && in.op == tape::Op::kKey) {
        if (first) row.first_press = at;
        if (in.a == 8) ++row.erased;
        else if (in.a != 13) ++row.typed;
      }
      if (!Numeric(p) && LeftPress(in) && first) row.first_press = at;
      if (Rating(p) && LeftPress(in) && in.zone == 'L') ++row.revisions;
      if (Rating(p) && zone == 0 && in.zone == 'L') zone = 'L';
      else if (Rating(p) && zone != 0 && in.zone != '-' && in.zone != zone) ++row.flicks, zone = in.zone;
    }
    int taking = Taking(p);
    if (p.answered && taking >= 0) {
      const Input& taken = p.inputs[size_t(taking)];
      row.answered = rec.window ? since_start(taken.wall) : (long long)taken.at;
      if (taken.wall >= 0 && shown_wall >= 0) row.response_wall = taken.wall - shown_wall;
      row.response = rec.window ? row.response_wall
                                : (row.answered >= row.shown ? row.answered - row.shown : 0);
      previous_wall = taken.wall;
    }
    rows.push_back(row);
  }
  return rows;
}

std::string Number(long long v) { return v < 0 ? "" : std::to_string(v); }

// A record of the data file as the whole number it stands for, as qsurvey-data
// writes it: 30990 for 030990; "" for a page that recorded nothing.
std::string Value(const std::string& record) {
  if (record.empty() || record == "-") return "";
  size_t first = record.find_first_not_of('0');
  return first == std::string::npos ? "0" : record.substr(first);
}

// The link fields of all recordings, in the order first met, and each
// recording's: NAME.fields beside NAME.session, as qsurvey-serve leaves it.
std::vector<std::string> field_names;

// The fields of the recording at `path`, by their place in field_names (added
// there when new); a line that cannot be read is reported and skipped.
std::map<size_t, std::string> ReadFields(const std::string& path, bool report) {
  std::map<size_t, std::string> fields;
  std::string base = path;
  if (base.size() > 8 && base.compare(base.size() - 8, 8, ".session") == 0) base.resize(base.size() - 8);
  std::string file = base + ".fields", text, why;
  if (::access(file.c_str(), F_OK) != 0 || tape::read_file(file.c_str(), text) != 0) return fields;
  std::istringstream lines(text);
  size_t number = 0;
  for (std::string l; std::getline(lines, l);) {
    ++number;
    size_t eq = l.find('=');
    std::string key = l.substr(0, eq);
    bool ok = eq != std::string::npos && !key.empty() && l.size() - eq - 1 <= 256;
    for (char c : key) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
    for (size_t k = eq + 1; ok && k < l.size(); ++k) ok = static_cast<unsigned char>(l[k]) >= 0x20 && l[k] != 0x7F;
    if (!ok) {
      if (report) std::fprintf(stderr, "%s:%zu: not FIELD=VALUE; line skipped\n", file.c_str(), number);
      continue;
    }
    size_t index = std::find(field_names.begin(), field_names.end(), key) - field_names.begin();
    if (index == field_names.size()) field_names.push_back(key);
    fields[index] = l.substr(eq + 1);
  }
  return fields;
}

const char* const kRunColumns[] = {"run_key", "recording", "run_start", "questions_sha256"};
const char* const kPageColumns[] = {"page", "kind", "value", "shown_at_ms", "first_press_ms", "answered_at_ms",
                                    "response_ms", "response_wall_ms", "revisions", "flicks", "keys_typed",
                                    "keys_erased"};

// A row's cells, each with whether it is text (a JSON string) or a number.
std::vector<std::pair<std::string, bool>> Fields(const Recording& rec, const std::string& digest,
                                                 const std::map<size_t, std::string>& fields, const Row& r) {
  std::vector<std::pair<std::string, bool>> f = {
      {rec.key, true}, {tools::TextUtf8(rec.name), true}, {rec.started, true}, {digest, true}};
  for (size_t i = 0; i < field_names.size(); ++i) {
    auto it = fields.find(i);
    f.emplace_back(it == fields.end() ? "" : tools::TextUtf8(it->second), true);
  }
  for (const std::string& cell :
       {std::to_string(r.page), r.kind, Value(r.value), Number(r.shown), Number(r.first_press), Number(r.answered),
        Number(r.response), Number(r.response_wall), std::to_string(r.revisions), std::to_string(r.flicks),
        std::to_string(r.typed), std::to_string(r.erased)})
    f.emplace_back(cell, false);
  f[4 + field_names.size() + 1].second = true;  // kind
  return f;
}

// --- main --------------------------------------------------------------------

struct Replayed {
  std::vector<Page> pages;
  std::string failure;  // why the replay could not be run, or ""
};

// Runs the replay in a child and gathers its report into pages.
Replayed Run(const Recording& rec, const std::string& questions_path) {
  Replayed out;
  int fds[2];
  if (::pipe(fds) != 0) return out.failure = std::string("cannot start the replay: ") + std::strerror(errno), out;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    out.failure = std::string("cannot start the replay: ") + std::strerror(errno);
    ::close(fds[0]), ::close(fds[1]);
    return out;
  }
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
  if (::waitpid(pid, &status, 0) < 0) out.failure = std::string("the replay was lost: ") + std::strerror(errno);
  // The program ends a replay with a status of its own, a break's included; a
  // signal means the replay itself failed.
  else if (!WIFEXITED(status)) out.failure = std::string("the replay ended by ") + strsignal(WTERMSIG(status));

  std::istringstream lines(text);
  size_t next_input = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string what;
    w >> what;
    if (what == "page") {
      Page p;
      w >> p.number >> p.kind >> p.shown >> p.screen;
      out.pages.push_back(p);
    } else if (what == "failed") {
      std::getline(w >> std::ws, out.failure);
    } else if (what == "point" && !out.pages.empty()) {
      Point pt{};
      w >> pt.x >> pt.y >> pt.at;
      if (!out.pages.back().answered) out.pages.back().points.push_back(pt);
    } else if (what == "answered" && !out.pages.empty()) {
      w >> out.pages.back().value >> out.pages.back().answered_at;
      out.pages.back().answered = true;
    } else if (what == "input" && !out.pages.empty()) {
      std::string op;
      Input in{};
      w >> op >> in.a >> in.b >> in.x >> in.y >> in.zone;
      tape::input_named(op, in.op);
      in.at = next_input < rec.at.size() ? rec.at[next_input] : 0;
      in.wall = next_input < rec.wall.size() ? tape::wall_ms(rec.wall[next_input]) : -1;
      if (in.wall >= 0 && next_input < rec.away.size()) in.wall -= rec.away[next_input];
      out.pages.back().inputs.push_back(in);
      ++next_input;
    } else if (what == "input") {
      ++next_input;  // before the first page: typed ahead
    }
  }
  return out;
}

// The names of the columns, in order.
std::vector<std::string> ColumnNames() {
  std::vector<std::string> names(std::begin(kRunColumns), std::end(kRunColumns));
  names.insert(names.end(), field_names.begin(), field_names.end());
  names.insert(names.end(), std::begin(kPageColumns), std::end(kPageColumns));
  return names;
}

void WriteRows(std::ostream& out, const std::string& format, const Recording& rec, const std::string& digest,
               const std::vector<Row>& rows, bool& first) {
  std::map<size_t, std::string> fields = ReadFields(rec.path, false);
  std::vector<std::string> names = ColumnNames();
  for (const Row& row : rows) {
    std::vector<std::pair<std::string, bool>> f = Fields(rec, digest, fields, row);
    if (format == "csv") {
      for (size_t i = 0; i < f.size(); ++i) out << (i ? "," : "") << tools::Csv(f[i].first);
      out << "\r\n";
      continue;
    }
    out << (first ? "\n  {" : ",\n  {");
    first = false;
    for (size_t i = 0; i < f.size(); ++i) {
      out << (i ? ", " : "") << tools::JsonUtf8(names[i]) << ": ";
      if (f[i].first.empty()) out << "null";
      else if (f[i].second) out << tools::JsonUtf8(f[i].first);
      else out << f[i].first;
    }
    out << "}";
  }
}

// One row per pointer sample on each rating page: the pointer as the program
// saw it, where the page put it, at every look where it had moved (the
// respondent or the program moving it), and at the answer.
void WriteTrajectories(std::ostream& out, const Recording& rec, const std::vector<Page>& pages) {
  for (const Page& p : pages) {
    if (!Rating(p)) continue;
    int seq = 0;
    std::string id = tools::Csv(tools::TextUtf8(rec.name) + ":" + std::to_string(p.number));
    for (const Point& pt : p.points) out << id << ',' << ++seq << ',' << pt.at << ',' << pt.x << ',' << pt.y << "\r\n";
  }
}

struct Options {
  std::vector<std::pair<std::string, std::string>> recordings;  // path, station
  std::vector<std::pair<std::string, std::string>> files_from;  // list, station
  std::string questions, format = "csv", output;
};

// The command line into `o`; -1 to go on, else the status to end with.
int ParseArguments(int argc, char** argv, Options& o) {
  std::string station;  // the station of the recordings named next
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
    } else if (a == "--station") {
      if (!value(station)) return Usage("--station needs a name");
    } else if (a == "--files-from") {
      std::string list;
      if (!value(list) || list.empty()) return Usage("--files-from needs a file (- for standard input)");
      o.files_from.emplace_back(list, station);
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      o.recordings.emplace_back(a, station);
    }
  }
  return o.recordings.empty() && o.files_from.empty() ? Usage("no recording given") : -1;
}

// Every recording named, folders and --files-from lists opened up, in the
// order given, each file once; -1 to go on, or the status to end with.
int Gather(Options& o, std::vector<std::pair<std::string, std::string>>& out, int& status) {
  std::set<std::pair<dev_t, ino_t>> seen;
  auto add = [&](const std::string& path, const std::string& station) -> int {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::vector<std::string> paths;
      std::string why;
      if (!tools::FilesInFolder(path, ".session", paths, why)) {
        std::fprintf(stderr, "qsurvey-times: %s: cannot read the folder: %s\n", path.c_str(), why.c_str());
        return 2;
      }
      for (const std::string& p : paths) {
        struct stat f;
        if (::stat(p.c_str(), &f) == 0 && !seen.insert({f.st_dev, f.st_ino}).second) continue;
        out.emplace_back(p, station);
      }
      return -1;
    }
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !seen.insert({st.st_dev, st.st_ino}).second) {
      std::fprintf(stderr, "qsurvey-times: %s: the same file as one given before; replayed once\n", path.c_str());
      status = std::max(status, 1);
      return -1;
    }
    out.emplace_back(path, station);
    return -1;
  };
  for (const auto& [path, station] : o.recordings)
    if (int s = add(path, station); s >= 0) return s;
  for (const auto& [list, station] : o.files_from) {
    std::vector<std::string> paths;
    std::string why;
    if (!tools::ReadFileList(list, paths, why)) {
      std::fprintf(stderr, "qsurvey-times: %s: cannot read the list of recordings: %s\n",
                   list == "-" ? "standard input" : list.c_str(), why.c_str());
      return 2;
    }
    for (const std::string& p : paths)
      if (int s = add(p, station); s >= 0) return s;
  }
  if (out.empty()) {
    std::fprintf(stderr, "qsurvey-times: no recording found in the folders and lists given\n");
    return 2;
  }
  return -1;
}

void WriteHead(std::ostream& out, const std::string& format) {
  if (format == "csv") {
    std::vector<std::string> names = ColumnNames();
    for (size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << tools::Csv(names[i]);
    out << "\r\n";
  } else if (format == "mousetrap") {
    out << "mt_id,mt_seq,timestamps,xpos,ypos\r\n";
  } else {
    out << "[";
  }
}

// The recording at `path` checked against its question file, replayed and
// written out. 0, or with the reason on standard error the status it leaves:
// 2 a file that cannot be read, 1 a recording that cannot be replayed.
int ReplayOne(const std::string& path, const std::string& station, const Options& o, std::ostream& out, bool& first) {
  Recording rec;
  rec.path = path;
  rec.station = station;
  std::string why;
  if (int status = Load(rec, why); status != 0) {
    std::fprintf(stderr, "qsurvey-times: %s: %s\n", path.c_str(), why.c_str());
    return status;
  }
  std::string q = o.questions.empty() ? rec.questions : o.questions;
  if (q.empty()) {
    std::fprintf(stderr, "qsurvey-times: %s: names no question file; give it with --questions\n", path.c_str());
    return 1;
  }
  if (rec.sha256.rfind("none", 0) == 0) {
    std::fprintf(stderr, "qsurvey-times: %s: has no fingerprint of its question file (%s)\n", path.c_str(),
                 rec.sha256.c_str());
    return 1;
  }
  std::string digest = FileSha256(q, why);
  static std::set<std::string> warned;  // each question file's UTF-8 said once
  if (!digest.empty() && warned.insert(q).second)
    if (long line = tools::FirstUtf8Line(q))
      std::fprintf(stderr,
                   "%s:%ld: warning: the question file looks like UTF-8; the screen draws each of its bytes as a "
                   "code-page-437 character (convert it with qsurvey-check %s --to-cp437 OUT)\n",
                   q.c_str(), line, q.c_str());
  if (digest.empty()) {
    std::fprintf(stderr, "qsurvey-times: %s: cannot read the question file %s: %s\n", path.c_str(), q.c_str(),
                 why.c_str());
    return 2;
  }
  if (!rec.sha256.empty() && digest != rec.sha256) {
    std::fprintf(stderr,
                 "qsurvey-times: %s: recorded with another version of the question file %s "
                 "(SHA-256 %s then, %s now); not replayed\n",
                 path.c_str(), q.c_str(), rec.sha256.c_str(), digest.c_str());
    return 1;
  }
  Replayed r = Run(rec, q);
  if (!r.failure.empty()) {
    std::fprintf(stderr, "qsurvey-times: %s: %s\n", path.c_str(), r.failure.c_str());
    if (r.pages.empty()) return 1;
    std::fprintf(stderr, "qsurvey-times: %s: the rows stop where the replay did\n", path.c_str());
  }
  if (o.format == "mousetrap") WriteTrajectories(out, rec, r.pages);
  else WriteRows(out, o.format, rec, digest, Rows(rec, r.pages), first);
  return r.failure.empty() ? 0 : 1;
}

// The file a recording names as its question file, from its header; "" for none.
std::string NamedQuestions(const std::string& path) {
  std::string text, why;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  char head[8192];
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n <= 0) return "";
  return tape::unescaped(tape::header_value(std::string(head, size_t(n)), "questions"));
}

// An output that is one of the inputs, through whatever name, would be gone
// before it is read: refused before anything is written.
bool OverwritesAnInput(const Options& o, const std::vector<std::pair<std::string, std::string>>& recordings) {
  struct stat out;
  if (o.output.empty() || ::stat(o.output.c_str(), &out) != 0) return false;
  auto same = [&out](const std::string& path) { return tools::SameFile(out, path); };
  if (same(o.questions)) return true;
  for (const auto& [r, station] : recordings)
    if (same(r) || (o.questions.empty() && same(NamedQuestions(r)))) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = ParseArguments(argc, argv, o); status >= 0) return status;
  std::vector<std::pair<std::string, std::string>> recordings;
  int gathered = 0;
  if (int status = Gather(o, recordings, gathered); status >= 0) return status;
  std::ofstream file;
  if (OverwritesAnInput(o, recordings)) {
    std::fprintf(stderr, "qsurvey-times: %s: the output would overwrite an input file\n", o.output.c_str());
    return 2;
  }
  if (!o.output.empty()) {
    file.open(o.output, std::ios::binary | std::ios::trunc);
    if (!file) {
      std::fprintf(stderr, "qsurvey-times: %s: cannot write: %s\n", o.output.c_str(), std::strerror(errno));
      return 2;
    }
  }
  std::ostream& out = o.output.empty() ? std::cout : file;
  // The link fields' columns come before the first row: every recording's are looked at first.
  for (const auto& [path, station] : recordings) ReadFields(path, true);
  WriteHead(out, o.format);
  int status = 0;
  bool first = true;
  for (const auto& [path, station] : recordings) status = std::max(status, ReplayOne(path, station, o, out, first));
  if (o.format == "json") out << (first ? "]\n" : "\n]\n");
  out.flush();
  if (!out) {
    std::fprintf(stderr, "qsurvey-times: cannot write the rows: %s\n", std::strerror(errno));
    return 2;
  }
  return std::max(status, gathered);
}
