// qsurvey-check: reads a question file as a run reads it and lists its pages and
// every problem a run or a respondent would meet, with the line of the file.
// With --to-cp437 it writes a question file saved as UTF-8 over in the screen's
// code page instead (ToCodePage), refusing characters the screen has not.
// Exit status: 0 no problems, 1 problems found, 2 bad usage, a file that cannot
// be read or a listing that cannot be written. Start with main.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "survey/survey.h"

namespace {

const tools::Tool kTool = {
    "qsurvey-check",
    QSURVEY_VERSION,
    "usage: qsurvey-check QUESTIONS [--adapter vga|ega|cga] [--json]\n"
    "       qsurvey-check QUESTIONS --to-cp437 OUT [--nearest-ascii]\n",
    "Reads a question file by the rules qsurvey itself uses and lists its pages:\n"
    "number, line of the file where the page starts, kind, bound and rows.\n"
    "Every problem is written to standard error as FILE:LINE[:COLUMN]: ...\n"
    "\n"
    "  --adapter vga|ega|cga  lay the pages out for that screen and check the rows\n"
    "                         against it alone (default: VGA, and rows are also\n"
    "                         checked against EGA and CGA screens)\n"
    "  --json                 the listing and the problems as JSON on standard output\n"
    "  --to-cp437 OUT         write the question file, saved as UTF-8, to OUT in\n"
    "                         code page 437, the screen's; a character the screen\n"
    "                         has not is reported with its line and column, and\n"
    "                         nothing is written\n"
    "  --nearest-ascii        with --to-cp437: write such a character as the ASCII\n"
    "                         nearest it (l for \xC5\x82, EUR for \xE2\x82\xAC), each listed\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "The first %zu pages are listed, of them at most %ld after the first page\n"
    "no run gets past; later pages and their problems are counted. A file that\n"
    "goes on past %ld MiB is reported as too large or never ending.\n"
    "Exit status: 0 no problems, 1 problems found, 2 bad usage, unreadable file\n"
    "or unwritable output.\n"};

struct Conversion {
  std::string out;        // --to-cp437's file, "" for a listing
  bool nearest = false;   // --nearest-ascii
};

// Reads the options into `survey` and `json`: -1 to go on, or the status to end with.
int ParseArguments(int argc, char** argv, tools::Survey& survey, bool& json, Conversion& c) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    int status;
    if (tools::CommonOption(kTool, argc, argv, i, survey, status)) {
      if (status >= 0) return status;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--to-cp437") {
      if (i + 1 >= argc || !*argv[i + 1]) return tools::Usage(kTool, "--to-cp437 needs the file to write");
      c.out = argv[++i];
    } else if (a == "--nearest-ascii") {
      c.nearest = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return tools::Usage(kTool, "unknown option " + a);
    } else if (survey.path.empty()) {
      survey.path = a;
    } else {
      return tools::Usage(kTool, "one question file only: " + a);
    }
  }
  if (survey.path.empty()) return tools::Usage(kTool, "no question file given");
  if (c.nearest && c.out.empty()) return tools::Usage(kTool, "--nearest-ascii goes with --to-cp437 OUT");
  if (json && !c.out.empty()) return tools::Usage(kTool, "--json lists pages; --to-cp437 converts: one at a time");
  return -1;
}

// A character for a message: itself in quotes and its code point.
std::string Named(unsigned cp, std::string_view bytes) {
  char u[16];
  std::snprintf(u, sizeof u, "U+%04X", cp);
  std::string named = "'";
  return named.append(bytes).append("' (").append(u).append(")");
}

