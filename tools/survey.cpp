// The tools stand where the program's main stands: they set the globals that
// start-up sets, bring up graphics on the headless screen and walk the question
// file with the program's loop, peeking one character and handing each page to
// ShowQText. What ShowQText returns and leaves in InputLine, pos and TextBottom
// is the page; the file is read a second time, byte by byte, only to tell lines
// and columns and to find bytes the screen shows otherwise than a text editor.
#include "tools/survey.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/codepage.h"
#include "platform/bringup.h"
#include "platform/graphics.h"
#include "run/qsurvey.h"

namespace tools {

namespace {

constexpr int kPiece = 79;           // characters in a full line piece
constexpr int kTextAreaLimit = 400;  // rows are drawn only above this y
constexpr char kCtrlZ = 26;

// The first entry is also what Info falls back to. The last number of each entry is the screen's
// lowest row, one less than its height.
const AdapterInfo kAdapters[] = {
    {Adapter::kVga, "vga", "640x480 VGA", 479},
    {Adapter::kEga, "ega", "640x350 EGA", 349},
    {Adapter::kCga, "cga", "640x200 CGA", 199},
};


// Writes one to three bytes, so `cp` must stay below 0x10000. For example 0xE9 becomes C3 A9: 0xC0
// | 3, then 0x80 | 0x29.
void PutUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Tabs and line ends stay themselves in a listing; every other byte shows as on the screen.
unsigned CodePoint(unsigned char c) {
  if (c == '\t' || c == '\n') return c;
  return codepage::kUnicode[c];
}

// Two digits even for small values, as 0x0A. LineFindings drops the first two characters to list
// bare byte values.
std::string Hex(unsigned char c) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", c);
  return s;
}

// The length of a UTF-8 multi-byte sequence starting at `at`, or 0.
size_t Utf8Length(std::string_view line, size_t at) {
  auto b = static_cast<unsigned char>(line[at]);
  // C0, C1 and anything above F4 never start a valid sequence, so they give 0, as do plain ASCII
  // and a stray continuation byte.
  size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  // A sequence cut short by the end of the line is not counted, and the loop below never reads
  // past it.
  if (n == 0 || at + n > line.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(line[at + i]) & 0xC0) != 0x80) return 0;
  return n;
}

// An empty span is blank. A zero byte is not.
bool Blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n') return false;
  return true;
}

// Line numbers of offsets into the text as the stream delivers it, asked for in
// increasing order.
struct LineCursor {
  const std::string& text;
  size_t offset = 0;
  long line = 1;
  // Counts the line ends before `target`, so a '\n' belongs to the line it ends. The offset never
  // moves back: a smaller target than the last one just gives the current line again.
  long At(size_t target) {
    for (; offset < target && offset < text.size(); ++offset)
      if (text[offset] == '\n') ++line;
    return line;
  }
};

// Column 0 means the finding concerns the whole line, and Describe then leaves the column out.
// Page 0 marks a finding that belongs to no page.
void Add(Survey& s, long line, long column, int page, bool error, std::string message) {
  s.findings.push_back({line, column, page, error, std::move(message)});
}

