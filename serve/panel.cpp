// A study on a recruitment panel (see panel.h): the link's fields, one run
// per participant, the study's size, the address after the end, the welcome.
// Start with `Panel::Admit`.
#include "serve/panel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace serve {

namespace {

constexpr size_t kLongestValue = 256;  // bytes of one kept field's value

// Kept field names are held to this set, so none can contain a ',', '=', '&', '{' or '}'. The
// comma list, the KEY=VALUE lines and the {FIELD} templates all split on those characters and rely
// on it.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query string's part as its bytes: %XX decoded, '+' a blank. False for a
// '%' not followed by two hexadecimal digits.
bool Decoded(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') c = ' ';
    else if (c == '%') {
      // Both digits must lie inside the text: with "%4" at the end, i + 2 reaches the size and the
      // part is refused.
      if (i + 2 >= text.size() || Hex(text[i + 1]) < 0 || Hex(text[i + 2]) < 0) return false;
      // For "%2F" this gives 2 * 16 + 15 = 47, a '/'. A decoded '%' or '+' is not looked at again,
      // since the loop goes on behind the digits.
      c = char(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    }
    out += c;
  }
  return true;
}

// Printable text: valid UTF-8 (shortest forms, no surrogates), and no control
// character of either set, no DEL and no line or paragraph separator.
bool Printable(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    // How many continuation bytes the lead byte asks for. 0 marks a byte that can't begin a
    // character: a stray continuation byte, 0xc0 and 0xc1 (only overlong forms), and anything
    // above 0xf4.
    size_t more = c >= 0xf0 && c <= 0xf4 ? 3 : c >= 0xe0 && c < 0xf0 ? 2 : c >= 0xc2 && c < 0xe0 ? 1 : 0;
    if (more == 0 || i + more >= n) return false;
    // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for one, two or three more bytes.
    // For the bytes c3 a9, c3 gives 3, and 3 << 6 | 0x29 makes 0xe9.
    unsigned code = c & (0x3f >> more);
    for (size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      code = code << 6 | (p[i + k] & 0x3f);
    }
    // The smallest code that needs this many bytes; a lower one was written longer than necessary,
    // such as e0 80 80 for 0.
    unsigned least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029) return false;
    i += more + 1;
  }
  return true;
}

// O_NOFOLLOW refuses a symbolic link in the file's place. On false, `text` may hold part of the
// file, so callers use it only after true.
bool ReadSmall(int dir, const std::string& name, std::string& text) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    // The size is checked before the new chunk is added, so a file slightly over 65536 bytes may
    // still be read whole; a much larger one is refused.
    if (n < 0 || text.size() > 65536) {
      ::close(fd);
      return false;
    }
    text.append(chunk, size_t(n));
  }
  ::close(fd);
  return true;
}

// The KEY=VALUE lines of a run's .fields or .end file, in order.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line without its end was never finished
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('=');
    // The first '=' splits the line, so a value may hold more of them: "A=b=c" is A with "b=c". A
    // line without a key is skipped.
    if (eq != std::string::npos && eq > 0) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

// A missing key and an empty value look the same to the caller, and the first of several equal
// keys counts.
std::string Value(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& key) {
  for (const auto& [k, v] : lines)
    if (k == key) return v;
  return "";
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// Both kinds of quotes are escaped too, so the result fits inside a quoted attribute as well as
// between tags.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#39;";
    else out += c;
  }
  return out;
}

// ASCII letters only, whatever the locale, and the length never changes: WelcomeFragment uses
// offsets found in the lowered text on the original.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// An attribute's value as the browser reads it: the character references a
// link's address may hold decoded (&amp;, &#N;, &#xH;), else false: a name
// the browser might read as something else is not taken.
bool AttributeText(const std::string& raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    size_t semi = raw.find(';', i);
    if (semi == std::string::npos) return false;
    std::string ref = raw.substr(i + 1, semi - i - 1);
    unsigned long code = 0;
    if (ref == "amp") code = '&';
    else if (ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      std::string digits = ref.substr(hex ? 2 : 1);
      // Six digits at most keep `code` from overflowing: even ffffff fits easily. "&#x26;" has the
      // digits "26", giving 2 * 16 + 6 = 38, an '&'.
      if (digits.empty() || digits.size() > 6) return false;
      for (char d : digits) {
        int v = hex ? Hex(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0) return false;
        code = code * (hex ? 16 : 10) + unsigned(v);
      }
    } else {
      return false;
    }
    if (code < 0x20 || code >= 0x7f) return false;  // an address in plain ASCII, nothing hidden
    out += char(code);
    i = semi;
  }
  return true;
}

