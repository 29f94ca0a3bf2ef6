// qsurvey-check: reads a question file as a run reads it and lists its pages and
// every problem a run or a respondent would meet, with the line of the file.
// Exit status: 0 no problems, 1 problems found, 2 bad usage or an unreadable file.
#include <cstdio>
#include <string>

#include "tools/survey.h"

namespace {

const char* const kUsage =
    "usage: qsurvey-check QUESTIONS [--adapter vga|ega|cga] [--json]\n";

const char* const kHelp =
    "Reads a question file by the rules qsurvey itself uses and lists its pages:\n"
    "number, line of the file where the page starts, kind, bound and rows.\n"
    "Every problem is written to standard error as FILE:LINE[:COLUMN]: ...\n"
    "\n"
    "  --adapter vga|ega|cga  lay the pages out for that screen and check the rows\n"
    "                         against it alone (default: VGA, and rows are also\n"
    "                         checked against EGA and CGA screens)\n"
    "  --json                 the listing and the problems as JSON on standard output\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 no problems, 1 problems found, 2 bad usage or unreadable file.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "qsurvey-check: %s\n%s", why.c_str(), kUsage);
  return 2;
}

void PrintListing(const tools::Survey& s) {
  std::printf("%s: %zu page%s, laid out on a %s screen\n", s.path.c_str(), s.pages.size(),
              s.pages.size() == 1 ? "" : "s", tools::Info(s.adapter).screen);
  if (!s.pages.empty()) std::printf("%5s %6s  %-4s %-22s %5s %4s  %s\n", "page", "line", "kind", "", "bound", "rows", "text");
  for (const tools::Page& p : s.pages) {
    std::string bound = p.kind >= '0' && p.kind <= '9' ? p.bound_text.substr(0, 5) : "";
    std::printf("%5d %6ld  %-4s %-22s %5s %4d  %s\n", p.number, p.line, tools::KindLabel(p).c_str(),
                tools::KindName(p).c_str(), bound.c_str(), p.row_count, tools::Cp437ToUtf8(p.text).c_str());
  }
  size_t errors = 0;
  for (const tools::Finding& f : s.findings) errors += f.error;
  if (s.findings.empty()) std::printf("no problems found\n");
  else std::printf("%zu problem%s found (%zu error%s, %zu warning%s)\n", s.findings.size(),
                   s.findings.size() == 1 ? "" : "s", errors, errors == 1 ? "" : "s",
                   s.findings.size() - errors, s.findings.size() - errors == 1 ? "" : "s");
}

void PrintJson(const tools::Survey& s) {
  std::string out = "{\"file\": " + tools::Json(s.path) + ", \"adapter\": \"" + tools::Info(s.adapter).name +
                    "\", \"pages\": [";
  for (size_t i = 0; i < s.pages.size(); ++i) {
    const tools::Page& p = s.pages[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"number\": " + std::to_string(p.number) + ", \"line\": " + std::to_string(p.line) +
           ", \"kind\": " + (p.kind ? tools::Json(std::string(1, char(p.kind))) : "null") +
           ", \"kind_code\": " + std::to_string(p.kind) + ", \"records\": " + (p.Recording() ? "true" : "false") +
           ", \"bound\": " + (p.kind >= '0' && p.kind <= '9' && p.bound_usable ? std::to_string(p.bound) : "null") +
           ", \"rows\": " + std::to_string(p.row_count) + ", \"answer_row\": " + std::to_string(p.linear_top) +
           ", \"text\": " + tools::Json(p.text) + "}";
  }
  out += s.pages.empty() ? "], \"problems\": [" : "\n], \"problems\": [";
  for (size_t i = 0; i < s.findings.size(); ++i) {
    const tools::Finding& f = s.findings[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"line\": " + std::to_string(f.line) + ", \"column\": " + (f.column ? std::to_string(f.column) : "null") +
           ", \"page\": " + (f.page ? std::to_string(f.page) : "null") + ", \"severity\": \"" +
           (f.error ? "error" : "warning") + "\", \"message\": " + tools::Json(f.message) + "}";
  }
  out += s.findings.empty() ? "]}\n" : "\n]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  tools::Survey survey;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--adapter" || a.rfind("--adapter=", 0) == 0) {
      std::string v = a == "--adapter" ? (i + 1 < argc ? argv[++i] : "") : a.substr(10);
      if (!tools::ParseAdapter(v, survey.adapter)) return Usage("--adapter takes vga, ega or cga, not '" + v + "'");
      survey.adapter_chosen = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (survey.path.empty()) {
      survey.path = a;
    } else {
      return Usage("one question file only: " + a);
    }
  }
  if (survey.path.empty()) return Usage("no question file given");

  tools::StartScreen(survey.adapter, "qsurvey-check");
  std::string why;
  if (!tools::Read(survey, nullptr, why)) {
    std::fprintf(stderr, "qsurvey-check: %s: cannot open the question file: %s\n", survey.path.c_str(), why.c_str());
    return 2;
  }
  for (const tools::Finding& f : survey.findings) std::fprintf(stderr, "%s\n", tools::Describe(survey, f).c_str());
  if (json) PrintJson(survey);
  else PrintListing(survey);
  return survey.findings.empty() ? 0 : 1;
}