// What the screen shows of each line otherwise than written: lines cut into rows,
// UTF-8 sequences, zero bytes. `cut_lines` are lines the page findings explain.
void LineFindings(Survey& s, const std::string& text, const std::vector<long>& cut_lines) {
  long line = 1;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    bool ended = lf != std::string::npos;
    std::string_view l(text.data() + start, (ended ? lf : text.size()) - start);
    bool cut = false;
    for (long c : cut_lines) cut = cut || c == line;
    // `l` excludes its line end. 79 characters with a line end make two pieces, the second holding
    // only the '\n'; the same 79 at the end of the file make one and are not reported.
    if (!cut && l.size() >= size_t(kPiece) && (l.size() > size_t(kPiece) || ended)) {
      // With a line end, 100 characters give 1 + 1 = 2 rows and 158 give 2 + 1 = 3, the last one
      // empty. Without one, a row is added only for a remainder.
      size_t rows = l.size() / kPiece + (ended ? 1 : (l.size() % kPiece != 0));
      std::string m = "line of " + std::to_string(l.size()) + " characters is drawn as " +
                      std::to_string(rows) + " rows of at most 79";
      if (ended && l.size() % kPiece == 0) m += ", the last one empty (its line end is a piece of its own)";
      Add(s, line, 0, 0, false, m);
    }
    // One finding covers the line: the first sequence is quoted and the others are only counted.
    size_t sequences = 0, first = 0, first_length = 0;
    for (size_t i = 0; i < l.size(); ++i) {
      size_t n = Utf8Length(l, i);
      if (n == 0) continue;
      if (sequences++ == 0) first = i, first_length = n;
      // Together with the loop's own step this moves just past the sequence.
      i += n - 1;
    }
    if (sequences > 0) {
      std::string_view seq = l.substr(first, first_length);
      std::string bytes;
      for (char c : seq) bytes += (bytes.empty() ? "" : " ") + Hex(static_cast<unsigned char>(c)).substr(2);
      // The sequence goes into the message twice: unchanged, so that a UTF-8 terminal shows the
      // character meant, and converted byte by byte to what the screen draws. C3 A9 thus reads as
      // 'é' and then as '├⌐'.
      std::string m = "bytes " + bytes + " look like UTF-8 for '" + std::string(seq) +
                      "'; the screen draws each byte as a code-page-437 character: '" + Cp437ToUtf8(seq) + "'";
      if (sequences > 1) m += " (" + std::to_string(sequences) + " such sequences on this line)";
      Add(s, line, long(first) + 1, 0, false, m);
    }
    size_t zero = l.find('\0');
    if (zero != std::string_view::npos)
      Add(s, line, long(zero) + 1, 0, false,
          "a zero byte ends the text of its line piece: nothing after it is drawn, and a '|' after it is not seen");
    // A last line without a line end stops here. A text that ends in '\n' stops at the loop's
    // condition instead, so no empty line is counted after it.
    if (!ended) break;
    start = lf + 1;
    ++line;
  }
}

// The page's first row that is not blank, as written.
std::string FirstText(std::string_view span) {
  while (!span.empty()) {
    size_t lf = span.find('\n');
    std::string_view l = span.substr(0, lf);
    // When the character is not found, `find` gives npos and `substr` keeps the whole line, so
    // these cuts need no test. "  Name: |D" comes out as "Name:".
    l = l.substr(0, l.find('\0'));
    l = l.substr(0, l.find('|'));
    l = l.substr(0, kPiece);
    size_t a = l.find_first_not_of(" \t"), b = l.find_last_not_of(" \t");
    if (a != std::string_view::npos) return std::string(l.substr(a, b - a + 1));
    if (lf == std::string_view::npos) break;
    span.remove_prefix(lf + 1);
  }
  return "";
}

const char* const kEnds = "the run ends here on the unrecognised-kind screen (status 200), after the earlier pages' answers";