// Control characters and blanks are refused before the scheme is compared, because browsers drop
// some of them, such as tabs and line ends, when they read an address. Only three schemes pass, so
// relative addresses fail too. The cast matters where char is signed: without it, bytes from 0x80
// up would count as below 0x20.
bool SafeAddress(const std::string& href) {
  for (char c : href)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '`')
      return false;
  std::string l = Lower(href);
  return l.rfind("https://", 0) == 0 || l.rfind("http://", 0) == 0 || l.rfind("mailto:", 0) == 0;
}

}  // namespace

bool LinkFieldNames(const std::string& text, std::vector<std::string>& names, std::string& why) {
  names.clear();
  // `at` may equal the size, so that "A," and an empty text each yield one last empty name, which
  // is refused. After a proper last name `at` is size + 1 and the loop ends.
  for (size_t at = 0; at <= text.size();) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::string name = text.substr(at, comma - at);
    // The comma expression sets `why` and returns false. Each reason is worded as what was
    // expected, for the caller to put into its own sentence.
    if (name.empty() || name.size() > 64) return why = "a field name of 1 to 64 characters between commas", false;
    for (char c : name)
      if (!NameChar(c)) return why = "field names of letters, digits, '_', '-' and '.', not " + name, false;
    for (const std::string& n : names)
      if (n == name) return why = "the field " + name + " named twice", false;
    names.push_back(name);
    at = comma + 1;
  }
  return true;
}

bool CheckUrlTemplate(const std::string& url, const std::vector<std::string>& fields, std::string& why) {
  std::string l = Lower(url);
  if (l.rfind("https://", 0) != 0 && l.rfind("http://", 0) != 0)
    return why = "an address beginning with https:// or http://, not " + url, false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\')
      return why = "an address without blanks, quotes, '<', '>' or control characters", false;
  for (size_t at = 0; (at = url.find_first_of("{}", at)) != std::string::npos;) {
    size_t close = url.find('}', at);
    // Here url[at] is the first brace of either kind: a '}' has no opening one before it, and a
    // '{' without a '}' after it never closes. "{}" gets past this but fails below, as no field
    // has an empty name.
    if (url[at] == '}' || close == std::string::npos)
      return why = "braces only around a field's name, as {PROLIFIC_PID}", false;
    std::string name = url.substr(at + 1, close - at - 1);
    bool kept = false;
    for (const std::string& f : fields) kept = kept || f == name;
    if (!kept) return why = "{" + name + "} is not one of --link-fields", false;
    at = close + 1;
  }
  return true;
}

