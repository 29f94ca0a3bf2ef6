// The tools stand where the program's main stands: they set the globals that
// start-up sets, bring up graphics on the headless screen and read the question
// file page by page with the program's own ShowQText (survey/page_reader.h).
// What ShowQText returns and leaves in InputLine, pos and TextBottom is the
// page. The file is opened a second time and read alongside in the same text
// mode, never ahead of the program's stream, to tell the page's rows, lines and
// columns and to find bytes the screen shows otherwise than a text editor; both
// reads go once through the file in small buffers, so only the page at hand,
// the findings about its lines and the pages kept are held. Start with `Read`.
#include "survey/survey.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "platform/codepage.h"
#include "platform/bringup.h"
#include "platform/graphics.h"
#include "shared/qsurvey.h"
#include "survey/page_reader.h"

namespace tools {

namespace {

constexpr int kPiece = 79;  // characters in a full line piece


void PutUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Tabs and line ends stay themselves in a listing; every other byte shows as on the screen.
unsigned CodePoint(unsigned char c) {
  if (c == '\t' || c == '\n') return c;
  return codepage::kUnicode[c];
}

std::string Hex(unsigned char c) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", c);
  return s;
}

bool Continues(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes in a UTF-8 sequence that begins with `lead` as a modern editor saves
// accented letters, or 0 when no sequence begins with it.
size_t Utf8Length(unsigned char lead) {
  return lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

}  // namespace

unsigned DecodeUtf8(std::string_view text, size_t& length) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t n = b(0) < 0x80 ? 1 : Utf8Length(b(0));
  length = 1;
  if (n == 1) return b(0);
  if (n == 0 || text.size() < n) return 0xFFFD;
  unsigned cp = b(0) & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) {
    if (!Continues(b(i))) return 0xFFFD;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  unsigned least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  length = n;
  return cp;
}

namespace {

// Calls `put` with each character of `bytes`: as the screen draws them, or as UTF-8.
template <class Put>
void EachCharacter(std::string_view bytes, bool utf8, Put put) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = 1;
    unsigned cp = utf8 ? DecodeUtf8(bytes.substr(i), n) : CodePoint(static_cast<unsigned char>(bytes[i]));
    put(cp);
    i += n;
  }
}

bool Blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n') return false;
  return true;
}

// The rows ShowQText drew from the text it read for a page: the text cut into
// line pieces as fgets cuts it, each without its line end and cut at a zero byte,
// the response line's cut at its '|'; and which rows were cut from a line that
// goes on in the next row.
void Rows(std::string_view span, Page& p) {
  while (!span.empty()) {
    size_t lf = span.substr(0, kPiece).find('\n');
    size_t n = lf == std::string_view::npos ? std::min(span.size(), size_t(kPiece)) : lf + 1;
    std::string_view piece = span.substr(0, lf == std::string_view::npos ? n : lf);
    p.rows.emplace_back(piece.substr(0, piece.find('\0')));
    span.remove_prefix(n);
    p.row_cut.push_back(lf == std::string_view::npos && !span.empty());
  }
  if (p.response && !p.rows.empty()) p.rows.back() = p.rows.back().substr(0, p.rows.back().find('|'));
}

// The page's first row that is not blank, without its outer blanks.
std::string FirstText(const std::vector<std::string>& rows) {
  for (const std::string& r : rows) {
    size_t a = r.find_first_not_of(" \t"), b = r.find_last_not_of(" \t");
    if (a != std::string::npos) return r.substr(a, b - a + 1);
  }
  return "";
}

