// qsurvey-check: reads a question file as a run reads it and lists its pages and
// every problem a run or a respondent would meet, with the line of the file.
// Exit status: 0 no problems, 1 problems found, 2 bad usage, a file that cannot
// be read or a listing that cannot be written. Start with main.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "survey/survey.h"

namespace {

const tools::Tool kTool = {
    "qsurvey-check",
    QSURVEY_VERSION,
    "usage: qsurvey-check QUESTIONS [--adapter vga|ega|cga] [--json]\n",
    "Reads a question file by the rules qsurvey itself uses and lists its pages:\n"
    "number, line of the file where the page starts, kind, bound and rows.\n"
    "Every problem is written to standard error as FILE:LINE[:COLUMN]: ...\n"
    "\n"
    "  --adapter vga|ega|cga  lay the pages out for that screen and check the rows\n"
    "                         against it alone (default: VGA, and rows are also\n"
    "                         checked against EGA and CGA screens)\n"
    "  --json                 the listing and the problems as JSON on standard output\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "The first %zu pages are listed, of them at most %ld after the first page\n"
    "no run gets past; later pages and their problems are counted. A file that\n"
    "goes on past %ld MiB is reported as too large or never ending.\n"
    "Exit status: 0 no problems, 1 problems found, 2 bad usage, unreadable file\n"
    "or unwritable output.\n"};

// Reads the options into `survey` and `json`: -1 to go on, or the status to end with.
int ParseArguments(int argc, char** argv, tools::Survey& survey, bool& json) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    int status;
    if (tools::CommonOption(kTool, argc, argv, i, survey, status)) {
      if (status >= 0) return status;
    } else if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return tools::Usage(kTool, "unknown option " + a);
    } else if (survey.path.empty()) {
      survey.path = a;
    } else {
      return tools::Usage(kTool, "one question file only: " + a);
    }
  }
  if (survey.path.empty()) return tools::Usage(kTool, "no question file given");
  return -1;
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
      std::printf("{\"file\": %s, \"adapter\": \"%s\", \"pages\": [", tools::JsonUtf8(s_.path).c_str(),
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
                    (f.error ? "error" : "warning") + "\", \"message\": " + tools::JsonUtf8(f.message) + "}";
    any_problem_ = true;
    std::fwrite(p.data(), 1, p.size(), problems_);
  }
};

}  // namespace

int main(int argc, char** argv) {
  tools::Survey survey;
  bool json = false;
  if (int status = ParseArguments(argc, argv, survey, json); status >= 0) return status;
  tools::StartScreen(survey.adapter, kTool.name);
  Listing listing(survey, json);
  if (!listing.Begin()) return 2;
  if (!tools::ReadOrReport(survey, [&](const tools::Page& p) { listing.Page(p); }, kTool.name)) return 2;
  tools::ReportUnlisted(survey);
  if (!listing.End() || !tools::FinishOutput(kTool.name)) return 2;
  return survey.Problems() == 0 ? 0 : 1;
}