std::string FillUrl(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (size_t at = 0; at < url.size();) {
    size_t open = url.find('{', at);
    // Without a '{' there is no `close` either, so one test below covers both cases and the rest
    // is copied as it stands.
    size_t close = open == std::string::npos ? open : url.find('}', open);
    if (close == std::string::npos) {
      out += url.substr(at);
      break;
    }
    out += url.substr(at, open - at);
    // Values go straight to `out` and are not searched for braces: a value "{B}" comes out as
    // %7BB%7D, not as field B.
    std::string value = Value(fields, url.substr(open + 1, close - open - 1));
    // Unsigned, so that a byte from 0x80 up prints as exactly two digits: the bytes c3 a9 become
    // %C3%A9, and a blank %20.
    for (unsigned char c : value) {
      if (NameChar(char(c)) || c == '~') out += char(c);  // the unreserved characters, as they are
      else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    at = close + 1;
  }
  return out;
}

std::string WelcomeFragment(const std::string& text, bool html) {
  if (!html) {
    // Paragraphs at blank lines, lines kept.
    std::string out = "<p>";
    std::string t;
    for (char c : text)
      if (c != '\r') t += c;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    for (size_t i = 0; i < t.size(); ++i) {
      // The inner loop skips the whole series of line ends, so three in a row still make a single
      // paragraph break. Carriage returns went above, so CRLF text splits the same way.
      if (t[i] == '\n' && i + 1 < t.size() && t[i + 1] == '\n') {
        while (i + 1 < t.size() && t[i + 1] == '\n') ++i;
        out += "</p><p>";
      } else if (t[i] == '\n') {
        out += "<br>";
      } else {
        out += Escaped(std::string(1, t[i]));
      }
    }
    return out + "</p>";
  }
  static const char* const kKept[] = {"p",  "br", "b",  "strong", "i",  "em",  "u",    "small", "h1",
                                      "h2", "h3", "h4", "ul",     "ol", "li",  "span", "div",   "hr",
                                      "blockquote", "a"};
  // For these the content goes as well as the tag: it is code, or text the browser reads by other
  // rules than ordinary elements. For any other tag not in kKept only the tag itself is dropped.
  static const char* const kDroppedWhole[] = {"script", "style",  "iframe", "object", "embed", "template", "noscript",
                                              "textarea", "title", "svg", "math", "select", "xmp", "noembed",
                                              "noframes", "plaintext"};
  auto in = [](const char* const* list, size_t n, const std::string& name) {
    for (size_t i = 0; i < n; ++i)
      if (name == list[i]) return true;
    return false;
  };
  std::string out;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '&') {
      // A character reference stays as it is; a bare '&' is escaped.
      size_t j = i + 1;
      if (j < n && text[j] == '#') {
        ++j;
        if (j < n && (text[j] == 'x' || text[j] == 'X')) ++j;
      }
      size_t start = j;
      while (j < n && j - start < 32 && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
      // Needs at least one letter or digit and a ';' right behind them: "&copy;" is copied, while
      // the '&' in "AT&T" is escaped. Whether the name exists is not checked.
      if (j > start && j < n && text[j] == ';') {
        out.append(text, i, j + 1 - i);
        i = j + 1;
      } else {
        out += "&amp;", ++i;
      }
      continue;
    }
    if (c == '>') {
      out += "&gt;", ++i;
      continue;
    }
    if (c != '<') {
      out += c, ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {  // a comment: dropped
      size_t end = text.find("-->", i + 4);
      // A comment that never closes takes the rest of the text with it.
      i = end == std::string::npos ? n : end + 3;
      continue;
    }
    bool closing = i + 1 < n && text[i + 1] == '/';
    size_t j = i + (closing ? 2 : 1);
    // A '<' not followed by a letter is text, as in "a < b". "<!" and "<?" go on as tags with an
    // empty name, which the name check further down drops.
    if (j >= n || !(std::isalpha(static_cast<unsigned char>(text[j])) || (!closing && (text[j] == '!' || text[j] == '?')))) {
      out += "&lt;", ++i;
      continue;
    }
    size_t name_start = j;
    while (j < n && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
    std::string name = Lower(text.substr(name_start, j - name_start));
    // The attributes, up to the tag's end; quoted values may hold '>'.
    std::string href;
    bool has_href = false;
    while (j < n && text[j] != '>') {
      if (std::isspace(static_cast<unsigned char>(text[j])) || text[j] == '/') {
        ++j;
        continue;
      }
      size_t a = j;
      while (j < n && text[j] != '=' && text[j] != '>' && !std::isspace(static_cast<unsigned char>(text[j])) &&
             text[j] != '/')
        ++j;
      std::string attribute = Lower(text.substr(a, j - a));
      if (a == j) ++j;  // a stray character
      while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
      std::string value;
      if (j < n && text[j] == '=') {
        ++j;
        while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j < n && (text[j] == '"' || text[j] == '\'')) {
          char q = text[j++];
          size_t end = text.find(q, j);
          // An unclosed quote runs to the end of the text, so the tag swallows everything after
          // it.
          if (end == std::string::npos) end = n;
          value = text.substr(j, end - j);
          j = end < n ? end + 1 : n;
        } else {
          size_t v = j;
          while (j < n && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '>') ++j;
          value = text.substr(v, j - v);
        }
      }
      if (attribute == "href") has_href = true, href = value;
    }
    i = j < n ? j + 1 : n;
    if (!closing && in(kDroppedWhole, std::size(kDroppedWhole), name)) {
      // Dropped with all it holds, to its end tag (or the end of the text).
      std::string lower = Lower(text.substr(i));
      // Lower keeps the length, so `end` counts from `i` in `text` too.
      size_t end = lower.find("</" + name);
      if (end == std::string::npos) {
        i = n;
      } else {
        size_t gt = text.find('>', i + end);
        i = gt == std::string::npos ? n : gt + 1;
      }
      continue;
    }
    if (name.empty() || !in(kKept, std::size(kKept), name)) continue;  // the tag goes, what it holds stays
    if (closing) {
      if (name != "br" && name != "hr") out += "</" + name + ">";
      continue;
    }
    // The tag is built anew from its name alone; nothing the operator wrote inside it is copied,
    // except an address that passes below.
    out += "<" + name;
    std::string address;
    // The address is decoded, checked, then escaped again, so the check sees what the browser will
    // use. If it fails, the link stays as a plain "a" element without an address. A bare '&' in
    // the address also fails, since AttributeText wants "&amp;".
    if (name == "a" && has_href && AttributeText(href, address) && SafeAddress(address))
      out += " href=\"" + Escaped(address) + "\" target=\"_blank\" rel=\"noopener noreferrer\"";
    out += ">";
  }
  return out;
}

// The descriptor is borrowed: nothing in the class closes it, and FieldsOf and Open(name) use it
// later, so it must stay open as long as the panel is used.
Panel::Panel(int datadir, PanelOptions options) : datadir_(datadir), options_(std::move(options)) {}

bool Panel::Open(std::string& why) {
  // A copy, because closedir closes the descriptor it was given and `datadir_` must survive. The
  // copy shares its read position with the original, hence the rewind before reading.
  int folder = ::dup(datadir_);
  DIR* dir = folder < 0 ? nullptr : ::fdopendir(folder);
  if (!dir) {
    if (folder >= 0) ::close(folder);
    return why = std::string("cannot list it: ") + std::strerror(errno), false;
  }
  ::rewinddir(dir);
  std::vector<std::string> runs, fields;
  std::map<std::string, std::string> ends;  // run: how it ended
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name[0] == '.') continue;
    if (EndsWith(name, ".txt")) runs.push_back(name.substr(0, name.size() - 4));
    else if (EndsWith(name, ".fields")) fields.push_back(name.substr(0, name.size() - 7));
    else if (EndsWith(name, ".end")) {
      std::string text;
      std::string run = name.substr(0, name.size() - 4);
      // An end file that can't be read, or has no `ended` line, leaves "", which counts below as
      // ended early, not as still open.
      ends[run] = ReadSmall(datadir_, name, text) ? Value(Lines(text), "ended") : "";
    }
  }
  ::closedir(dir);
  std::lock_guard<std::mutex> hold(lock_);
  // The counts are added to, not set, so this must run only once per panel. Each .txt file counts
  // once; an .end file without one counts nowhere.
  for (const std::string& run : runs) {
    auto end = ends.find(run);
    if (end == ends.end()) ++unended_;
    else if (end->second == "complete") ++complete_;
    else ++early_;
  }
  if (!options_.once_per.empty()) {
    for (const std::string& run : fields) {
      std::string value = Value(FieldsOf(run), options_.once_per);
      if (value.empty()) continue;
      Taken& t = once_[value];
      t.name = run;
      // Several runs may share a value. Once one of them has ended, the value stays ended,
      // whichever order the folder lists them in.
      t.ended = t.ended || ends.count(run) > 0;
    }
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> Panel::FieldsOf(const std::string& name) const {
  std::string text;
  if (!ReadSmall(datadir_, name + ".fields", text)) return {};
  return Lines(text);
}

// Runs removes .runs/NAME when a run ends and when it forgets an idle one, so the file's presence
// is the sign that the run can still go on.
bool Panel::Open(const std::string& name) const {
  return ::faccessat(datadir_, (".runs/" + name).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

// Parses and checks the link without the lock, then decides on size and participant under it.
// After a 200 the caller must call Started or NotStarted: until then a held once-per value answers
// 409 to everyone else.
Reply Panel::Admit(const std::string& query, Admission& admitted) {
  admitted = {};
  // The kept fields, in the order of --link-fields; the rest of the link is not looked at.
  std::vector<std::string> values(options_.link_fields.size());
  std::vector<bool> given(options_.link_fields.size());
  for (size_t at = 0; at <= query.size() && !options_.link_fields.empty();) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    std::string part = query.substr(at, amp - at);
    at = amp + 1;
    size_t eq = part.find('=');
    std::string key, value;
    // With no '=' in the part, `eq` is npos and the whole part is the key. A key that can't be
    // decoded is skipped like an unknown one, not refused.
    if (!Decoded(part.substr(0, eq), key)) continue;
    size_t k = 0;
    while (k < options_.link_fields.size() && options_.link_fields[k] != key) ++k;
    if (k == options_.link_fields.size()) continue;
    // Taking either of two values would be a guess about who the participant is, so the start is
    // refused, even if both are equal.
    if (given[k]) return {400, "The study link gives " + key + " twice; open the link exactly as you were given it."};
    if (!Decoded(eq == std::string::npos ? "" : part.substr(eq + 1), value))
      return {400, "The study link's " + key + " is not well-formed; open the link exactly as you were given it."};
    if (value.size() > kLongestValue)
      return {400, "The study link's " + key + " is longer than " + std::to_string(kLongestValue) + " bytes."};
    if (!Printable(value))
      return {400, "The study link's " + key + " holds characters that are not printable text."};
    given[k] = true;
    values[k] = value;
  }
  // Written in the order of link_fields, whatever the link's order. The lines can be split again
  // because Printable allows no line end in a value and a name holds no '='. A field given empty
  // is kept as "KEY=".
  for (size_t k = 0; k < values.size(); ++k)
    if (given[k]) admitted.fields += options_.link_fields[k] + "=" + values[k] + "\n";
  // One hold covers both the look at `once_` and the reservation below, so two tabs opened at once
  // can't both get through with the same value.
  std::lock_guard<std::mutex> hold(lock_);
  // Only complete runs count here, not open ones: with a limit of 100 and 99 complete, further
  // starts are admitted, and the total can pass 100 when they finish.
  if (options_.max_complete > 0 && complete_ >= options_.max_complete)
    return {403, "This study is full: it has all the participants it needs. Thank you for your interest."};
  if (options_.once_per.empty()) return {200, ""};
  // The loop has no other stop: once_per must be one of link_fields.
  size_t k = 0;
  while (options_.link_fields[k] != options_.once_per) ++k;
  if (!given[k] || values[k].empty())
    return {400, "The study link is incomplete: it lacks " + options_.once_per +
                     ". Open the study from the panel's own link."};
  auto it = once_.find(values[k]);
  if (it != once_.end()) {
    const Taken& t = it->second;
    // An empty name is a start still under way. A run that has not ended but lost its token was
    // left idle too long; it can't go on, yet it counts as having taken part.
    if (!t.ended && (t.name.empty() || Open(t.name)))
      return {409, "This study is already open in another tab or window. Go on there, or close it and wait a moment."};
    return {403, "You have already taken part in this study. Thank you."};
  }
  // Reserves the value with an empty name; Started fills the name in, NotStarted erases the entry.
  once_[values[k]] = Taken{};
  admitted.once = values[k];
  return {200, ""};
}

void Panel::Started(const std::string& name, const Admission& admitted) {
  std::lock_guard<std::mutex> hold(lock_);
  ++unended_;
  if (!admitted.once.empty()) once_[admitted.once].name = name;
}

void Panel::NotStarted(const Admission& admitted) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!admitted.once.empty()) once_.erase(admitted.once);
}