// What one line of the file holds, gathered as its characters go by: the
// screen's findings about it are known once it ends.
struct Line {
  long number = 1;
  long start = 0;           // offset in the text where it begins
  long raw_start = 0;       // offset in the file's bytes where it begins
  long length = 0;          // characters, the line end not counted
  bool cut = false;         // a page finding explains how it is cut into rows
  long zero = -1;           // column (0-based) of its first zero byte
  size_t sequences = 0;     // UTF-8 sequences in it
  long sequence_bytes = 0;  // the bytes they take
  long missing_at = -1;     // column (0-based) of the first whose character code page 437 has not
  std::string missing;      // and its bytes
  long first_at = 0;        // column (0-based) of the first one
  std::string first;        // and its bytes
  unsigned char window[4] = {};  // bytes that may yet begin a sequence, from column `window_at`
  size_t held = 0;
  long window_at = 0;

  // Looks for sequences in the held bytes; at the line's end, no more bytes will come.
  void Scan(bool ended) {
    while (held > 0) {
      size_t n = Utf8Length(window[0]);
      bool ok = n > 0;
      for (size_t i = 1; ok && i < std::min(held, n); ++i) ok = Continues(window[i]);
      if (ok && held < n && !ended) return;
      size_t drop = ok && held >= n ? n : 1;
      if (drop > 1) {
        sequence_bytes += long(drop);
        size_t n = 0;
        std::string_view seq(reinterpret_cast<char*>(window), drop);
        unsigned cp = DecodeUtf8(seq, n);
        if (missing_at < 0 && n > 1 && codepage::upper_half_byte(cp) < 0)
          missing_at = window_at, missing.assign(seq);
      }
      if (drop > 1 && sequences++ == 0) first_at = window_at, first.assign(reinterpret_cast<char*>(window), n);
      std::memmove(window, window + drop, held - drop);
      held -= drop, window_at += long(drop);
    }
  }
  void Add(unsigned char c) {
    if (c == '\0' && zero < 0) zero = length;
    if (held == 0) window_at = length;
    window[held++] = c;
    ++length;
    Scan(false);
  }
};

const std::string kEnds = "the run ends here on the unrecognised-kind screen (status " + std::to_string(kBadPageStatus) +
                          "), after the earlier pages' answers";

// Where a page's reading ended, in the terms of its findings.
struct PageEnd {
  std::string_view span;  // the text ShowQText read for the page
  bool at_end;            // nothing follows it
  bool at_line_end;       // its last character is a line end
  bool rest_is_line_end;  // the character after it is one
  long column;            // column of the response line's '|' in its line
  long rest_column;       // column of the character after it
};

// One walk through the question file: the follower's place, the line it is in,
// and the findings gathered so far, in the groups they are listed in for one
// line: the file's own, each page's, each line's, and the end's.
struct Walk {
  Survey& s;
  // The question file opened a second time and read alongside the program's
  // stream, never ahead of it, in the same text mode.
  dos::FILE* file = nullptr;
  long page_start = 0;                      // where the program's stream began the page at hand
  Line line;
  long last_line = 1, last_line_start = 0;  // line of the last character given out, and its start
  long kept_through = LONG_MAX;             // findings about lines up to this one are kept
  int first_stop = 0;                       // the first page no run gets past, 0 for none yet
  // The findings listed and not yet handed on, with the group each belongs to:
  // the file's own, each page's, each line's, the end's, listed in that order
  // within one line.
  enum Group { own, pages, lines, end };
  std::vector<std::pair<Group, Finding>> pending;

  explicit Walk(Survey& survey) : s(survey) {}