// Reads the globals `pos` and `THeight` besides its arguments, so it must run before the next
// ShowQText replaces the state of page `p`. Each line whose cut is explained here goes into
// `cut_lines`, which keeps LineFindings from reporting that cut again.
void PageFindings(Survey& s, const Page& p, std::string_view span, bool at_end, bool at_line_end,
                  long column, long rest_column, bool rest_is_line_end, std::vector<long>& cut_lines) {
  if (!p.response) {
    // Tested before Blank, so blank lines that run down to the limit are reported as a page too
    // long and not as trailing blanks.
    if (p.text_bottom >= kTextAreaLimit) {
      Add(s, p.line, 0, p.number, true,
          "page " + std::to_string(p.number) + " has more than 25 rows: its response line does not come within them; " + kEnds);
    } else if (Blank(span)) {
      Add(s, p.line, 0, p.number, true,
          std::string(span.find_first_not_of('\n') == std::string_view::npos ? "blank line" : "trailing blanks") +
              " after the last response line: read as one more page with no response line; " + kEnds);
    } else {
      Add(s, p.line, 0, p.number, true,
          "the file ends before page " + std::to_string(p.number) + " has a response line ('|' and a kind character); " + kEnds);
    }
    // Without a response line `pos` is negative and there is no kind, so none of the checks below
    // apply.
    return;
  }
  if (p.kind == 0) {
    // `pos` counts from 0, so 78 is the 79th and last character of a full piece.
    if (pos == kPiece - 1) {
      Add(s, p.end_line, column, p.number, true,
          "the '|' is the 79th character of a line piece, so the kind character falls into the next piece and "
          "this response line has none; " + std::string(kEnds));
      cut_lines.push_back(p.end_line);
    } else {
      Add(s, p.end_line, column, p.number, true,
          "the response line ends at its '|': no kind character; " + std::string(kEnds));
    }
  } else if (!p.Passable() && !(p.kind >= '0' && p.kind <= '9')) {
    // A space or a control character would be invisible between quotes, so its byte value is given
    // too.
    std::string shown = p.kind >= 0x21 && p.kind < 0x7F ? "'" + std::string(1, char(p.kind)) + "'"
                                                        : Cp437ToUtf8(std::string(1, char(p.kind))) + " (byte " + Hex(uint8_t(p.kind)) + ")";
    Add(s, p.end_line, column, p.number, true,
        "unrecognised kind character " + shown + " (D, A, S or a digit); " + kEnds);
  } else if (p.kind >= '0' && p.kind <= '9' && !p.bound_usable) {
    // Quotes the digits as they stand in the file, at most 20 of them, rather than the number read
    // from them.
    Add(s, p.end_line, column, p.number, true,
        "numeric bound " + p.bound_text.substr(0, 20) + (p.bound_text.size() > 20 ? "..." : "") +
            " is unusable (a bound is 1 to 32767): the run stops here with \"Invalid number range in question file.\" (status 200)");
  }
  // The page stopped in the middle of a line, because its last piece was full. If only the line
  // end is left, the next page merely gains an empty row, a warning; if text is left, that text
  // becomes part of the next page, an error. A '|' in the last place was already reported above.
  if (!at_line_end && !at_end) {
    if (pos != kPiece - 1 && rest_is_line_end)
      Add(s, p.end_line, rest_column, p.number, false,
          "the response line fills its 79-character piece, so its line end is read as the first row of the "
          "next page, an empty one");
    else if (pos != kPiece - 1)
      Add(s, p.end_line, rest_column, p.number, true,
          "the response line goes on past the 79-character piece that holds its '|': the rest of the line, from "
          "column " + std::to_string(rest_column) + ", is read as the start of the next page");
    // The line may already be in the list. That does no harm, since LineFindings only asks whether
    // it is there.
    cut_lines.push_back(p.end_line);
  }

  // Rows below the bottom of the screens the page may be shown on.
  for (const AdapterInfo& a : kAdapters) {
    // With an adapter chosen, only that screen is checked and a lost row is an error. Otherwise
    // EGA and CGA are both checked, and a lost row is a warning.
    bool chosen = s.adapter_chosen && a.adapter == s.adapter;
    if (s.adapter_chosen ? !chosen : a.adapter == Adapter::kVga) continue;
    // Row k starts at THeight * (2k + 1) and is THeight high. With a THeight of 8, row 11 ends at
    // y 191 and row 12 at y 207, so on a CGA screen (last y 199) the message names row 13, from y
    // 200.
    int first_off = -1;
    for (int k = 0; k < p.row_count && first_off < 0; ++k)
      if (THeight + 2 * THeight * k + THeight - 1 > a.max_y) first_off = k;
    if (first_off < 0) continue;
    // Halfway between the text's bottom and the screen's. If the text already ends below the
    // screen, the difference is negative and the result is still below it: 240 + (199 - 240) / 2 =
    // 220.
    int answer = p.text_bottom + (a.max_y - p.text_bottom) / 2;
    std::string m = std::string(first_off + 1 == p.row_count ? "row " : "rows ") + std::to_string(first_off + 1) +
                    (first_off + 1 == p.row_count ? "" : " to " + std::to_string(p.row_count)) + " of page " +
                    std::to_string(p.number) + " (from y " + std::to_string(THeight + 2 * THeight * first_off) +
                    ") " + (first_off + 1 == p.row_count ? "falls" : "fall") + " off the bottom of a " + a.screen + " screen";
    if (p.Recording() && answer > a.max_y) m += ", and so does its answer row (y " + std::to_string(answer) + ")";
    Add(s, p.line, 0, p.number, chosen, m);
  }
}

}  // namespace

