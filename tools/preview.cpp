// qsurvey-preview: one PNG per page as the respondent sees it when the page
// first appears, drawn by the program's own page and widget drawing on the
// headless screen, and an index.html showing them in order. Rating pages get a
// second picture with a point marked in the middle of the line; a page the run
// cannot get past shows the screen that ends the run, and a picture of its text.
// Exit status: 0 no problems, 1 problems found (as qsurvey-check reports them),
// 2 bad usage or a file that cannot be read or written. Start with main.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/png.h"
#include "platform/screen.h"
#include "shared/qsurvey.h"
#include "tools/survey.h"

namespace fs = std::filesystem;

namespace {

const tools::Tool kTool = {
    "qsurvey-preview",
    QSURVEY_VERSION,
    "usage: qsurvey-preview QUESTIONS OUTDIR [--adapter vga|ega|cga]\n",
    "Draws every page of a question file as qsurvey shows it when the page first\n"
    "appears and writes OUTDIR/page-NNN.png for each, OUTDIR/page-NNN-marked.png\n"
    "for rating pages (a point marked in the middle of the line), and\n"
    "OUTDIR/index.html showing them all in order with page number, kind and line.\n"
    "Problems are reported on standard error as qsurvey-check reports them.\n"
    "\n"
    "  --adapter vga|ega|cga  the screen to draw on (default vga)\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "The first %zu pages are drawn, of them at most %ld after the first page no\n"
    "run gets past; later pages are counted. A file that goes on past %ld MiB is\n"
    "reported as too large or never ending.\n"
    "Exit status: 0 no problems, 1 problems found, 2 bad usage or a file that\n"
    "cannot be read or written.\n"};

struct Shot {
  std::string file;
  std::string caption;
};

struct PageShots {
  std::vector<Shot> shots;
  std::string note;  // what the respondent meets on this page
};

fs::path out_dir;
std::vector<PageShots> gallery;
std::string write_error;  // the first file that could not be written, and why; nothing is written after it

// Reads the options into `survey` and the output folder: -1 to go on, or the status to end with.
int ParseArguments(int argc, char** argv, tools::Survey& survey) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    int status;
    if (tools::CommonOption(kTool, argc, argv, i, survey, status)) {
      if (status >= 0) return status;
    } else if (a.size() > 1 && a[0] == '-') {
      return tools::Usage(kTool, "unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return tools::Usage(kTool, "a question file and an output folder are needed");
  survey.path = positional[0];
  out_dir = positional[1];
  return -1;
}

bool MakeFolder() {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (fs::is_directory(out_dir)) return true;
  std::fprintf(stderr, "qsurvey-preview: %s: cannot make the folder%s%s\n", out_dir.c_str(), ec ? ": " : "",
               ec ? ec.message().c_str() : "");
  return false;
}

void Save(const std::string& name, const std::string& caption, PageShots& page) {
  if (!write_error.empty()) return;
  std::vector<uint8_t> frame;
  screen::compose(frame, false);
  std::string why;
  if (!png::write((out_dir / name).string(), frame, screen::memory.width, screen::memory.height, why)) {
    write_error = (out_dir / name).string() + ": " + why;
    return;
  }
  page.shots.push_back({name, caption});
}

// The page as ShowQText left it, then the answer widget's first appearance.
void Drawn(const tools::Page& p) {
  char base[32];
  std::snprintf(base, sizeof base, "page-%03d", p.number);
  PageShots page;
  if (IsDisplayKind(p.kind)) {
    DrawNextBox(0);
    Save(std::string(base) + ".png", "as it first appears", page);
    page.note = "click NEXT";
  } else if (IsRatingKind(p.kind)) {
    const char* left = LeftLabel(p.kind);
    const char* right = RightLabel(p.kind);
    DrawLinearScale(left, right);
    DrawNextBox(0);
    Save(std::string(base) + ".png", "as it first appears", page);
    // A press in the middle of the line, drawn as the scale draws its marker.
    int16_t x = int16_t(LinearLeft + (LinearRight - LinearLeft) / 2);
    ClearMarkerStrip();
    DrawLinearScale(left, right);
    DrawMarker(x);
    Save(std::string(base) + "-marked.png", "a point marked in the middle (records 50000)", page);
    page.note = std::string("mark a point between ") + left + " and " + right + ", flick down, click NEXT";
  } else if (p.Passable()) {
    DrawNumberPrompt();
    DrawNumberEntry("");
    DrawNumberCursor(0, 15);
    Save(std::string(base) + ".png", "as it first appears", page);
    page.note = "type a number from 1 to " + std::to_string(p.bound) + " and press Enter";
  } else {
    Save(std::string(base) + "-text.png", "the page's text, drawn before the run ends", page);
    DrawExitScreen(p.Numeric() ? kBadBoundMessage : kUnknownKindMessage);
    Save(std::string(base) + ".png", "what the respondent sees", page);
    page.note = "the run ends here with status " + std::to_string(kBadPageStatus);
  }
  gallery.push_back(page);
}

std::string ProblemItems(const tools::Survey& s, bool (*about)(const tools::Finding&, const tools::Survey&, int), int page) {
  std::string items;
  for (const tools::Finding& f : s.findings)
    if (about(f, s, page))
      items += "<li class=\"" + std::string(f.error ? "error" : "warning") + "\">" +
               tools::HtmlUtf8(tools::Describe(s, f)) + "</li>\n";
  return items.empty() ? "" : "<ul>\n" + items + "</ul>\n";
}

bool AboutNoPageShown(const tools::Finding& f, const tools::Survey& s, int) {
  return f.page == 0 || f.page > int(s.pages.size());
}
bool AboutPage(const tools::Finding& f, const tools::Survey&, int page) { return f.page == page; }

std::string PageSection(const tools::Survey& s, size_t i) {
  const tools::Page& p = s.pages[i];
  std::string h = "<section id=\"page-" + std::to_string(p.number) + "\">\n<h2>Page " + std::to_string(p.number) +
                  ": kind " + tools::Html(tools::KindLabel(p)) + " (" + tools::Html(tools::KindName(p)) + "), line " +
                  std::to_string(p.line) + "</h2>\n<p>" + tools::Html(p.text) + "</p>\n<p>" +
                  tools::Html(gallery[i].note) + ".</p>\n" + ProblemItems(s, AboutPage, p.number);
  for (const Shot& shot : gallery[i].shots)
    h += "<figure><img src=\"" + tools::Html(shot.file) + "\" width=\"" + std::to_string(screen::memory.width) +
         "\" height=\"" + std::to_string(screen::memory.height) + "\" alt=\"page " + std::to_string(p.number) +
         ", " + tools::Html(shot.caption) + "\"><figcaption>" + tools::Html(shot.caption) + "</figcaption></figure>\n";
  return h + "</section>\n";
}

std::string IndexPage(const tools::Survey& s) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Preview of " +
      tools::HtmlUtf8(s.path) +
      "</title>\n<style>\nbody { font-family: sans-serif; margin: 2em; }\n"
      "section { margin-bottom: 2em; }\nimg { border: 1px solid #888; image-rendering: pixelated; margin-right: 1em; }\n"
      "figure { display: inline-block; margin: 0 0 1em 0; }\n.error { color: #b00; }\n.warning { color: #a60; }\n"
      "</style>\n</head>\n<body>\n<h1>Preview of " + tools::HtmlUtf8(s.path) + "</h1>\n<p>" +
      std::to_string(s.pages_read) + (s.pages_read == 1 ? " page" : " pages") + " on a " +
      tools::Html(tools::Info(s.adapter).screen) + " screen.</p>\n" + ProblemItems(s, AboutNoPageShown, 0);
  for (size_t i = 0; i < s.pages.size() && i < gallery.size(); ++i) h += PageSection(s, i);
  if (long more = s.pages_read - long(s.pages.size()); more > 0)
    h += "<p>" + std::to_string(more) + " more pages, counted but not drawn.</p>\n";
  return h + "</body>\n</html>\n";
}

void WriteIndex(const tools::Survey& s) {
  if (!write_error.empty()) return;
  std::string h = IndexPage(s), name = (out_dir / "index.html").string();
  std::FILE* out = std::fopen(name.c_str(), "wb");
  bool ok = out && std::fwrite(h.data(), 1, h.size(), out) == h.size();
  int error = errno;
  if (out && std::fclose(out) != 0 && ok) ok = false, error = errno;
  if (!ok) write_error = name + ": " + std::strerror(error);
}

}  // namespace

int main(int argc, char** argv) {
  tools::Survey survey;
  if (int status = ParseArguments(argc, argv, survey); status >= 0) return status;
  if (!MakeFolder()) return 2;
  tools::StartScreen(survey.adapter, kTool.name);
  if (!tools::ReadOrReport(survey, Drawn, kTool.name)) return 2;
  tools::ReportFindings(survey);
  WriteIndex(survey);
  bgi::closegraph();
  if (!write_error.empty()) {
    std::fprintf(stderr, "qsurvey-preview: cannot write %s\n", write_error.c_str());
    return 2;
  }
  std::printf("%s: %zu page%s drawn into %s\n", survey.path.c_str(), survey.pages.size(),
              survey.pages.size() == 1 ? "" : "s", (out_dir / "index.html").c_str());
  if (!tools::FinishOutput(kTool.name)) return 2;
  return survey.Problems() == 0 ? 0 : 1;
}