  void Note(Group group, bool keep, Finding f) {
    if (keep) pending.emplace_back(group, std::move(f));
    else ++(f.error ? s.errors_unlisted : s.warnings_unlisted);
  }
  // Hands on, in order, the findings about lines before `line`: nothing read
  // later can add one there. Only the findings of the lines at hand are held.
  void HandOn(long line) {
    std::stable_sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
      return a.second.line != b.second.line ? a.second.line < b.second.line : a.first < b.first;
    });
    size_t n = 0;
    for (; n < pending.size() && pending[n].second.line < line; ++n) {
      Finding& f = pending[n].second;
      ++(f.error ? s.errors_listed : s.warnings_listed);
      if (s.found) s.found(f);
      else s.findings.push_back(std::move(f));
    }
    pending.erase(pending.begin(), pending.begin() + long(n));
  }
  void LineFindings(bool ended);
  void PageFindings(const Page& p, const PageEnd& e, bool keep);
  // The follower moved on to `target` characters, collecting what it passes in `span`.
  void Follow(long target, std::string* span) {
    while (dos::chars_read(file) < target) {
      int c = dos::fgetc(file);
      if (c == EOF) return;
      if (span) *span += char(c);
      last_line = line.number, last_line_start = line.start;
      if (c != '\n') {
        line.Add(static_cast<unsigned char>(c));
        continue;
      }
      LineFindings(true);
      long number = line.number + 1;
      line = Line();
      line.number = number, line.start = dos::chars_read(file), line.raw_start = dos::bytes_read(file);
    }
  }
  bool Keeps(int number) const {
    return size_t(s.pages_listed) < s.list_limit && (first_stop == 0 || number - first_stop <= kPagesAfterEnd);
  }
  void ReadPage(int16_t kind, const std::function<void(const Page&)>& drawn);
  void Finish();
};

// What the screen shows of a line otherwise than written: a line cut into rows,
// UTF-8 sequences, zero bytes.
void Walk::LineFindings(bool ended) {
  line.Scan(true);
  bool keep = line.number <= kept_through;
  long n = line.length;
  if (!line.cut && n >= kPiece && (n > kPiece || ended)) {
    long rows = n / kPiece + (ended ? 1 : (n % kPiece != 0));
    // An editor counts a UTF-8 letter as one character; the screen draws each of its bytes.
    long characters = n - line.sequence_bytes + long(line.sequences);
    std::string m = "line of " + std::to_string(characters) + " characters";
    if (characters != n) m += " (" + std::to_string(n) + " bytes in UTF-8, each drawn as a character of its own)";
    m += " is drawn as " + std::to_string(rows) + " rows of at most 79";
    if (ended && n % kPiece == 0) m += ", the last one empty (its line end is a piece of its own)";
    Note(lines, keep, {line.number, 0, 0, false, m});
  }
  if (line.sequences > 0) {
    std::string bytes;
    for (char c : line.first) bytes += (bytes.empty() ? "" : " ") + Hex(static_cast<unsigned char>(c)).substr(2);
    std::string m = "bytes " + bytes + " look like UTF-8 for '" + line.first +
                    "'; the screen draws each byte as a code-page-437 character: '" + Cp437ToUtf8(line.first) + "'";
    if (line.sequences > 1) m += " (" + std::to_string(line.sequences) + " such sequences on this line)";
    m += "; qsurvey-check " + s.path + " --to-cp437 OUT converts the file";
    Note(lines, keep, {line.number, line.first_at + 1, 0, false, m});
    if (line.missing_at >= 0) {
      size_t n = 0;
      unsigned cp = DecodeUtf8(line.missing, n);
      char u[16];
      std::snprintf(u, sizeof u, "U+%04X", cp);
      std::string ascii = NearestAscii(cp);
      Note(lines, keep, {line.number, line.missing_at + 1, 0, false,
                         "'" + line.missing + "' (" + u + ") has no form in code page 437: the screen can never show it" +
                             (ascii.empty() ? "" : " (--to-cp437 OUT --nearest-ascii writes '" + ascii + "')")});
    }
  }
  if (line.zero >= 0)
    Note(lines, keep, {line.number, line.zero + 1, 0, false,
                       "a zero byte ends the text of its line piece: nothing after it is drawn, and a '|' after it is not seen"});
}