// The question file at `path`, saved as UTF-8, written to `c.out` in code page
// 437: ASCII as it stands, every other character as the byte the screen shows
// it with. A character the code page has not (ł, €, „, —) is an error with its
// line and column (in characters), unless --nearest-ascii writes the ASCII
// nearest it; a byte that is no part of UTF-8 is one too (a file in code page
// 437 already). Nothing is written unless every character has its byte.
// Exit status: 0 written, 1 refused, 2 a file that cannot be read or written.
int ToCodePage(const std::string& path, const Conversion& c) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > tools::kTextLimit) {
    const char* why = fd < 0 || !S_ISREG(st.st_mode) ? (fd < 0 ? std::strerror(errno) : "not a regular file")
                                                      : "too large for a question file";
    std::fprintf(stderr, "%s: %s: cannot read the question file: %s\n", kTool.name, path.c_str(), why);
    if (fd >= 0) ::close(fd);
    return 2;
  }
  std::string text(size_t(st.st_size), '\0');
  size_t got = 0;
  for (ssize_t n; got < text.size() && (n = ::read(fd, text.data() + got, text.size() - got)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "%s: %s: cannot read the question file: %s\n", kTool.name, path.c_str(), std::strerror(errno));
      ::close(fd);
      return 2;
    }
    got += size_t(n);
  }
  ::close(fd);
  text.resize(got);
  struct stat out_st;
  if (::stat(c.out.c_str(), &out_st) == 0 && tools::SameFile(out_st, path)) {
    std::fprintf(stderr, "%s: %s: the output would overwrite the question file\n", kTool.name, c.out.c_str());
    return 2;
  }

  std::string converted;
  long line = 1, column = 1, errors = 0, replaced = 0, changed = 0;
  auto report = [&](bool error, const std::string& m) {
    ++(error ? errors : replaced);
    if (errors + replaced <= 100)
      std::fprintf(stderr, "%s:%ld:%ld: %s: %s\n", path.c_str(), line, column, error ? "error" : "warning", m.c_str());
  };
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // an editor's byte-order mark: no character
  for (; i < text.size(); ++column) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      converted += char(b);
      if (b == '\n') ++line, column = 0;
      ++i;
      continue;
    }
    size_t n = 1;
    unsigned cp = tools::DecodeUtf8(std::string_view(text).substr(i), n);
    std::string_view bytes(text.data() + i, n);
    i += n;
    if (n == 1) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", b);
      report(true, std::string("byte ") + hex + " is no part of UTF-8 (is the file in code page 437 already?)");
      continue;
    }
    if (int byte = codepage::upper_half_byte(cp); byte >= 0) {
      converted += char(byte), ++changed;
      continue;
    }
    std::string ascii = tools::NearestAscii(cp);
    if (c.nearest && !ascii.empty()) {
      converted += ascii, ++changed;
      report(false, Named(cp, bytes) + " has no form in code page 437: written as '" + ascii + "'");
      continue;
    }
    report(true, Named(cp, bytes) + " has no form in code page 437, the screen's" +
                     (ascii.empty() ? "" : "; --nearest-ascii writes '" + ascii + "' for it"));
  }
  if (errors + replaced > 100)
    std::fprintf(stderr, "%s: %ld more not shown\n", path.c_str(), errors + replaced - 100);
  if (errors > 0) {
    std::fprintf(stderr, "%s: %s not written: %ld character%s without a form in code page 437\n", kTool.name,
                 c.out.c_str(), errors, errors == 1 ? "" : "s");
    return 1;
  }
  int out = ::open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  for (size_t done = 0; ok && done < converted.size();) {
    ssize_t n = ::write(out, converted.data() + done, converted.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "%s: %s: cannot write: %s\n", kTool.name, c.out.c_str(), std::strerror(errno ? errno : EIO));
    return 2;
  }
  std::printf("%s: %ld character%s converted to code page 437", c.out.c_str(), changed, changed == 1 ? "" : "s");
  if (replaced) std::printf(", %ld of them written as their nearest ASCII", replaced);
  std::printf("; check it with qsurvey-check %s\n", c.out.c_str());
  return tools::FinishOutput(kTool.name) ? 0 : 2;
}

const char* Plural(long n) { return n == 1 ? "" : "s"; }

// The listing, written as the pages are read: a page's row as soon as it has
// been read, a problem as soon as no later page can come before it. Nothing of
// a page is held once its row is out, so a file of any length is checked in the
// memory of its largest page. JSON's problems follow its pages, so they wait in
// a temporary file meanwhile.
class Listing {
 public:
  Listing(tools::Survey& s, bool json) : s_(s), json_(json) {}

