// qsurvey-check: reads a question file as a run reads it and lists its pages and
// every problem a run or a respondent would meet, with the line of the file.
// Exit status: 0 no problems, 1 problems found, 2 bad usage, a file that cannot
// be read or a listing that cannot be written. Start with main.
#include <cstdio>
#include <string>

#include "tools/survey.h"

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

void PrintListing(const tools::Survey& s) {
  std::printf("%s: %ld page%s, laid out on a %s screen\n", s.path.c_str(), s.pages_read, Plural(s.pages_read),
              tools::Info(s.adapter).screen);
  if (!s.pages.empty()) std::printf("%5s %6s  %-4s %-22s %5s %4s  %s\n", "page", "line", "kind", "", "bound", "rows", "text");
  for (const tools::Page& p : s.pages) {
    std::string bound = p.Numeric() ? p.bound_text.substr(0, 5) : "";
    std::printf("%5d %6ld  %-4s %-22s %5s %4zu  %s\n", p.number, p.line, tools::KindLabel(p).c_str(),
                tools::KindName(p).c_str(), bound.c_str(), p.rows.size(), tools::Cp437ToUtf8(p.text).c_str());
  }
  if (long more = s.pages_read - long(s.pages.size()); more > 0)
    std::printf("%5s %ld more page%s, counted but not listed\n", "...", more, Plural(more));
  long problems = s.Problems(), errors = s.Errors();
  if (problems == 0) std::printf("no problems found\n");
  else std::printf("%ld problem%s found (%ld error%s, %ld warning%s)\n", problems, Plural(problems), errors,
                   Plural(errors), problems - errors, Plural(problems - errors));
}

void PrintJson(const tools::Survey& s) {
  std::string out = "{\"file\": " + tools::JsonUtf8(s.path) + ", \"adapter\": \"" + tools::Info(s.adapter).name +
                    "\", \"page_count\": " + std::to_string(s.pages_read) +
                    ", \"problem_count\": " + std::to_string(s.Problems()) + ", \"pages\": [";
  for (size_t i = 0; i < s.pages.size(); ++i) {
    const tools::Page& p = s.pages[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"number\": " + std::to_string(p.number) + ", \"line\": " + std::to_string(p.line) +
           ", \"kind\": " + (p.kind ? tools::Json(std::string(1, char(p.kind))) : "null") +
           ", \"kind_code\": " + std::to_string(p.kind) + ", \"records\": " + (p.Recording() ? "true" : "false") +
           ", \"bound\": " + (p.Numeric() && p.bound_usable ? std::to_string(p.bound) : "null") +
           ", \"rows\": " + std::to_string(p.rows.size()) + ", \"answer_row\": " + std::to_string(p.linear_top) +
           ", \"text\": " + tools::Json(p.text) + "}";
  }
  out += s.pages.empty() ? "], \"problems\": [" : "\n], \"problems\": [";
  for (size_t i = 0; i < s.findings.size(); ++i) {
    const tools::Finding& f = s.findings[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"line\": " + std::to_string(f.line) + ", \"column\": " + (f.column ? std::to_string(f.column) : "null") +
           ", \"page\": " + (f.page ? std::to_string(f.page) : "null") + ", \"severity\": \"" +
           (f.error ? "error" : "warning") + "\", \"message\": " + tools::JsonUtf8(f.message) + "}";
  }
  out += s.findings.empty() ? "]}\n" : "\n]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  tools::Survey survey;
  bool json = false;
  if (int status = ParseArguments(argc, argv, survey, json); status >= 0) return status;
  tools::StartScreen(survey.adapter, kTool.name);
  if (!tools::ReadOrReport(survey, nullptr, kTool.name)) return 2;
  tools::ReportFindings(survey);
  if (json) PrintJson(survey);
  else PrintListing(survey);
  if (!tools::FinishOutput(kTool.name)) return 2;
  return survey.Problems() == 0 ? 0 : 1;
}