void Walk::PageFindings(const Page& p, const PageEnd& e, bool keep) {
  auto add = [&](long at_line, long column, bool error, std::string m) {
    Note(pages, keep, {at_line, column, p.number, error, std::move(m)});
  };
  if (!p.response) {
    if (p.text_bottom >= kTextAreaLimit) {
      add(p.line, 0, true,
          "page " + std::to_string(p.number) + " has more than 25 rows: its response line does not come within them; " + kEnds);
    } else if (Blank(e.span)) {
      add(p.line, 0, true,
          std::string(e.span.find_first_not_of('\n') == std::string_view::npos ? "blank line" : "trailing blanks") +
              " after the last response line: read as one more page with no response line; " + kEnds);
    } else {
      add(p.line, 0, true,
          "the file ends before page " + std::to_string(p.number) + " has a response line ('|' and a kind character); " + kEnds);
    }
    return;
  }
  if (p.kind == 0) {
    if (pos == kPiece - 1) {
      add(p.end_line, e.column, true,
          "the '|' is the 79th character of a line piece, so the kind character falls into the next piece and "
          "this response line has none; " + kEnds);
      line.cut = true;
    } else {
      add(p.end_line, e.column, true, "the response line ends at its '|': no kind character; " + kEnds);
    }
  } else if (!p.Passable() && !p.Numeric()) {
    std::string shown = p.kind >= 0x21 && p.kind < 0x7F ? "'" + std::string(1, char(p.kind)) + "'"
                                                        : Cp437ToUtf8(std::string(1, char(p.kind))) + " (byte " + Hex(uint8_t(p.kind)) + ")";
    add(p.end_line, e.column, true, "unrecognised kind character " + shown + " (D, A, S or a digit); " + kEnds);
  } else if (p.Numeric() && !p.bound_usable) {
    add(p.end_line, e.column, true,
        "numeric bound " + p.bound_text.substr(0, 20) + (p.bound_text.size() > 20 ? "..." : "") +
            " is unusable (a bound is 1 to 32767): the run stops here with \"" + kBadBoundMessage + "\" (status " +
            std::to_string(kBadPageStatus) + ")");
  }
  if (!e.at_line_end && !e.at_end) {
    if (pos != kPiece - 1 && e.rest_is_line_end)
      add(p.end_line, e.rest_column, false,
          "the response line fills its 79-character piece, so its line end is read as the first row of the "
          "next page, an empty one");
    else if (pos != kPiece - 1)
      add(p.end_line, e.rest_column, true,
          "the response line goes on past the 79-character piece that holds its '|': the rest of the line, from "
          "column " + std::to_string(e.rest_column) + ", is read as the start of the next page");
    line.cut = true;
  }

  // Rows below the bottom of the screens the page may be shown on.
  int rows = int(p.rows.size());
  for (const device::AdapterInfo& a : device::kAdapters) {
    bool chosen = s.adapter_chosen && a.adapter == s.adapter;
    if (a.adapter == Adapter::kNone || (s.adapter_chosen ? !chosen : a.adapter == Adapter::kVga)) continue;
    int max_y = a.height - 1;
    int first_off = -1;
    for (int k = 0; k < rows && first_off < 0; ++k)
      if (THeight + 2 * THeight * k + THeight - 1 > max_y) first_off = k;
    if (first_off < 0) continue;
    int answer = p.text_bottom + (max_y - p.text_bottom) / 2;
    std::string m = std::string(first_off + 1 == rows ? "row " : "rows ") + std::to_string(first_off + 1) +
                    (first_off + 1 == rows ? "" : " to " + std::to_string(rows)) + " of page " +
                    std::to_string(p.number) + " (from y " + std::to_string(THeight + 2 * THeight * first_off) +
                    ") " + (first_off + 1 == rows ? "falls" : "fall") + " off the bottom of a " + a.screen + " screen";
    if (p.Recording() && answer > max_y) m += ", and so does its answer row (y " + std::to_string(answer) + ")";
    add(p.line, 0, chosen, m);
  }
}