// An adapter that is not in the table gets the first entry, so the reference is always valid.
const AdapterInfo& Info(Adapter adapter) {
  for (const AdapterInfo& a : kAdapters)
    if (a.adapter == adapter) return a;
  return kAdapters[0];
}

// The name must match exactly, in lower case. `adapter` is left as it was when nothing matches.
bool ParseAdapter(std::string_view name, Adapter& adapter) {
  for (const AdapterInfo& a : kAdapters)
    if (name == a.name) return adapter = a.adapter, true;
  return false;
}

// Returns only if graphics came up; otherwise it prints the reason and ends the program with
// status 2.
void StartScreen(Adapter adapter, const char* tool) {
  if (int result = bringup::headless_screen(std::string("adapter ") + Info(adapter).name + "\n", tool); result != 0) {
    std::fprintf(stderr, "%s: graphics error: %s\n", tool, bgi::grapherrormsg(result));
    std::exit(2);
  }
  TakeScreenMetrics();
}

// False, with `why` set, means only that the file could not be opened; faults in its content
// become findings and the result is still true. Pages and findings are added to what `s` already
// holds, and page numbers go on from there.
bool Read(Survey& s, const std::function<void(const Page&)>& drawn, std::string& why) {
  questions = dos::fopen(s.path.c_str(), "r");
  if (!questions) {
    why = std::strerror(errno);
    return false;
  }
  std::ifstream in(s.path, std::ios::binary);
  if (!in) {
    why = "cannot read it";
    // The global stream is closed and cleared on this way out too, as at the end of the loop.
    dos::fclose(questions), questions = nullptr;
    return false;
  }
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // The text as the stream delivers it: carriage returns dropped, a Ctrl-Z the end.
  size_t z = raw.find(kCtrlZ);
  std::string text;
  text.reserve(z == std::string::npos ? raw.size() : z);
  for (size_t i = 0; i < raw.size() && i != z; ++i)
    if (raw[i] != '\r') text += raw[i];
  if (z != std::string::npos && z + 1 < raw.size()) {
    long line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < z; ++i)
      if (raw[i] == '\n') ++line, line_start = i + 1;
    Add(s, line, long(z - line_start) + 1, 0, false,
        "a Ctrl-Z ends the file here: the " + std::to_string(raw.size() - z - 1) + " bytes after it are never read");
  }

  LineCursor cursor{text};
  std::vector<long> cut_lines;
  for (;;) {
    // The peek keeps ShowQText from being called at the end of the file, which would add a page
    // that is not there. The character is put back because it is the page's first.
    int c = dos::fgetc(questions);
    if (c == EOF) break;
    dos::ungetc(c, questions);
    size_t start = size_t(dos::chars_read(questions));
    Page p;
    p.kind = ShowQText();
    size_t end = size_t(dos::chars_read(questions));
    p.number = int(s.pages.size()) + 1;
    p.response = pos >= 0;
    p.text_bottom = TextBottom;
    p.linear_top = LinearTop;
    // The response row is counted apart from the rows between TextTop and TextBottom.
    p.row_count = (TextBottom - TextTop) / (2 * THeight) + (p.response ? 1 : 0);
    if (p.response && p.kind >= '0' && p.kind <= '9') {
      // Both calls take no arguments and work from global state, so they must come before the next
      // ShowQText, and in this order.
      p.bound = ReadNumber();
      p.bound_usable = BoundIsUsable() != 0;
      for (const char* d = InputLine + pos + 1; *d >= '0' && *d <= '9'; ++d) p.bound_text += *d;
    }
    // Keeps the span inside the text if the stream's count runs past it.
    if (start > text.size()) start = text.size();
    if (end > text.size()) end = text.size();
    std::string_view span(text.data() + start, end - start);
    p.text = FirstText(span);
    // The pieces fgets gave ShowQText: at most 79 characters, a line end included.
    for (size_t a = 0; a < span.size();) {
      // A piece ends after a line end or after 79 characters, whichever comes first. A line of 100
      // characters gives rows of 79 and 21; one of exactly 79 gives a full row and an empty one.
      size_t lf = span.find('\n', a), e = std::min(lf == std::string_view::npos ? span.size() : lf + 1, a + kPiece);
      p.rows.emplace_back(span.substr(a, e - a - (span[e - 1] == '\n')));
      a = e;
    }
    // The response row keeps only what stands before its '|'. The minimum prevents `resize` from
    // padding a shorter row with zero bytes.
    if (p.response && !p.rows.empty()) p.rows.back().resize(std::min(p.rows.back().size(), size_t(pos)));
    p.line = cursor.At(start);
    // Uses the last character read, not the one after it, so a page that ends in '\n' ends on that
    // line and not on the next.
    p.end_line = end > start ? cursor.At(end - 1) : p.line;
    // The last character read and the start of its line: pieces of a line begin
    // every 79 characters from the line's start, so the '|' is found from these.
    size_t last = end > start ? end - 1 : start;
    // Searching from `last - 1` skips a '\n' that is itself the last character. At 0 the
    // subtraction would wrap round, hence the test.
    size_t before = last == 0 ? std::string::npos : text.rfind('\n', last - 1);
    size_t line_start = before == std::string::npos ? 0 : before + 1;
    bool at_line_end = end > start && text[end - 1] == '\n';
    bool at_end = end >= text.size();
    // Columns count from 1. If the last character is at offset 84 of its line, its piece begins at
    // 79, and a `pos` of 3 gives column 83.
    long column = p.response ? long((last - line_start) / kPiece * kPiece) + pos + 1 : 0;
    long rest_column = long(last - line_start) + 2;
    // `at_end` is tested first so that `text[end]` is read only inside the text.
    PageFindings(s, p, span, at_end, at_line_end, column, rest_column, !at_end && text[end] == '\n', cut_lines);
    s.pages.push_back(p);
    // Called before the next page is drawn. The reference points into `s.pages`, which may move
    // when a later page is added, so the callback must not keep it.
    if (drawn) drawn(s.pages.back());
  }
  dos::fclose(questions);
  questions = nullptr;
  // Runs after the last page, when `cut_lines` is complete. The stable sort then keeps findings on
  // the same line in the order they were added: page findings before line findings.
  LineFindings(s, text, cut_lines);
  std::stable_sort(s.findings.begin(), s.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return true;
}

