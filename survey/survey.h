// What the companion tools share: a question file read page by page with the
// program's own ShowQText on the headless screen, the facts of each page, and
// the findings about it (pages a run cannot get past, text the screen shows
// otherwise than written). qsurvey-check lists them, qsurvey-preview draws the
// pages and warns with them, qsurvey-data names its columns after the pages.
// Start with `Survey`.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_kinds.h"

#include "platform/device.h"

namespace tools {

// The screen a station shows the questionnaire on: the platform's adapters
// (device::kAdapters), VGA, EGA or CGA; never none, which shows no page.
using device::Adapter;
using device::Info;

// How much of a question file the tools take in. A questionnaire is a few
// hundred pages at the most; what lies beyond these is counted, not kept, so a
// file of any size is read in the memory of the pages kept.
constexpr long kTextLimit = 256L << 20;  // characters read at most: beyond, too large or never ending
constexpr size_t kPagesKept = 10000;     // pages listed, drawn and named one by one
constexpr long kPagesAfterEnd = 100;     // of those, pages kept after the first one no run gets past

struct Page {
  int number = 0;        // 1 for the first page
  long line = 0;         // line of the file where the page starts
  long end_line = 0;     // line that holds the page's response line (or its last row)
  int kind = 0;          // ShowQText's kind character, folded to upper case; 0 for none
  bool response = false; // the page has a response line
  int bound = 0;         // numeric pages: the bound as the field receives it (ReadNumber)
  bool bound_usable = false;
  std::string bound_text;  // numeric pages: the digits as written after the '|'
  std::vector<std::string> rows;  // the rows drawn, as written (bytes, at most 79 each); the response line's row is its text before the '|'
  std::vector<bool> row_cut;      // per row: cut from a line that goes on in the next row (a line of more than 79)
  int text_bottom = 0;     // y of the last row
  int linear_top = 0;      // y of the answer row on the chosen screen
  std::string text;        // the first row that is not blank, as written (at most 79 bytes)

  bool Recording() const { return IsRecordingKind(kind); }
  bool Numeric() const { return IsNumericKind(kind); }
  // The run goes on after this page.
  bool Passable() const { return IsDisplayKind(kind) || IsRatingKind(kind) || (Numeric() && bound_usable); }
};

struct Finding {
  long line = 0;
  long column = 0;      // 1-based; 0 when the whole line is meant
  int page = 0;         // 0 when no one page is meant
  bool error = false;   // the run ends or goes wrong there; otherwise the screen differs from the text
  std::string message;  // UTF-8
};

struct Survey {
  std::string path;
  Adapter adapter = Adapter::kVga;
  bool adapter_chosen = false;  // false: rows are checked against EGA and CGA screens too
  // How many pages are listed (handed to Read's `drawn`, and kept): kPagesKept
  // for a listing; a tool that needs every page of the questionnaire lifts it.
  size_t list_limit = kPagesKept;
  bool keep_pages = true;         // false: the pages listed are handed over and dropped, not kept in `pages`
  // Set, each finding listed is handed here, in order of line, as soon as no
  // later page can add one before it; unset, findings are kept in `findings`.
  std::function<void(const Finding&)> found;
  std::vector<Page> pages;        // the pages kept, from the first on (see list_limit)
  std::vector<Finding> findings;  // about the pages and lines listed, in order of line
  long pages_read = 0;            // every page read, listed or only counted
  long pages_listed = 0;
  long errors_listed = 0, warnings_listed = 0;
  long errors_unlisted = 0;       // findings about what was only counted
  long warnings_unlisted = 0;
  bool opened = false;            // after Read: false when the file could not be opened at all