// What the page ShowQText has just read was: `kind`, and what it left.
void Walk::ReadPage(int16_t kind, const std::function<void(const Page&)>& drawn) {
  long start = page_start, end = page_start = dos::chars_read(questions);
  Page p;
  p.kind = kind;
  p.number = int(++s.pages_read);
  p.response = pos >= 0;
  p.text_bottom = TextBottom;
  p.linear_top = LinearTop;
  if (p.response && p.Numeric()) {
    p.bound = ReadNumber();
    p.bound_usable = BoundIsUsable() != 0;
    for (const char* d = InputLine + pos + 1; *d >= '0' && *d <= '9'; ++d) p.bound_text += *d;
  }
  bool keep = Keeps(p.number);
  if (keep) kept_through = LONG_MAX;
  Follow(start, nullptr);
  p.line = line.number;
  std::string span;
  Follow(end, &span);
  p.end_line = span.empty() ? p.line : last_line;
  Rows(span, p);
  p.text = FirstText(p.rows);

  // The character after the page, as the loop will peek it.
  int next = dos::fgetc(questions);
  if (next != EOF) dos::ungetc(next, questions);
  // Pieces of a line begin every 79 characters from the line's start, so the
  // '|' is found from the last character read and the start of its line.
  long from_line_start = span.empty() ? 0 : end - 1 - last_line_start;
  PageEnd e{span, next == EOF, !span.empty() && span.back() == '\n', next == '\n',
            p.response ? from_line_start / kPiece * kPiece + pos + 1 : 0, from_line_start + 2};
  PageFindings(p, e, keep);
  if (first_stop == 0 && !p.Passable()) first_stop = p.number;
  if (!keep) return;
  kept_through = p.end_line;
  ++s.pages_listed;
  if (drawn) drawn(p);
  if (s.keep_pages) s.pages.push_back(std::move(p));
  HandOn(line.number);
}

// After the last page: a Ctrl-Z with bytes after it, and the last line if no line end closed it.
void Walk::Finish() {
  dos::fgetc(file);
  long ctrl_z = dos::bytes_read(file) - 1;  // where a Ctrl-Z ended the text, if one did
  if (long rest = dos::bytes_after_ctrl_z(file, kTextLimit); rest >= 0) {
    if (rest > 0)
      Note(own, true, {line.number, ctrl_z - line.raw_start + 1, 0, false,
                     "a Ctrl-Z ends the file here: the " + std::string(rest == kTextLimit ? "more than " : "") +
                         std::to_string(rest) + " bytes after it are never read"});
  }
  if (line.length > 0) LineFindings(false);
}

}  // namespace

void StartScreen(Adapter adapter, const char* tool) {
  if (int result = bringup::headless_screen(std::string("adapter ") + Info(adapter).name + "\n", tool); result != 0) {
    std::fprintf(stderr, "%s: graphics error: %s\n", tool, bgi::grapherrormsg(result));
    std::exit(2);
  }
  TakeScreenMetrics();
}