// Kind 0 has two meanings, told apart by `response`: a '|' with nothing after it, or no response
// line at all.
std::string KindName(const Page& p) {
  switch (p.kind) {
    case 'D': return "display";
    case 'A': return "agree";
    case 'S': return "satisfied";
    case 0: return p.response ? "no kind" : "no response line";
  }
  if (p.kind >= '0' && p.kind <= '9') return p.bound_usable ? "number 1.." + std::to_string(p.bound) : "number, unusable bound";
  return "unrecognised";
}

// Shorter than KindName: the character itself, or its hex value where it would not show, so a
// space gives 0x20.
std::string KindLabel(const Page& p) {
  if (p.kind == 0) return "none";
  if (p.kind > 0x20 && p.kind < 0x7F) return std::string(1, char(p.kind));
  return Hex(uint8_t(p.kind));
}

// Gives path:line:column: error: message, the form compilers use.
std::string Describe(const Survey& s, const Finding& f) {
  std::string d = s.path + ":" + std::to_string(f.line);
  if (f.column > 0) d += ":" + std::to_string(f.column);
  return d + (f.error ? ": error: " : ": warning: ") + f.message;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) PutUtf8(out, CodePoint(static_cast<unsigned char>(c)));
  return out;
}

// Returns the string with its quotes. The bytes are read as code page 437, so the output is valid
// UTF-8 whatever comes in.
std::string Json(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char u[8];
          // Escapes the code point of the character the screen shows for this byte, not the byte's
          // own value. Four hex digits fill the buffer to seven of its eight places, the ending
          // zero included.
          std::snprintf(u, sizeof u, "\\u%04X", CodePoint(c));
          out += u;
        } else {
          PutUtf8(out, CodePoint(c));
        }
    }
  }
  return out + "\"";
}

// Both kinds of quote are escaped, so the result fits in an attribute value as well as in text.
// Tabs and line ends pass through unchanged.
std::string Html(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: PutUtf8(out, CodePoint(static_cast<unsigned char>(ch)));
    }
  }
  return out;
}

}  // namespace tools
