// Reading a data file into runs, a piece at a time (see data_file.h). A run is a
// line that does not begin with seven blanks, with the continuation lines after
// it that do; the file's first line, before any run, is empty. Feed splits the
// pieces into lines, keeping only a line that a piece leaves unfinished; Line
// tells run lines from continuations and ReadRecords takes a line's records.
#include "survey/data_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "survey/survey.h"

namespace tools {
namespace {

constexpr int kWrapIndent = 7;
constexpr char kCtrlZ = 26;

// Up to 20 bytes of a line for a message, as the screen's code page shows them;
// a control byte (a zero byte among them, which would end the message) as \xNN.
std::string Shown(const char* begin, const char* end) {
  std::string s;
  for (const char* p = begin; p < begin + std::min<std::ptrdiff_t>(end - begin, 20); ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7F) {
      s += Cp437ToUtf8(std::string_view(p, 1));
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    s += hex;
  }
  return s + (end - begin > 20 ? "..." : "");
}

bool Digit(char c) { return unsigned(c - '0') < 10; }

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Whether a line holds at least one record's six digits, standing alone
// between blanks, or nothing but digits and blanks (a record torn short when
// a run was cut off): a run line does, even one with a damaged record beside
// it; an operator's note, a byte-order mark or a few blanks do not.
bool HoldsRecord(const char* begin, const char* end) {
  if (end - begin >= 7 && std::all_of(begin, begin + 6, Digit) && begin[6] == ' ') return true;  // the usual run line
  if (std::any_of(begin, end, Digit) && std::all_of(begin, end, [](char c) { return Digit(c) || c == ' ' || c == '\r'; }))
    return true;
  for (const char* p = begin; p < end;) {
    while (p < end && (*p == ' ' || *p == '\r')) ++p;
    const char* t = p;
    while (p < end && *p != ' ' && *p != '\r') ++p;
    if (p - t == 6 && std::all_of(t, p, Digit)) return true;
  }
  return false;
}

// A continuation line: it begins with the seven blanks the program wraps a run with.
bool Continues(const char* begin, const char* end) {
  return end - begin >= kWrapIndent && std::memcmp(begin, "       ", kWrapIndent) == 0;
}

}  // namespace

void Problems::Add(Kind kind, long line, long column, const std::string& message) {
  ++count_;
  List(kind, line, column, message);
}

void Problems::Note(Kind kind, long line, long column, const std::string& message) { List(kind, line, column, message); }

void Problems::List(Kind kind, long line, long column, const std::string& message) {
  ++listed_;
  if (!Keeps(kind)) return;
  std::string m = path_;
  m.append(":").append(std::to_string(line));
  if (column > 0) m.append(":").append(std::to_string(column));
  kept_[kind].push_back(m.append(": ").append(message));
}

void Problems::Write(std::FILE* to) const {
  size_t written = 0;
  for (const std::vector<std::string>& kind : kept_)
    for (const std::string& m : kind)
      if (written < kReportLimit) std::fprintf(to, "%s\n", m.c_str()), ++written;
  if (listed_ > written) std::fprintf(to, "%s: %zu more problems not shown\n", path_.c_str(), listed_ - written);
}

void DataReader::Report(Problems::Kind kind, long column, const std::string& message) {
  if (problems_) problems_->Add(kind, line_, column, message);
}

// The records of one line, from `p` to `end`; `line` is where the line begins.
void DataReader::ReadRecords(const char* line, const char* p, const char* end) {
  values_.clear();
  for (;;) {
    // The usual record, six digits and a blank, taken at once.
    while (end - p >= 7 && p[6] == ' ' && Digit(p[0]) && Digit(p[1]) && Digit(p[2]) && Digit(p[3]) && Digit(p[4]) &&
           Digit(p[5]) && (p == line || p[-1] == ' ')) {
      int32_t v = (p[0] - '0') * 100000 + (p[1] - '0') * 10000 + (p[2] - '0') * 1000 + (p[3] - '0') * 100 +
                  (p[4] - '0') * 10 + (p[5] - '0');
      if (v > 100000) break;
      values_.push_back(v);
      p += 7;
    }
    while (p < end && (*p == ' ' || *p == '\r')) ++p;
    if (p >= end) break;
    const char* t = p;
    while (p < end && *p != ' ' && *p != '\r') ++p;
    int32_t v = 0;
    bool ok = p - t == 6;
    for (const char* d = t; ok && d < p; ++d) {
      if (!Digit(*d)) ok = false;
      else v = v * 10 + (*d - '0');
    }
    long column = long(t - line) + 1;
    if (!ok) {
      if (problems_ && problems_->Keeps(Problems::kRecord))
        Report(Problems::kRecord, column, "malformed record '" + Shown(t, p) + "' (a record is six digits and a blank)");
      else Report(Problems::kRecord, column, "");
      v = kMissingRecord;
    } else if (v > 100000) {
      Report(Problems::kRecord, column, "record " + std::string(t, 6) + " is above 100000, more than any page records");
      v = kMissingRecord;
    }
    values_.push_back(v);
  }
  if (!values_.empty()) events_.Records(values_.data(), values_.size());
}

// The program ends a line (CR LF) only when the next page comes and the line
// holds more than 60 characters: 9 records on the run line, 7 blanks and 8
// records on the others, 63 characters either way.
void DataReader::CheckLayout(const char* begin, const char* end, bool ended) {
  constexpr std::ptrdiff_t kWrapAfter = 60, kLongest = 63;
  if (ended) {
    if (begin == end || end[-1] != '\r') return Report(Problems::kRecord, long(end - begin) + 1, "a line end without its carriage return");
    --end;
  }
  const std::ptrdiff_t length = end - begin;
  if (std::find(begin, end, '\r') != end) return Report(Problems::kRecord, 0, "a carriage return inside a line");
  if (line_ == 1) {
    if (length != 0) Report(Problems::kRecord, 1, "the run does not begin with a line end");
    return;
  }
  if (length > kLongest) return Report(Problems::kRecord, kLongest + 1, "a line longer than the program writes");
  if (ended && length <= kWrapAfter)
    return Report(Problems::kRecord, long(length) + 1, "a line ended before it holds more than 60 characters");
  for (const char* p = Continues(begin, end) ? begin + kWrapIndent : begin; p < end; p += 7)
    if (end - p < 7 || p[6] != ' ' || !std::all_of(p, p + 6, Digit))
      return Report(Problems::kRecord, long(p - begin) + 1, "not a record of six digits and one blank");
}

void DataReader::Line(const char* begin, const char* end) {
  // Where the next run would begin: at the line end that ends this line.
  struct Ending {
    DataReader& r;
    const char* begin;
    const char* end;
    ~Ending() { r.last_cr_ = end > begin && end[-1] == '\r'; }
  } ending{*this, begin, end};
  if (line_ == 1 && end - begin >= 3 && std::memcmp(begin, kByteOrderMark, 3) == 0) {
    Report(Problems::kRecord, 1, "a byte-order mark (U+FEFF, an editor's) at the start of the file; left out");
    begin += 3;
  }
  bool continuation = Continues(begin, end);
  if (continuation && !run_open_) {
    Report(Problems::kRecord, 1, "continuation line before any run line; read as a run of its own");
    continuation = false;
  }
  bool empty = begin == end || (end - begin == 1 && *begin == '\r');
  if (!continuation && !empty && !HoldsRecord(begin, end)) {
    // No run begins here: the program begins each with a line end and at
    // least writes records or nothing; what else stands on a line of its own
    // was added by someone else, or is the start of a wrap torn off.
    const char* text_end = end > begin && end[-1] == '\r' ? end - 1 : end;
    std::string what;
    if (std::all_of(begin, text_end, [](char c) { return c == ' '; }))
      what = std::to_string(text_end - begin) + " blank" + (text_end - begin == 1 ? "" : "s") +
             ", fewer than a wrap's seven (a wrap torn off?)";
    else if (text_end - begin == 3 && std::memcmp(begin, kByteOrderMark, 3) == 0)
      what = "a byte-order mark (U+FEFF) alone";
    else
      what.append("'").append(Shown(begin, text_end)).append("', no record and no continuation (a note?)");
    Report(Problems::kRecord, 1, "a line of " + what + ": not a run, left out");
    return;
  }
  if (!continuation && !(line_ == 1 && empty)) {
    // The run begins with the line end before its line (CR LF as the program
    // writes it), where a recording's "data offset" points; a run on the
    // file's first line begins at its start.
    uint64_t began = line_ == 1 ? line_start_ : line_start_ - (last_cr_ ? 2 : 1);
    events_.Run(line_, began);
    run_open_ = true;
  }
  if (run_open_) ReadRecords(begin, continuation ? begin + kWrapIndent : begin, end);
}

bool DataReader::Fits(size_t length) {
  if (length <= line_limit_) return true;
  Report(Problems::kFile, 0,
         "a line of more than " + std::to_string(line_limit_) +
             " bytes: not a data file, or one that never ends; it and the rest of the file are not read");
  stopped_ = true;
  stop_at_ = ended_ ? offset_ : line_start_;
  pending_.clear();
  // The file is taken to end where that line begins, as a second pass reading that far sees it.
  static const char kNothing = 0;
  if (!ended_) Line(&kNothing, &kNothing);
  return false;
}

void DataReader::Tail(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    only_line_ends_ = only_line_ends_ && (c == '\r' || c == '\n' || c == kCtrlZ);
    tail_line_ = c == '\n' ? 0 : tail_line_ + 1;
    line_ += c == '\n';
    if (!Fits(tail_line_)) return;
    ++after_z_, ++offset_;
  }
}