bool Read(Survey& s, const std::function<void(const Page&)>& drawn, std::string& why) {
  s.opened = false;
  questions = dos::fopen(s.path.c_str(), "r");
  if (!questions) {
    why = std::strerror(errno);
    return false;
  }
  s.opened = true;
  // The follower opens the file again, which gives a pipe's bytes to only one of them.
  struct stat st;
  bool pipe = ::fstat(dos::fileno(questions), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  Walk w(s);
  w.file = pipe ? nullptr : dos::fopen(s.path.c_str(), "r");
  if (!w.file) {
    why = pipe ? "a pipe cannot be read twice; give the file itself" : std::strerror(errno);
    dos::fclose(questions), questions = nullptr;
    return false;
  }
  bool too_large = false;
  ReadPages([&](int16_t kind) {
    w.ReadPage(kind, drawn);
    too_large = dos::chars_read(questions) >= kTextLimit && PageFollows();
    return !too_large;
  });
  int error = dos::error_number(questions) ? dos::error_number(questions) : dos::error_number(w.file);
  dos::fclose(questions);
  questions = nullptr;
  if (too_large)
    w.Note(Walk::end, true, {w.line.number, 0, 0, true,
                     "the file goes on past " + std::to_string(kTextLimit >> 20) +
                         " MiB: too large for a question file, or one that never ends; nothing after this is read"});
  else if (!error)
    w.Finish(), error = dos::error_number(w.file);
  dos::fclose(w.file);
  if (error) {
    why = std::strerror(error);
    return false;
  }
  w.HandOn(LONG_MAX);
  return true;
}

bool ReadOrReport(Survey& s, const std::function<void(const Page&)>& drawn, const char* tool) {
  std::string why;
  if (Read(s, drawn, why)) return true;
  if (!s.opened)
    std::fprintf(stderr, "%s: %s: cannot open the question file: %s\n", tool, s.path.c_str(), why.c_str());
  else
    std::fprintf(stderr, "%s: cannot read question file %s: %s\n", tool, s.path.c_str(), why.c_str());
  return false;
}

void ReportFindings(const Survey& s) {
  for (const Finding& f : s.findings) std::fprintf(stderr, "%s\n", Describe(s, f).c_str());
  ReportUnlisted(s);
}

void ReportUnlisted(const Survey& s) {
  if (long more = s.errors_unlisted + s.warnings_unlisted; more > 0)
    std::fprintf(stderr, "%s: %ld more problem%s not shown, about the pages after the first %ld\n", s.path.c_str(), more,
                 more == 1 ? "" : "s", s.pages_listed);
}

int Usage(const Tool& tool, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n%s", tool.name, why.c_str(), tool.usage);
  return 2;
}

bool CommonOption(const Tool& tool, int argc, char** argv, int& i, Survey& s, int& status) {
  std::string a = argv[i];
  status = -1;
  if (a == "--help" || a == "-h") {
    std::printf(tool.help, kPagesKept, kPagesAfterEnd, kTextLimit >> 20);
    std::fputs(tool.usage, stdout);
    status = FinishOutput(tool.name) ? 0 : 2;
  } else if (a == "--version") {
    std::printf("%s %s\n", tool.name, tool.version);
    status = FinishOutput(tool.name) ? 0 : 2;
  } else if (a == "--adapter" || a.rfind("--adapter=", 0) == 0) {
    std::string v = a == "--adapter" ? (i + 1 < argc ? argv[++i] : "") : a.substr(10);
    if (!device::ParseAdapter(v.c_str(), s.adapter) || s.adapter == Adapter::kNone)
      status = Usage(tool, "--adapter takes vga, ega or cga, not '" + v + "'");
    s.adapter_chosen = true;
  } else {
    return false;
  }
  return true;
}

bool FinishOutput(const char* tool) {
  int error = std::fflush(stdout) != 0 ? errno : std::ferror(stdout) ? EIO : 0;
  if (error == 0) return true;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", tool, std::strerror(error));
  return false;
}

std::string KindName(const Page& p) {
  switch (p.kind) {
    case kDisplayKind: return "display";
    case kAgreementKind: return "agree";
    case kSatisfactionKind: return "satisfied";
    case 0: return p.response ? "no kind" : "no response line";
  }
  if (p.Numeric()) return p.bound_usable ? "number 1.." + std::to_string(p.bound) : "number, unusable bound";
  return "unrecognised";
}

std::string KindLabel(const Page& p) {
  if (p.kind == 0) return "none";
  if (p.kind > 0x20 && p.kind < 0x7F) return std::string(1, char(p.kind));
  return Hex(uint8_t(p.kind));
}

std::string Describe(const Survey& s, const Finding& f) {
  std::string d = s.path + ":" + std::to_string(f.line);
  if (f.column > 0) d += ":" + std::to_string(f.column);
  return d + (f.error ? ": error: " : ": warning: ") + f.message;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  EachCharacter(bytes, false, [&](unsigned cp) { PutUtf8(out, cp); });
  return out;
}

namespace {

std::string JsonOf(std::string_view bytes, bool utf8) {
  std::string out = "\"";
  EachCharacter(bytes, utf8, [&](unsigned cp) {
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04X", cp);
          out += u;
        } else {
          PutUtf8(out, cp);
        }
    }
  });
  return out + "\"";
}