void Panel::NeverStarted(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  // The count is unsigned, so going below 0 would wrap to a huge number.
  if (unended_ > 0) --unended_;
  for (auto it = once_.begin(); it != once_.end();) {
    // Only the run's name is known here, so all values are searched. An ended entry stays, since
    // that participant has taken part.
    if (it->second.name == name && !it->second.ended) it = once_.erase(it);
    else ++it;
  }
}

std::string Panel::Ended(const std::string& name, const std::string& ended, bool first) {
  // The file is read before the lock is taken, so a slow disk doesn't hold up other starts.
  std::vector<std::pair<std::string, std::string>> fields = FieldsOf(name);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A retried end must not count twice. Marking the value as taken below can be repeated without
    // harm, so it is done on each call.
    if (first) {
      if (unended_ > 0) --unended_;
      ++(ended == "complete" ? complete_ : early_);
    }
    if (!options_.once_per.empty()) {
      std::string value = Value(fields, options_.once_per);
      if (!value.empty()) once_[value] = Taken{name, true};
    }
  }
  // The "" makes the whole expression a temporary string, which the reference keeps alive to the
  // end of the function. Any other ending, such as "early" or "failed", gives no address.
  const std::string& url = ended == "complete" ? options_.done_url : ended == "escape" ? options_.quit_url : "";
  return url.empty() ? "" : FillUrl(url, fields);
}

std::string Panel::Status() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Begins with a comma because it is placed after other members of a JSON object; on its own it
  // is not valid JSON.
  std::string text = ", \"runs_complete\": " + std::to_string(complete_) +
                     ", \"runs_ended_early\": " + std::to_string(early_) +
                     ", \"runs_not_ended\": " + std::to_string(unended_);
  if (options_.max_complete > 0) text += ", \"max_complete\": " + std::to_string(options_.max_complete);
  return text;
}

}  // namespace serve
