// qsurvey-preview: one PNG per page as the respondent sees it when the page
// first appears, drawn by the program's own page and widget drawing on the
// headless screen, and an index.html showing them in order. Rating pages get a
// second picture with a point marked in the middle of the line; a page the run
// cannot get past shows the screen that ends the run, and a picture of its text.
// Exit status: 0 no problems, 1 problems found (as qsurvey-check reports them),
// 2 bad usage or a file that cannot be read or written.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/png.h"
#include "platform/screen.h"
#include "run/qsurvey.h"
#include "tools/survey.h"

namespace fs = std::filesystem;

namespace {

const char* const kUsage = "usage: qsurvey-preview QUESTIONS OUTDIR [--adapter vga|ega|cga]\n";

const char* const kHelp =
    "Draws every page of a question file as qsurvey shows it when the page first\n"
    "appears and writes OUTDIR/page-NNN.png for each, OUTDIR/page-NNN-marked.png\n"
    "for rating pages (a point marked in the middle of the line), and\n"
    "OUTDIR/index.html showing them all in order with page number, kind and line.\n"
    "Problems are reported on standard error as qsurvey-check reports them.\n"
    "\n"
    "  --adapter vga|ega|cga  the screen to draw on (default vga)\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 no problems, 1 problems found, 2 bad usage or a file that\n"
    "cannot be read or written.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "qsurvey-preview: %s\n%s", why.c_str(), kUsage);
  return 2;
}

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
std::string write_error;

void Save(const std::string& name, const std::string& caption, PageShots& page) {
  std::vector<uint8_t> frame;
  screen::compose(frame, false);
  std::string why;
  if (!png::write((out_dir / name).string(), frame, screen::memory.width, screen::memory.height, why)) {
    if (write_error.empty()) write_error = (out_dir / name).string() + ": " + why;
    return;
  }
  page.shots.push_back({name, caption});
}

// The page as ShowQText left it, then the answer widget's first appearance.
void Drawn(const tools::Page& p) {
  char base[32];
  std::snprintf(base, sizeof base, "page-%03d", p.number);
  PageShots page;
  const char* left = p.kind == 'A' ? "AGREE" : "SATISFIED";
  const char* right = p.kind == 'A' ? "DISAGREE" : "DISSATISFIED";
  if (p.kind == 'D') {
    DrawNextBox(0);
    Save(std::string(base) + ".png", "as it first appears", page);
    page.note = "click NEXT";
  } else if (p.kind == 'A' || p.kind == 'S') {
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
    bool bound = p.kind >= '0' && p.kind <= '9';
    DrawExitScreen(bound ? "Invalid number range in question file." : "Unknown input type in question file.");
    Save(std::string(base) + ".png", "what the respondent sees", page);
    page.note = "the run ends here with status 200";
  }
  gallery.push_back(page);
}

bool WriteIndex(const tools::Survey& s) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Preview of " +
      tools::Html(s.path) +
      "</title>\n<style>\nbody { font-family: sans-serif; margin: 2em; }\n"
      "section { margin-bottom: 2em; }\nimg { border: 1px solid #888; image-rendering: pixelated; margin-right: 1em; }\n"
      "figure { display: inline-block; margin: 0 0 1em 0; }\n.error { color: #b00; }\n.warning { color: #a60; }\n"
      "</style>\n</head>\n<body>\n<h1>Preview of " + tools::Html(s.path) + "</h1>\n<p>" +
      std::to_string(s.pages.size()) + (s.pages.size() == 1 ? " page" : " pages") + " on a " +
      tools::Html(tools::Info(s.adapter).screen) + " screen.</p>\n";
  std::string general;
  for (const tools::Finding& f : s.findings)
    if (f.page == 0 || f.page > int(s.pages.size()))
      general += "<li class=\"" + std::string(f.error ? "error" : "warning") + "\">" + tools::Html(tools::Describe(s, f)) + "</li>\n";
  if (!general.empty()) h += "<ul>\n" + general + "</ul>\n";
  for (size_t i = 0; i < s.pages.size() && i < gallery.size(); ++i) {
    const tools::Page& p = s.pages[i];
    h += "<section id=\"page-" + std::to_string(p.number) + "\">\n<h2>Page " + std::to_string(p.number) +
         ": kind " + tools::Html(tools::KindLabel(p)) + " (" + tools::Html(tools::KindName(p)) + "), line " +
         std::to_string(p.line) + "</h2>\n<p>" + tools::Html(p.text) + "</p>\n<p>" + tools::Html(gallery[i].note) +
         ".</p>\n";
    std::string problems;
    for (const tools::Finding& f : s.findings)
      if (f.page == p.number)
        problems += "<li class=\"" + std::string(f.error ? "error" : "warning") + "\">" + tools::Html(tools::Describe(s, f)) + "</li>\n";
    if (!problems.empty()) h += "<ul>\n" + problems + "</ul>\n";
    for (const Shot& shot : gallery[i].shots)
      h += "<figure><img src=\"" + tools::Html(shot.file) + "\" width=\"" + std::to_string(screen::memory.width) +
           "\" height=\"" + std::to_string(screen::memory.height) + "\" alt=\"page " + std::to_string(p.number) +
           ", " + tools::Html(shot.caption) + "\"><figcaption>" + tools::Html(shot.caption) + "</figcaption></figure>\n";
    h += "</section>\n";
  }
  h += "</body>\n</html>\n";
  std::ofstream out(out_dir / "index.html", std::ios::binary);
  out << h;
  out.close();
  if (!out) {
    write_error = (out_dir / "index.html").string() + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tools::Survey survey;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--adapter" || a.rfind("--adapter=", 0) == 0) {
      std::string v = a == "--adapter" ? (i + 1 < argc ? argv[++i] : "") : a.substr(10);
      if (!tools::ParseAdapter(v, survey.adapter)) return Usage("--adapter takes vga, ega or cga, not '" + v + "'");
      survey.adapter_chosen = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage("a question file and an output folder are needed");
  survey.path = positional[0];
  out_dir = positional[1];
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (!fs::is_directory(out_dir)) {
    std::fprintf(stderr, "qsurvey-preview: %s: cannot make the folder%s%s\n", out_dir.c_str(),
                 ec ? ": " : "", ec ? ec.message().c_str() : "");
    return 2;
  }

  tools::StartScreen(survey.adapter, "qsurvey-preview");
  std::string why;
  if (!tools::Read(survey, Drawn, why)) {
    std::fprintf(stderr, "qsurvey-preview: %s: cannot open the question file: %s\n", survey.path.c_str(), why.c_str());
    return 2;
  }
  for (const tools::Finding& f : survey.findings) std::fprintf(stderr, "%s\n", tools::Describe(survey, f).c_str());
  WriteIndex(survey);
  bgi::closegraph();
  if (!write_error.empty()) {
    std::fprintf(stderr, "qsurvey-preview: cannot write %s\n", write_error.c_str());
    return 2;
  }
  std::printf("%s: %zu page%s drawn into %s\n", survey.path.c_str(), survey.pages.size(),
              survey.pages.size() == 1 ? "" : "s", (out_dir / "index.html").c_str());
  return survey.findings.empty() ? 0 : 1;
}