  long Problems() const { return errors_listed + warnings_listed + errors_unlisted + warnings_unlisted; }
  long Errors() const { return errors_listed + errors_unlisted; }
};

// A command of these: its name, and its usage and help for standard output.
struct Tool {
  const char* name;     // "qsurvey-check"
  const char* version;  // QSURVEY_VERSION, as the build sets it for the commands
  const char* usage;    // "usage: qsurvey-check QUESTIONS ...\n"
  const char* help;     // what it does and its options; printf format taking the limits
                        // kPagesKept, kPagesAfterEnd and kTextLimit in MiB, in this order
};
// The usage error: the reason and the usage on standard error; status 2.
int Usage(const Tool& tool, const std::string& why);
// The options every command of these takes: --help, --version and --adapter.
// True when argv[i] is one of them (i then past its value); `status` is then -1
// to go on, or the status the command ends with.
bool CommonOption(const Tool& tool, int argc, char** argv, int& i, Survey& survey, int& status);

// Brings up the program's graphics on the headless screen of the adapter and
// sets MaxX, MaxY and THeight as start-up does. Once per process.
void StartScreen(Adapter adapter, const char* tool);

// Reads the question file at `survey.path` as a run does, page by page with
// ShowQText, and fills pages and findings. After each page kept `drawn` is
// called while the screen shows the page as ShowQText left it. False with a
// reason in `why` when the file cannot be opened (`opened` false) or read.
bool Read(Survey& survey, const std::function<void(const Page&)>& drawn, std::string& why);
// Read for a tool: a file that cannot be opened or read is reported on standard
// error as "TOOL: ..." and gives false.
bool ReadOrReport(Survey& survey, const std::function<void(const Page&)>& drawn, const char* tool);
// The findings on standard error, one line each, and a count of those not listed.
void ReportFindings(const Survey& survey);
// That count alone, for findings handed over as they were found (`found`).
void ReportUnlisted(const Survey& survey);
// Standard output written out: false, with the reason on standard error, when it cannot be.
bool FinishOutput(const char* tool);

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
// The same for text already in UTF-8 (messages, file names); a byte that is no
// part of a UTF-8 sequence becomes U+FFFD.
std::string JsonUtf8(std::string_view text);
// Text that should be UTF-8 (a file name as the file system gives it, a link
// field), as UTF-8: well-formed sequences kept, every other byte above 127 and
// every control byte written visibly as the four characters \xNN, so that the
// same bytes always give the same text in every output.
std::string TextUtf8(std::string_view bytes);
// The first line (from 1) of the file at `path` that holds a well-formed UTF-8
// sequence of two or more bytes, as an editor saves accented letters; 0 for
// none or a file that cannot be read. Reads at most kTextLimit bytes.
long FirstUtf8Line(const std::string& path);
// The code point of the well-formed UTF-8 sequence at the start of `text` and
// its length; U+FFFD and 1 for a byte that begins none.
unsigned DecodeUtf8(std::string_view text, size_t& length);
// The ASCII that comes nearest a character the screen's code page lacks ("l"
// for U+0142, "EUR" for U+20AC, "\"" for U+201E), or "" when there is none.
std::string NearestAscii(unsigned codepoint);
// Text for HTML, the bytes taken as code page 437 and &, <, >, " and ' escaped.
std::string Html(std::string_view bytes);
// The same for text already in UTF-8.
std::string HtmlUtf8(std::string_view text);
// A CSV field as RFC 4180 writes it: quoted, with quotes doubled, where it holds
// a comma, a quote or a line end; as it stands otherwise.
std::string Csv(const std::string& field);

// The file at `path` is the file `output` describes (its stat), through
// whatever name (a link, another path): writing an output there would destroy
// that input before it is read. False where `path` is empty or cannot be looked at.
bool SameFile(const struct stat& output, const std::string& path);

// The files of a folder whose names end in `ending` (".txt", ".session"),
// hidden ones left out, appended to `paths` in the order of their names; false
// with the reason when the folder cannot be read.
bool FilesInFolder(const std::string& folder, const char* ending, std::vector<std::string>& paths, std::string& why);
// The paths of a --files-from list, one a line (a CR before the line end
// dropped, blank lines skipped), appended to `paths`; "-" reads standard input.
bool ReadFileList(const std::string& list, std::vector<std::string>& paths, std::string& why);

}  // namespace tools