std::string HtmlOf(std::string_view bytes, bool utf8) {
  std::string out;
  EachCharacter(bytes, utf8, [&](unsigned cp) {
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: PutUtf8(out, cp);
    }
  });
  return out;
}

}  // namespace

std::string TextUtf8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    DecodeUtf8(bytes.substr(i), n);
    if ((c >= 0x80 && n == 1) || c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return out;
}

long FirstUtf8Line(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  long line = 1, found = 0;
  std::string carry;
  char buffer[65536];
  long total = 0;
  for (size_t n; found == 0 && total < kTextLimit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    total += long(n);
    std::string text = carry + std::string(buffer, n);
    size_t keep = 0;  // a sequence cut by the buffer's end waits for the next
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n') ++line;
      if (c < 0xC2) continue;
      size_t want = Utf8Length(c);
      if (want == 0) continue;
      if (i + want > text.size()) {
        keep = text.size() - i;
        break;
      }
      size_t length = 1;
      if (DecodeUtf8(std::string_view(text).substr(i), length) != 0xFFFD || length > 1) {
        found = line;
        break;
      }
    }
    carry = text.substr(text.size() - keep);
  }
  std::fclose(f);
  return found;
}

std::string NearestAscii(unsigned cp) {
  // Latin-1's and Latin Extended-A's letters, by the letter they are made from.
  static const char* const kLatin1[64] = {
      "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
      "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "TH", "ss",
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
      "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y"};
  static const char kExtendedA[] =
      "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi"  // U+0100..U+0131
      "??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";  // U+0132..U+017F
  if (cp >= 0xC0 && cp <= 0xFF) return kLatin1[cp - 0xC0];
  if (cp >= 0x100 && cp <= 0x17F) {
    switch (cp) {
      case 0x132: return "IJ";
      case 0x133: return "ij";
      case 0x152: return "OE";
      case 0x153: return "oe";
    }
    return std::string(1, kExtendedA[cp - 0x100]);
  }
  switch (cp) {
    case 0xA0: case 0x2002: case 0x2003: case 0x2009: case 0x202F: return " ";
    case 0xA9: return "(c)";
    case 0xAE: return "(R)";
    case 0xB4: case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: return "\"";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return "-";
    case 0x2022: return "*";
    case 0x2026: return "...";
    case 0x2039: return "<";
    case 0x203A: return ">";
    case 0x20AC: return "EUR";
    case 0x2122: return "TM";
  }
  return "";
}

std::string Json(std::string_view bytes) { return JsonOf(bytes, false); }
std::string JsonUtf8(std::string_view text) { return JsonOf(text, true); }
std::string Html(std::string_view bytes) { return HtmlOf(bytes, false); }
std::string HtmlUtf8(std::string_view text) { return HtmlOf(text, true); }

std::string Csv(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string q = "\"";
  for (char c : field) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

bool SameFile(const struct stat& output, const std::string& path) {
  struct stat in;
  return !path.empty() && ::stat(path.c_str(), &in) == 0 && in.st_dev == output.st_dev && in.st_ino == output.st_ino;
}

bool FilesInFolder(const std::string& folder, const char* ending, std::vector<std::string>& paths, std::string& why) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return why = std::strerror(errno), false;
  const size_t tail = std::strlen(ending);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > tail && n[0] != '.' && n.compare(n.size() - tail, tail, ending) == 0) names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  paths.reserve(paths.size() + names.size());
  for (const std::string& n : names) paths.push_back(prefix + n);
  return true;
}

bool ReadFileList(const std::string& list, std::vector<std::string>& paths, std::string& why) {
  std::ifstream file;
  if (list != "-") {
    file.open(list, std::ios::binary);
    if (!file) return why = std::strerror(errno), false;
  }
  std::istream& in = list == "-" ? std::cin : file;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
  }
  if (in.bad()) return why = "cannot be read", false;
  return true;
}

}  // namespace tools
