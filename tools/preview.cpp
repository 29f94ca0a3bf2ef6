// qsurvey-preview: one PNG per page as the respondent sees it when the page
// first appears, drawn by the program's own page and widget drawing on the
// headless screen, and an index.html showing them in order. Rating pages get a
// second picture with a point marked in the middle of the line; a page the run
// cannot get past shows the screen that ends the run, and a picture of its text.
// Exit status: 0 no problems, 1 problems found (as qsurvey-check reports them),
// 2 bad usage or a file that cannot be read or written. Start with main.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/png.h"
#include "platform/screen.h"
#include "shared/qsurvey.h"
#include "survey/survey.h"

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
struct stat question_file;  // the question file itself, which no output may replace
mode_t new_file_mode = 0644;  // what a file created with 0666 gets under the umask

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

// One output file of the folder: `fill` writes it into a new file of its own
// beside `name`, which then takes the name. Whatever is at the name is replaced,
// never written through: a link planted there (to the question file, or out of
// the folder) is replaced as a link, and no reader sees half a picture. The
// question file itself at that name (a hard link, or given from this folder)
// is refused. False, with write_error set, when the output could not be made.
bool WriteOutput(const std::string& name, const std::function<bool(std::FILE*, std::string&)>& fill) {
  std::string path = (out_dir / name).string();
  std::string temporary = (out_dir / ("." + name + ".XXXXXX")).string();
  std::string why;
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    write_error = path + ": " + std::strerror(errno);
    return false;
  }
  std::FILE* out = ::fdopen(fd, "wb");
  bool ok = out && ::fchmod(fd, new_file_mode) == 0 && fill(out, why);
  if (!out || (!ok && why.empty())) why = std::strerror(errno);
  if (out ? std::fclose(out) != 0 : ::close(fd) != 0) {
    if (ok) why = std::strerror(errno);
    ok = false;
  }
  struct stat there;
  if (ok && ::lstat(path.c_str(), &there) == 0 && there.st_dev == question_file.st_dev &&
      there.st_ino == question_file.st_ino)
    ok = false, why = "it is the question file";
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, why = std::strerror(errno);
  if (!ok) {
    ::unlink(temporary.c_str());
    write_error = path + ": " + why;
  }
  return ok;
}

void Save(const std::string& name, const std::string& caption, PageShots& page) {
  if (!write_error.empty()) return;
  std::vector<uint8_t> frame;
  screen::compose(frame, false);
  if (!WriteOutput(name, [&](std::FILE* out, std::string& why) {
        return png::write(out, frame, screen::memory.width, screen::memory.height, why);
      }))
    return;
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
  std::string h = IndexPage(s);
  WriteOutput("index.html", [&](std::FILE* out, std::string& why) {
    if (std::fwrite(h.data(), 1, h.size(), out) == h.size() && std::fflush(out) == 0) return true;
    why = std::strerror(errno);
    return false;
  });
}

// What the outputs must never replace, and the mode they are made with.
void NoteInputs(const tools::Survey& s) {
  if (::stat(s.path.c_str(), &question_file) != 0) question_file = {};
  mode_t mask = ::umask(0);
  ::umask(mask);
  new_file_mode = 0666 & ~mask;
}

}  // namespace

int main(int argc, char** argv) {
  tools::Survey survey;
  if (int status = ParseArguments(argc, argv, survey); status >= 0) return status;
  if (!MakeFolder()) return 2;
  NoteInputs(survey);
  std::signal(SIGXFSZ, SIG_IGN);  // a file at the size limit is a write that fails, named with its reason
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