  // False with the reason on standard error when the temporary file cannot be made.
  bool Begin() {
    if (json_ && !(problems_ = std::tmpfile())) {
      std::fprintf(stderr, "%s: cannot make a temporary file: %s\n", kTool.name, std::strerror(errno));
      return false;
    }
    s_.keep_pages = false;
    s_.found = [this](const tools::Finding& f) { Problem(f); };
    return true;
  }
  void Page(const tools::Page& p) {
    Head();
    if (json_) {
      std::printf("%s{\"number\": %d, \"line\": %ld, \"kind\": %s, \"kind_code\": %d, \"records\": %s, \"bound\": %s, "
                  "\"rows\": %zu, \"answer_row\": %d, \"text\": %s}",
                  p.number == 1 ? "\n  " : ",\n  ", p.number, p.line,
                  p.kind ? tools::Json(std::string(1, char(p.kind))).c_str() : "null", p.kind,
                  p.Recording() ? "true" : "false",
                  p.Numeric() && p.bound_usable ? std::to_string(p.bound).c_str() : "null", p.rows.size(), p.linear_top,
                  tools::Json(p.text).c_str());
      return;
    }
    if (p.number == 1) std::printf("%5s %6s  %-4s %-22s %5s %4s  %s\n", "page", "line", "kind", "", "bound", "rows", "text");
    std::string bound = p.Numeric() ? p.bound_text.substr(0, 5) : "";
    std::printf("%5d %6ld  %-4s %-22s %5s %4zu  %s\n", p.number, p.line, tools::KindLabel(p).c_str(),
                tools::KindName(p).c_str(), bound.c_str(), p.rows.size(), tools::Cp437ToUtf8(p.text).c_str());
  }
  // After the reading: the counts, and JSON's problems. False when the problems cannot be read back.
  bool End() {
    Head();
    long problems = s_.Problems(), errors = s_.Errors();
    if (json_) {
      std::fputs(s_.pages_listed ? "\n], \"problems\": [" : "], \"problems\": [", stdout);
      std::rewind(problems_);
      char buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, problems_)) > 0;) std::fwrite(buffer, 1, n, stdout);
      if (std::ferror(problems_)) {
        std::fprintf(stderr, "%s: cannot read back a temporary file: %s\n", kTool.name, std::strerror(errno));
        return false;
      }
      std::printf("%s], \"page_count\": %ld, \"problem_count\": %ld}\n", any_problem_ ? "\n" : "", s_.pages_read, problems);
      return true;
    }
    if (long more = s_.pages_read - s_.pages_listed; more > 0)
      std::printf("%5s %ld more page%s, counted but not listed\n", "...", more, Plural(more));
    std::printf("%ld page%s, ", s_.pages_read, Plural(s_.pages_read));
    if (problems == 0) std::printf("no problems found\n");
    else std::printf("%ld problem%s found (%ld error%s, %ld warning%s)\n", problems, Plural(problems), errors,
                     Plural(errors), problems - errors, Plural(problems - errors));
    return true;
  }

 private:
  tools::Survey& s_;
  bool json_;
  bool head_ = false, any_problem_ = false;
  std::FILE* problems_ = nullptr;

  // What the listing is of, before the first page.
  void Head() {
    if (head_) return;
    head_ = true;
    if (json_) {
      std::printf("{\"file\": %s, \"adapter\": \"%s\", \"pages\": [", tools::JsonUtf8(tools::TextUtf8(s_.path)).c_str(),
                  tools::Info(s_.adapter).name);
      return;
    }
    std::printf("%s: pages laid out on a %s screen\n", s_.path.c_str(), tools::Info(s_.adapter).screen);
  }
  void Problem(const tools::Finding& f) {
    std::fprintf(stderr, "%s\n", tools::Describe(s_, f).c_str());
    if (!json_) return;
    std::string p = std::string(any_problem_ ? ",\n  " : "\n  ") + "{\"line\": " + std::to_string(f.line) +
                    ", \"column\": " + (f.column ? std::to_string(f.column) : "null") +
                    ", \"page\": " + (f.page ? std::to_string(f.page) : "null") + ", \"severity\": \"" +
                    (f.error ? "error" : "warning") + "\", \"message\": " + tools::JsonUtf8(tools::TextUtf8(f.message)) + "}";
    any_problem_ = true;
    std::fwrite(p.data(), 1, p.size(), problems_);
  }
};

}  // namespace

int main(int argc, char** argv) {
  tools::Survey survey;
  bool json = false;
  Conversion conversion;
  if (int status = ParseArguments(argc, argv, survey, json, conversion); status >= 0) return status;
  if (!conversion.out.empty()) return ToCodePage(survey.path, conversion);
  tools::StartScreen(survey.adapter, kTool.name);
  Listing listing(survey, json);
  if (!listing.Begin()) return 2;
  if (!tools::ReadOrReport(survey, [&](const tools::Page& p) { listing.Page(p); }, kTool.name)) return 2;
  tools::ReportUnlisted(survey);
  if (!listing.End() || !tools::FinishOutput(kTool.name)) return 2;
  return survey.Problems() == 0 ? 0 : 1;
}