bool DataReader::Feed(const char* data, size_t size) {
  if (stopped_) return false;
  if (ended_) return Tail(data, size), !stopped_;
  const char* end = data + size;
  const char* z = static_cast<const char*>(std::memchr(data, kCtrlZ, size));
  const char* stop = z ? z : end;
  const char* p = data;
  const uint64_t base = offset_;
  while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)))) {
    if (pending_.empty()) {
      if (!Fits(size_t(lf - p))) return false;
      if (program_layout_) CheckLayout(p, lf, true);
      Line(p, lf);
    } else {
      if (!Fits(pending_.size() + size_t(lf - p))) return false;
      pending_.append(p, lf);
      if (program_layout_) CheckLayout(pending_.data(), pending_.data() + pending_.size(), true);
      Line(pending_.data(), pending_.data() + pending_.size());
      pending_.clear();
    }
    p = lf + 1;
    line_start_ = offset_ = base + uint64_t(p - data);
    ++line_;
  }
  if (!Fits(pending_.size() + size_t(stop - p))) return false;
  pending_.append(p, stop);
  offset_ = base + uint64_t(stop - data);
  if (!z) return true;
  if (program_layout_) Report(Problems::kRecord, 0, "a Ctrl-Z, which the program never writes");
  // The data ends at the Ctrl-Z: what comes after it is only counted.
  Line(pending_.data(), pending_.data() + pending_.size());
  pending_.clear();
  ended_ = true;
  z_line_ = line_;
  ++offset_;
  Tail(z + 1, size_t(end - z - 1));
  return !stopped_;
}

void DataReader::Finish() {
  if (stopped_) return;
  if (!ended_) {
    if (program_layout_) CheckLayout(pending_.data(), pending_.data() + pending_.size(), false);
    Line(pending_.data(), pending_.data() + pending_.size());
    pending_.clear();
    return;
  }
  if (!only_line_ends_ && problems_)
    problems_->Add(Problems::kFile, z_line_, 0,
                   "a Ctrl-Z ends the file here; the " + std::to_string(after_z_) + " bytes after it are not read");
}

}  // namespace tools
