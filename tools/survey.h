// What the companion tools share: a question file read page by page with the
// program's own ShowQText on the headless screen, the facts of each page, and
// the findings about it (pages a run cannot get past, text the screen shows
// otherwise than written). qsurvey-check lists them, qsurvey-preview draws the
// pages and warns with them, qsurvey-data names its columns after the pages.
// Start with `Survey`.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The screen a station shows the questionnaire on.
enum class Adapter { kVga, kEga, kCga };
struct AdapterInfo {
  Adapter adapter;
  const char* name;    // "vga", "ega", "cga"
  const char* screen;  // "640x480 VGA"
  int max_y;           // greatest y of the screen
};
const AdapterInfo& Info(Adapter adapter);
// Parses "vga", "ega" or "cga"; false for anything else.
bool ParseAdapter(std::string_view name, Adapter& adapter);

struct Page {
  int number = 0;        // 1 for the first page
  long line = 0;         // line of the file where the page starts
  long end_line = 0;     // line that holds the page's response line (or its last row)
  int kind = 0;          // ShowQText's kind character, folded to upper case; 0 for none
  bool response = false; // the page has a response line
  int bound = 0;         // numeric pages: the bound as the field receives it (ReadNumber)
  bool bound_usable = false;
  std::string bound_text;  // numeric pages: the digits as written after the '|'
  int row_count = 0;       // rows of text drawn, the response line's row included
  int text_bottom = 0;     // y of the last row
  int linear_top = 0;      // y of the answer row on the chosen screen
  std::string text;        // the first row that is not blank, as written (at most 79 bytes)
  std::vector<std::string> rows;  // the rows drawn, as written (bytes, at most 79 each); the response line's row is its text before the '|'

  bool Recording() const { return kind == 'A' || kind == 'S' || (kind >= '0' && kind <= '9'); }
  // The run goes on after this page.
  bool Passable() const { return kind == 'D' || kind == 'A' || kind == 'S' || (kind >= '0' && kind <= '9' && bound_usable); }
};

struct Finding {
  long line = 0;
  long column = 0;      // 1-based; 0 when the whole line is meant
  int page = 0;         // 0 when no one page is meant
  bool error = false;   // the run ends or goes wrong there; otherwise the screen differs from the text
  std::string message;
};

struct Survey {
  std::string path;
  Adapter adapter = Adapter::kVga;
  bool adapter_chosen = false;  // false: rows are checked against EGA and CGA screens too
  std::vector<Page> pages;
  std::vector<Finding> findings;  // in order of line
};

// Brings up the program's graphics on the headless screen of the adapter and
// sets MaxX, MaxY and THeight as start-up does. Once per process.
void StartScreen(Adapter adapter, const char* tool);

// Reads the question file at `survey.path` as a run does, page by page with
// ShowQText, and fills pages and findings. After each page `drawn` is called
// while the screen shows the page as ShowQText left it. False with a reason in
// `why` when the file cannot be read.
bool Read(Survey& survey, const std::function<void(const Page&)>& drawn, std::string& why);

// "kind A (agreement)", "number 1..7", ...: the page's kind for people.
std::string KindName(const Page& page);
// The kind character as a short label: "A", "7", "0x82", "none".
std::string KindLabel(const Page& page);

// One line for standard error: "FILE:LINE[:COLUMN]: error|warning: message".
std::string Describe(const Survey& survey, const Finding& finding);

// Text as the screen draws it (code page 437), in UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);
// A JSON string literal, quotes included; the bytes are taken as code page 437.
std::string Json(std::string_view bytes);
// Text for HTML, the bytes taken as code page 437 and &, <, >, " and ' escaped.
std::string Html(std::string_view bytes);

}  // namespace tools
