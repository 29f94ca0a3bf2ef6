// qsurvey-data: reads data files back into runs and writes them as CSV, JSON,
// an SPSS .sav or a Stata .dta file, one row per run or (--long) one per answer,
// or a summary of each page's answers.
//
// Each run gets its key (run_key), the one qsurvey-times gives the run's rows:
// an online run's name (NAME of NAME.txt), or for a station's run the data
// file's name and the byte where the run begins (the "data offset" of its
// recording), after the station's name when --station gives one. Beside an
// online run's data file, NAME.end says how it ended and NAME.fields holds
// the link's fields; both are read once, at the start.
//
// Every run appends a line end, which begins its run line, then one record per
// rating or numeric page, six digits and a blank, with a wrap of a line end and
// seven blanks once the line holds more than 60 characters. The reading is in
// data_file.cpp and goes a piece at a time; the tables here take the runs as
// they come, so memory stays the same whatever the size of the files. A row per
// run needs the widest run (and .sav and .dta the number of rows) before the
// first row, so that shape reads every file twice: the first pass counts and
// checks, the second writes. Input that cannot be read twice (a pipe) is kept in
// a temporary file during the first pass. main takes the options, GatherFiles
// the data files (folders and --files-from lists opened up), Pass reads a file,
// Runs numbers and checks its runs, and each Table writes one shape.
// Exit status: 0 all read and matching (a run that ended early is data, not a
// fault), 1 problems found, 2 bad usage, a file that cannot be read, output that
// cannot be written or that the format cannot hold, or too little memory.
#include <fcntl.h>
#include <readstat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "survey/data_file.h"
#include "survey/survey.h"

namespace {

const char* const kUsage =
    "usage: qsurvey-data [--station NAME] DATAFILE|FOLDER... [--files-from FILE] [--questions QUESTIONS]\n"
    "                    [--format csv|json|sav|dta] [--output FILE] [--long] [--summary] [--labels]\n";

const char* const kHelp =
    "Reads qsurvey data files and writes one row per run on standard output:\n"
    "run_key, file, run, line, ended, records, one column per link field, then\n"
    "one column per recording page in order (p2 for page 2 with --questions,\n"
    "r1, r2, ... for the records without it).\n"
    "\n"
    "  FOLDER                 its data files (NAME.txt), in the order of their names\n"
    "  --files-from FILE      the data files named in FILE, one a line (- for\n"
    "                         standard input), for more than a command line holds\n"
    "  --station NAME         the station the data files after it come from; it\n"
    "                         goes before their runs' keys (NAME/answers@1204),\n"
    "                         as in qsurvey-times --station NAME\n"
    "  --questions QUESTIONS  name the columns after the question file's pages, label\n"
    "                         them with its text, say whether each station run was\n"
    "                         complete, and report runs whose record count does not\n"
    "                         match it (ended early by Esc, an unrecognised page or\n"
    "                         a break)\n"
    "  --format FORMAT        csv (RFC 4180, the default), json, sav (SPSS) or dta\n"
    "                         (Stata)\n"
    "  --output FILE          write to FILE instead of standard output\n"
    "  --long                 one row per answer: run_key, file, run, record, page,\n"
    "                         value\n"
    "  --summary              per column: count, missing, mean, median, minimum,\n"
    "                         maximum (csv or json)\n"
    "  --labels               csv: a second header row with each column's label (the\n"
    "                         question's text for a page)\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "Several data files (one per station, or one per online run) give their rows\n"
    "in the order given; the same file given twice is read once, and said so.\n"
    "Malformed records are reported on standard error as FILE:LINE:COLUMN and\n"
    "left empty; the rest of the file is read. A run that ended early is no fault.\n"
    "Exit status: 0 no problems, 1 problems found, 2 bad usage, a file that cannot\n"
    "be read, output that cannot be written or held, or too little memory.\n";

constexpr int32_t kMissing = tools::kMissingRecord;
constexpr int32_t kTop = 100000;  // the right end of a rating line, the most any record holds

// ---- What the command was asked -------------------------------------------

// A data file or folder named on the command line or in --files-from, and the
// station (--station) it was named after.
struct Input {
  std::string path, station;
  bool listed = false;  // from a --files-from list: a path, never a folder to look into
};

struct Options {
  std::vector<Input> data;
  std::vector<std::pair<std::string, std::string>> files_from;  // list, station
  std::string questions, format = "csv", output;
  bool long_shape = false, summary = false, labels = false;
  bool Stat() const { return format == "sav" || format == "dta"; }
  // A row per run, or any row count a .sav or .dta header needs, is known after a first pass only.
  bool TwoPasses() const { return !summary && (!long_shape || Stat()); }
};

// A page's column: p2 for page 2 with --questions, r3 for a run's third
// record without it (or past the questionnaire's pages), alike in every format.
struct Column {
  std::string name;
  std::string label;                  // the page's question text, UTF-8; "" for a record past the pages
  const tools::Page* page = nullptr;  // with --questions
};

struct DataFile {
  std::string path;
  bool online = false;   // a run of qsurvey-serve's: NAME.end or NAME.fields beside it, or its name in the server's form
  std::string ended;     // from NAME.end: complete, escape, failed or early; "" for none there
  bool has_end = false;
  bool differs = false;  // NAME.end says recording=differs
  std::vector<std::pair<size_t, std::string>> fields;  // link fields from NAME.fields: index in field_names, value
  std::string shown;       // the path as UTF-8 (tools::TextUtf8), as every output writes it; "" when that is `path`
  std::string key_prefix;  // the runs' keys before the offset: "hall/answers@", UTF-8
  const std::string& Shown() const { return shown.empty() ? path : shown; }
  int fd = -1;           // input that can be read only once, open from the start; -1 for a file
  dev_t device = 0;      // a file, as found at the start: opened again for each pass
  ino_t inode = 0;
  bool spooled = false;  // read twice from `spool`, a copy made in the first pass
  int spool = -1;
  uint64_t used = 0;     // bytes the first pass read runs from
  long runs = 0;
  uint64_t records = 0;
};

Options options;
tools::Survey survey;
std::vector<Column> columns;
size_t expected = 0;  // columns that are the question file's pages
std::vector<DataFile> files;
std::vector<std::string> field_names;  // the link fields of all runs, in the order first met
std::vector<size_t> field_widths;      // the longest value of each, in bytes
size_t key_width = 1, file_width = 1;  // the longest run key and file name, in bytes
size_t input_problems = 0;             // files given twice, keys alike

// ---- Output ----------------------------------------------------------------

// Written in large pieces; the first failure is kept and ends the command.
struct Out {
  std::string name = "standard output";
  int fd = 1;
  int error = 0;
  std::string buf;

  void Flush() {
    for (size_t done = 0; done < buf.size() && error == 0;) {
      ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      else done += size_t(n);
    }
    buf.clear();
  }
  void Maybe() {
    if (buf.size() >= (1u << 20)) Flush();
  }
  Out& operator<<(const std::string& s) { return buf += s, *this; }
  Out& operator<<(const char* s) { return buf += s, *this; }
  Out& operator<<(char c) { return buf += c, *this; }
  Out& operator<<(long v) {
    char s[24];
    char* e = s + sizeof s;
    char* b = e;
    unsigned long u = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
    do *--b = char('0' + u % 10), u /= 10;
    while (u > 0);
    if (v < 0) *--b = '-';
    return buf.append(b, size_t(e - b)), *this;
  }
  // A record's value; nothing for a missing one.
  void Value(int32_t v) {
    char s[8];
    buf.append(s, size_t(Digits(s, v) - s));
  }
  // Writes a record's value (nothing for a missing one) and gives the end.
  static char* Digits(char* w, int32_t v) {
    if (v == kMissing) return w;
    char s[8];
    char* e = s + sizeof s;
    char* b = e;
    do *--b = char('0' + v % 10), v /= 10;
    while (v > 0);
    std::memcpy(w, b, size_t(e - b));
    return w + (e - b);
  }
};

Out out;

std::string Decimal(double v) {
  char s[64];
  std::snprintf(s, sizeof s, "%.3f", v);
  std::string t = s;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

// "files": [PATH, ...], the data files in the order given.
std::string JsonFiles() {
  std::string s = "\"files\": [";
  for (size_t i = 0; i < files.size(); ++i) s += (i ? ", " : "") + tools::JsonUtf8(tools::TextUtf8(files[i].path));
  return s + "]";
}

// The page of the question file a column is, 0 when not known (no --questions,
// or a record past the questionnaire's pages).
long PageOf(size_t column) { return column < expected ? columns[column].page->number : 0; }

// A page's kind as the question file writes it: D, A, S, or a numeric page's bound.
std::string KindText(const tools::Page& p) { return p.Numeric() ? p.bound_text : std::string(1, char(p.kind)); }

// One run as the shapes write it.
struct RunRow {
  long run = 0, line = 0;
  uint64_t offset = 0;  // where the run begins in its file
  std::string key;      // run_key, UTF-8
};

// The run's key, the same qsurvey-times gives the rows of its recording: an
// online run's name, or a station's data file's name and the byte where the
// run begins, after the station's name when one was given.
std::string RunKey(const DataFile& f, long run, uint64_t offset) {
  if (f.online && run == 1) return f.key_prefix.substr(0, f.key_prefix.size() - 1);
  char digits[24];
  char* e = digits + sizeof digits;
  char* b = e;
  do *--b = char('0' + offset % 10), offset /= 10;
  while (offset > 0);
  return std::string(f.key_prefix).append(b, size_t(e - b));
}

// How the run ended: an online run as its NAME.end says (open without one), a
// station's run complete when it holds a record for every answer page, else
// early; "" for a station's run without --questions, which cannot tell.
std::string Ended(const DataFile& f, size_t count) {
  if (f.online) {
    if (!f.has_end) return "open";
    return f.ended + (f.differs ? "; recording differs" : "");
  }
  if (options.questions.empty()) return "";
  return count >= expected ? "complete" : "early";
}

// The run's value of link field `i`, "" when its link did not carry it.
const std::string& FieldOf(const DataFile& f, size_t i) {
  static const std::string kNone;
  for (const auto& [index, value] : f.fields)
    if (index == i) return value;
  return kNone;
}

// The columns before the pages, for a row per run, and their labels.
std::vector<std::pair<std::string, std::string>> RunColumns() {
  std::vector<std::pair<std::string, std::string>> c = {
      {"run_key", "the run's key, as qsurvey-times gives it"},
      {"file", "data file"},
      {"run", "the run's place in its data file"},
      {"line", "line of the data file where the run starts"},
      {"ended", "how the run ended"},
      {"records", "records the run holds"}};
  for (const std::string& f : field_names) c.emplace_back(f, "link field " + f);
  return c;
}

// ---- The shapes --------------------------------------------------------------

class Table {
 public:
  virtual ~Table() = default;
  virtual void Begin() {}
  virtual void Run(const DataFile& file, const RunRow& run) = 0;
  // Records of the current run; the first is its record `first` (from 0).
  virtual void Records(const int32_t* v, size_t n, size_t first) = 0;
  // The run has ended, holding `count` records.
  virtual void EndRun(const DataFile& /*file*/, const RunRow& /*run*/, size_t /*count*/) {}
  virtual void End() {}
};

// CSV, a row per run: the run's columns, then one cell per page, empty where
// missing. The page cells of a run wait in `row_` until its record count is known.
class CsvRows : public Table {
  void Begin() override {
    std::string names, labels;
    for (const auto& [name, label] : RunColumns())
      names += (names.empty() ? "" : ",") + tools::Csv(name), labels += (labels.empty() ? "" : ",") + tools::Csv(label);
    out << names;
    for (const Column& c : columns) out << ',' << tools::Csv(c.name);
    out << "\r\n";
    if (!options.labels) return;
    out << labels;
    for (const Column& c : columns) out << ',' << tools::Csv(c.label);
    out << "\r\n";
  }
  void Run(const DataFile&, const RunRow&) override { row_.clear(); }
  std::string row_;
  void Records(const int32_t* v, size_t n, size_t) override {
    // A comma and at most six digits a record, written in place.
    size_t at = row_.size();
    row_.resize(at + n * 7);
    char* w = row_.data() + at;
    for (size_t i = 0; i < n; ++i) *w++ = ',', w = Out::Digits(w, v[i]);
    row_.resize(size_t(w - row_.data()));
  }
  void EndRun(const DataFile& file, const RunRow& run, size_t count) override {
    out << tools::Csv(run.key) << ',' << tools::Csv(file.Shown()) << ',' << run.run << ',' << run.line << ','
        << tools::Csv(Ended(file, count)) << ',' << long(count);
    for (size_t i = 0; i < field_names.size(); ++i) out << ',' << tools::Csv(tools::TextUtf8(FieldOf(file, i)));
    out << row_;
    out.buf.append(columns.size() - count, ',');
    out << "\r\n";
    out.Maybe();
  }
};

// JSON, an object per run holding the records it has.
class JsonRows : public Table {
  bool any_ = false;
  std::string values_;
  void Begin() override {
    out << '{' << JsonFiles() << ", \"columns\": [";
    for (size_t c = 0; c < columns.size(); ++c) {
      out << (c ? ",\n  " : "\n  ") << "{\"column\": " << long(c + 1) << ", \"name\": " << tools::JsonUtf8(columns[c].name);
      if (const tools::Page* p = columns[c].page)
        out << ", \"label\": " << tools::JsonUtf8(columns[c].label) << ", \"page\": " << long(p->number)
            << ", \"kind\": " << tools::Json(KindText(*p)) << ", \"line\": " << p->line
            << ", \"text\": " << tools::Json(p->text);
      out << '}';
    }
    out << (columns.empty() ? "], \"runs\": [" : "\n], \"runs\": [");
  }
  void Run(const DataFile&, const RunRow&) override { values_.clear(); }
  void Records(const int32_t* v, size_t n, size_t first) override {
    for (size_t i = 0; i < n; ++i) {
      if (first + i) values_ += ", ";
      if (v[i] == kMissing) values_ += "null";
      else values_ += std::to_string(v[i]);
    }
  }
  void EndRun(const DataFile& file, const RunRow& run, size_t count) override {
    out << (any_ ? ",\n  " : "\n  ") << '{';
    any_ = true;
    std::string ended = Ended(file, count);
    out << "\"run_key\": " << tools::JsonUtf8(run.key) << ", \"file\": " << tools::JsonUtf8(file.Shown())
        << ", \"run\": " << run.run << ", \"line\": " << run.line
        << ", \"ended\": " << (ended.empty() ? std::string("null") : tools::JsonUtf8(ended))
        << ", \"records\": " << long(count);
    if (!field_names.empty()) {
      out << ", \"fields\": {";
      bool any = false;
      for (const auto& [index, value] : file.fields)
        out << (any ? ", " : "") << tools::JsonUtf8(field_names[index]) << ": " << tools::JsonUtf8(tools::TextUtf8(value)),
            any = true;
      out << '}';
    }
    out << ", \"values\": [" << values_ << "]}";
    out.Maybe();
  }
  void End() override { out << (any_ ? "\n]}\n" : "]}\n"); }
};

// CSV, a row per answer: run_key,file,run,record,page,value.
class CsvAnswers : public Table {
  std::string run_;                 // "run_key,file,run," for the current run
  std::vector<std::string> pages_;  // "record,page," per column
  std::vector<char> row_;
  void Begin() override {
    out << "run_key,file,run,record,page,value\r\n";
    if (options.labels)
      out << tools::Csv(RunColumns()[0].second) << ",data file,the run's place in its data file,the record's place "
             "in its run,page of the question file,value\r\n";
  }
  void Run(const DataFile& file, const RunRow& run) override {
    run_ = tools::Csv(run.key) + ',' + tools::Csv(file.Shown()) + ',' + std::to_string(run.run) + ',';
  }
  void Records(const int32_t* v, size_t n, size_t first) override {
    for (size_t c = pages_.size(); c < first + n; ++c) {
      long page = PageOf(c);
      pages_.push_back(std::to_string(c + 1) + ',' + (page ? std::to_string(page) : "") + ',');
    }
    for (size_t i = 0; i < n; ++i) {
      const std::string& page = pages_[first + i];
      row_.resize(run_.size() + page.size() + 8);
      char* w = row_.data();
      w = std::copy(run_.begin(), run_.end(), w);
      w = std::copy(page.begin(), page.end(), w);
      w = Out::Digits(w, v[i]);
      *w++ = '\r', *w++ = '\n';
      out.buf.append(row_.data(), size_t(w - row_.data()));
    }
    out.Maybe();
  }
};

// JSON, an array of objects {run_key, file, run, record, page, value}.
class JsonAnswers : public Table {
  std::string run_;  // "run_key": ..., "file": ..., "run": N
  bool any_ = false;
  void Begin() override { out << '['; }
  void Run(const DataFile& file, const RunRow& run) override {
    run_ = "{\"run_key\": " + tools::JsonUtf8(run.key) + ", \"file\": " + tools::JsonUtf8(file.Shown()) +
           ", \"run\": " + std::to_string(run.run);
  }
  void Records(const int32_t* v, size_t n, size_t first) override {
    for (size_t i = 0; i < n; ++i, any_ = true) {
      out << (any_ ? ",\n  " : "\n  ") << run_ << ", \"record\": " << long(first + i + 1) << ", \"page\": ";
      if (long page = PageOf(first + i)) out << page;
      else out << "null";
      out << ", \"value\": ";
      if (v[i] == kMissing) out << "null";
      else out.Value(v[i]);
      out << '}';
    }
    out.Maybe();
  }
  void End() override { out << (any_ ? "\n]\n" : "]\n"); }
};

// Per column, how often each value from 0 to 100000 came: exact medians in
// constant memory. Counts are kept in blocks made when a value in them first comes.
class Histogram {
 public:
  void Add(int32_t v) {
    auto& block = blocks_[size_t(v) / kBlock];
    if (!block) block = std::make_unique<uint32_t[]>(kBlock);
    if (++block[size_t(v) % kBlock] == 0) ++wraps_[v];
    ++count_, sum_ += v;
    least_ = std::min(least_, v), most_ = std::max(most_, v);
  }
  uint64_t count() const { return count_; }
  double mean() const { return double(sum_) / double(count_); }
  int32_t least() const { return least_; }
  int32_t most() const { return most_; }
  // The value at place k (from 0) in order.
  int32_t At(uint64_t k) const {
    for (size_t b = 0; b < kBlocks; ++b)
      for (size_t i = 0; blocks_[b] && i < kBlock; ++i) {
        uint64_t n = blocks_[b][i];
        if (!wraps_.empty() && wraps_.count(int32_t(b * kBlock + i))) n += wraps_.at(int32_t(b * kBlock + i)) << 32;
        if (k < n) return int32_t(b * kBlock + i);
        k -= n;
      }
    return most_;
  }
  double median() const {
    int32_t mid = At(count_ / 2);
    return count_ % 2 ? mid : (double(mid) + At(count_ / 2 - 1)) / 2;
  }

 private:
  static constexpr size_t kBlock = 1024, kBlocks = kTop / kBlock + 1;
  std::unique_ptr<uint32_t[]> blocks_[kBlocks];
  std::map<int32_t, uint64_t> wraps_;  // how often a count above went past 2^32
  uint64_t count_ = 0;
  int64_t sum_ = 0;
  int32_t least_ = kTop, most_ = 0;
};

class Summary : public Table {
  std::vector<std::unique_ptr<Histogram>> pages_;
  long runs_ = 0;
  void Run(const DataFile&, const RunRow&) override { ++runs_; }
  void Records(const int32_t* v, size_t n, size_t first) override {
    if (pages_.size() < first + n) pages_.resize(first + n);
    for (size_t i = 0; i < n; ++i) {
      if (!pages_[first + i]) pages_[first + i] = std::make_unique<Histogram>();
      if (v[i] != kMissing) pages_[first + i]->Add(v[i]);
    }
  }
  void End() override {
    bool json = options.format == "json";
    if (json) out << '{' << JsonFiles() << ", \"runs\": " << runs_ << ", \"columns\": [";
    else out << "column,name,label,count,missing,mean,median,minimum,maximum\r\n";
    for (size_t c = 0; c < columns.size(); ++c) {
      const Histogram* h = c < pages_.size() ? pages_[c].get() : nullptr;
      uint64_t count = h ? h->count() : 0;
      std::string n = std::to_string(count), missing = std::to_string(uint64_t(runs_) - count);
      std::string mean, median, least, most;
      if (count > 0) {
        mean = Decimal(h->mean()), median = Decimal(h->median());
        least = std::to_string(h->least()), most = std::to_string(h->most());
      }
      if (json) {
        auto field = [](const std::string& v) { return v.empty() ? std::string("null") : v; };
        out << (c ? ",\n  " : "\n  ") << "{\"column\": " << long(c + 1) << ", \"name\": " << tools::JsonUtf8(columns[c].name)
            << ", \"label\": " << tools::JsonUtf8(columns[c].label) << ", \"count\": " << n << ", \"missing\": " << missing << ", \"mean\": " << field(mean)
            << ", \"median\": " << field(median) << ", \"minimum\": " << field(least) << ", \"maximum\": " << field(most)
            << '}';
      } else {
        out << std::to_string(c + 1) << ',' << tools::Csv(columns[c].name) << ',' << tools::Csv(columns[c].label) << ',' << n << ',' << missing << ',' << mean << ','
            << median << ',' << least << ',' << most << "\r\n";
      }
    }
    if (json) out << (columns.empty() ? "]}\n" : "\n]}\n");
  }
};

// ---- SPSS and Stata, through ReadStat ---------------------------------------

// What SPSS and Stata keep of a variable's label, and how many variables a
// Stata file holds: 32,767 in the format ReadStat writes (Stata/SE and MP open
// that many; Stata/BE opens 2,048).
constexpr size_t kSpssLabelBytes = 256;
constexpr size_t kStataLabelCharacters = 80, kStataLabelBytes = 320;
constexpr size_t kStataVariables = 32767;

// The question text of a page as one line of UTF-8: the rows a long line was
// cut into joined as they stood, the page's lines joined with a blank, blanks
// at either end of a line left off.
std::string QuestionText(const tools::Page& page) {
  std::string text, line;
  auto end_line = [&] {
    size_t a = line.find_first_not_of(" \t"), b = line.find_last_not_of(" \t");
    if (a != std::string::npos) text.append(text.empty() ? "" : " ").append(line, a, b - a + 1);
    line.clear();
  };
  for (size_t r = 0; r < page.rows.size(); ++r) {
    line += page.rows[r];
    if (r >= page.row_cut.size() || !page.row_cut[r]) end_line();
  }
  end_line();
  return tools::Cp437ToUtf8(text);
}

// `text` cut to at most `bytes` bytes and `chars` characters, at a blank
// between words where there is one, never within a character; `cut` tells
// whether anything was left off.
std::string FitLabel(const std::string& text, size_t bytes, size_t chars, bool& cut) {
  size_t end = 0;
  for (size_t n = 0; end < text.size() && n < chars; ++n) {
    size_t len = 1;
    while (end + len < text.size() && (static_cast<unsigned char>(text[end + len]) & 0xC0) == 0x80) ++len;
    if (end + len > bytes) break;
    end += len;
  }
  cut = end < text.size();
  if (!cut) return text;
  if (text[end] != ' ')
    if (size_t blank = text.rfind(' ', end); blank != std::string::npos && blank > 0) end = blank;
  size_t last = text.find_last_not_of(' ', end - 1);
  return text.substr(0, last == std::string::npos ? end : last + 1);
}

bool out_of_memory = false;  // the output could not be held for writing
// What to do about too little memory, once a row per run is being written.
const char* memory_hint = "";

ssize_t WriteStat(const void* data, size_t len, void*) {
  try {
    out.buf.append(static_cast<const char*>(data), len);
    out.Maybe();
  } catch (const std::bad_alloc&) {  // not through ReadStat's C frames
    out_of_memory = true;
    return -1;
  }
  return out.error ? -1 : ssize_t(len);
}

// The variables of a .sav or .dta file: the run's, then the link fields and
// the pages for a row per run; run_key, file, run, record, page, value for --long.
size_t StatVariables() { return options.long_shape ? 6 : 6 + field_names.size() + columns.size(); }

// A link field's name as a variable of SPSS and Stata, which take letters,
// digits and '_' and begin with a letter: "-" and "." become "_", and a name
// that begins otherwise gets an "f" before it; at most 32 characters (Stata's).
std::string StatName(const std::string& field) {
  std::string name;
  for (char c : field) name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "f" + name;
  return name.substr(0, 32);
}

class StatFile : public Table {
 public:
  ~StatFile() override {
    if (writer_) readstat_writer_free(writer_);
  }
  // The first thing ReadStat refused, or "".
  std::string failure() const { return error_ == READSTAT_OK ? "" : readstat_error_message(error_); }

 private:
  readstat_writer_t* writer_ = nullptr;
  readstat_error_t error_ = READSTAT_OK;
  readstat_label_set_t* ends_[2] = {nullptr, nullptr};  // agree, satisfied
  bool dta_ = options.format == "dta";
  int first_page_ = 0;  // the variable of the first page's column

  void Check(readstat_error_t e) {
    if (error_ == READSTAT_OK) error_ = e;
  }
  readstat_variable_t* Variable(int i) { return readstat_get_variable(writer_, i); }

  readstat_label_set_t* Ends(int kind) {
    int s = kind == kSatisfactionKind;
    if (!ends_[s]) {
      ends_[s] = readstat_add_label_set(writer_, READSTAT_TYPE_INT32, s ? "satisfied" : "agree");
      readstat_label_int32_value(ends_[s], 0, LeftLabel(kind));
      readstat_label_int32_value(ends_[s], kTop, RightLabel(kind));
    }
    return ends_[s];
  }

  void AddColumns() {
    size_t cut = 0;
    int first_cut = 0;
    for (const Column& c : columns) {
      readstat_variable_t* v = readstat_add_variable(writer_, c.name.c_str(), READSTAT_TYPE_INT32, 0);
      if (!c.page) continue;
      bool shortened = false;
      std::string label = dta_ ? FitLabel(c.label, kStataLabelBytes, kStataLabelCharacters, shortened)
                               : FitLabel(c.label, kSpssLabelBytes, kSpssLabelBytes, shortened);
      if (shortened && cut++ == 0) first_cut = c.page->number;
      readstat_variable_set_label(v, label.c_str());
      if (IsRatingKind(c.page->kind)) readstat_variable_set_label_set(v, Ends(c.page->kind));
    }
    if (cut > 0)
      std::fprintf(stderr, "qsurvey-data: %zu question text%s longer than a%s label holds (%s): cut at a word, page %d the first\n",
                   cut, cut == 1 ? " is" : "s are", dta_ ? " Stata" : "n SPSS", dta_ ? "80 characters" : "256 bytes",
                   first_cut);
  }

  readstat_variable_t* Text(const char* name, size_t width, const std::string& label) {
    readstat_variable_t* v = readstat_add_variable(writer_, name, READSTAT_TYPE_STRING, std::min<size_t>(width, 2045));
    readstat_variable_set_label(v, label.c_str());
    return v;
  }
  readstat_variable_t* Whole(const char* name, const std::string& label) {
    readstat_variable_t* v = readstat_add_variable(writer_, name, READSTAT_TYPE_INT32, 0);
    readstat_variable_set_label(v, label.c_str());
    return v;
  }

  void Begin() override {
    // ReadStat does not check its own allocations: what it will take for the
    // variables is asked for first, so that too little memory is a refusal, not a crash.
    size_t variables = StatVariables();
    void* room = std::malloc(variables * 2 * (sizeof(readstat_variable_t) + 1024));
    if (!room) throw std::bad_alloc();
    std::free(room);

    writer_ = readstat_writer_init();
    Check(readstat_set_data_writer(writer_, WriteStat));
    const auto run_columns = RunColumns();
    Text("run_key", key_width, run_columns[0].second);
    Text("file", file_width, run_columns[1].second);
    Whole("run", run_columns[2].second);
    long rows = 0;
    if (options.long_shape) {
      Whole("record", "the record's place in its run");
      Whole("page", "page of the question file");
      Whole("value", "value");
      for (const DataFile& f : files) rows += long(f.records);
      first_page_ = 5;
    } else {
      // A whole number; past 2^31 lines (files over 4 GB) only a double holds it exactly.
      readstat_variable_t* line = readstat_add_variable(writer_, "line", READSTAT_TYPE_DOUBLE, 0);
      readstat_variable_set_format(line, dta_ ? "%15.0f" : "F15.0");
      readstat_variable_set_label(line, run_columns[3].second.c_str());
      Text("ended", 27, run_columns[4].second);  // "complete; recording differs"
      Whole("records", run_columns[5].second);
      for (size_t i = 0; i < field_names.size(); ++i)
        Text(StatName(field_names[i]).c_str(), std::max<size_t>(field_widths[i], 1), run_columns[6 + i].second);
      first_page_ = int(6 + field_names.size());
      AddColumns();
      for (const DataFile& f : files) rows += f.runs;
    }
    Check(dta_ ? readstat_begin_writing_dta(writer_, this, rows) : readstat_begin_writing_sav(writer_, this, rows));
  }

  void Text(int i, const std::string& text) {
    Check(readstat_insert_string_value(writer_, Variable(i), text.substr(0, 2045).c_str()));
  }
  void Value(int i, int32_t v) {
    if (v == kMissing) Check(readstat_insert_missing_value(writer_, Variable(i)));
    else Check(readstat_insert_int32_value(writer_, Variable(i), v));
  }
  const DataFile* file_ = nullptr;
  RunRow run_;
  void Run(const DataFile& file, const RunRow& run) override {
    file_ = &file, run_ = run;
    if (!options.long_shape) Check(readstat_begin_row(writer_));
  }
  void Key() {
    Text(0, run_.key);
    Text(1, file_->Shown());
    Value(2, int32_t(run_.run));
  }
  void Records(const int32_t* v, size_t n, size_t first) override {
    for (size_t i = 0; i < n; ++i) {
      if (!options.long_shape) {
        Value(int(first_page_ + first + i), v[i]);
        continue;
      }
      Check(readstat_begin_row(writer_));
      Key();
      long page = PageOf(first + i);
      Value(3, int32_t(first + i + 1));
      Value(4, page ? int32_t(page) : kMissing);
      Value(5, v[i]);
      Check(readstat_end_row(writer_));
    }
  }
  void EndRun(const DataFile& file, const RunRow& run, size_t count) override {
    if (options.long_shape) return;
    Key();
    Check(readstat_insert_double_value(writer_, Variable(3), double(run.line)));
    Text(4, Ended(file, count));
    Value(5, int32_t(count));
    for (size_t i = 0; i < field_names.size(); ++i) Text(int(6 + i), tools::TextUtf8(FieldOf(file, i)));
    for (size_t c = count; c < columns.size(); ++c) Value(int(first_page_ + c), kMissing);
    Check(readstat_end_row(writer_));
  }
  void End() override { Check(readstat_end_writing(writer_)); }
};

// ---- The runs of one file ------------------------------------------------------

// Numbers the runs, checks them against the questionnaire (first pass) and
// hands them to the table (the pass that writes).
class Runs : public tools::DataEvents {
 public:
  Runs(DataFile& file, tools::Problems* checks, Table* table) : file_(file), checks_(checks), table_(table) {}
  size_t widest = 0;

  void Run(long line, uint64_t offset) override {
    Close();
    ++run_, line_ = line, count_ = 0, open_ = true;
    row_.run = run_, row_.line = line, row_.offset = offset, row_.key = RunKey(file_, run_, offset);
    if (checks_) key_width = std::max(key_width, row_.key.size());
    if (table_) table_->Run(file_, row_);
  }
  void Records(const int32_t* v, size_t n) override {
    if (checks_) CheckValues(v, n);
    if (table_) table_->Records(v, n, count_);
    count_ += n;
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    if (checks_) {
      CheckCount();
      file_.runs = run_, file_.records += count_;
    }
    widest = std::max(widest, count_);
    if (table_) table_->EndRun(file_, row_, count_);
  }

 private:
  DataFile& file_;
  tools::Problems* checks_;
  Table* table_;
  RunRow row_;
  long run_ = 0, line_ = 0;
  size_t count_ = 0;
  bool open_ = false;

  void CheckCount() {
    if (options.questions.empty() || count_ == expected) return;
    std::string m = "run " + std::to_string(run_) + " holds " + std::to_string(count_) + " record" +
                    (count_ == 1 ? "" : "s") + ", the questionnaire " + std::to_string(expected) + ": ";
    // A run that ended early is data, its pages not reached missing; more
    // records than pages means another questionnaire.
    if (count_ < expected)
      checks_->Note(tools::Problems::kRun, line_, 0, m + "ended early (Esc, an unrecognised page or a break)");
    else
      checks_->Add(tools::Problems::kRun, line_, 0, m + "more than its pages record (written with another question file?)");
  }
  // Answers the pages cannot have given.
  void CheckValues(const int32_t* v, size_t n) {
    for (size_t i = 0; i < n && count_ + i < expected; ++i) {
      const tools::Page& p = *columns[count_ + i].page;
      int32_t least = p.Numeric() ? 1 : 0, most = p.Numeric() ? p.bound : kTop;
      if (v[i] == kMissing || (v[i] >= least && v[i] <= most)) continue;
      checks_->Add(tools::Problems::kValue, line_, 0,
                   "run " + std::to_string(run_) + ": record " + std::to_string(v[i]) + " for page " +
                       std::to_string(p.number) + " lies outside " + std::to_string(least) + ".." + std::to_string(most));
    }
  }
};

// ---- Reading -------------------------------------------------------------------

// Whether the data file can be read, before anything is written. A file is
// closed again, and opened for each pass, so that the open files are never more
// than one, however many data files are given; input that can be read only once
// (a pipe) stays open until its one reading.
bool Open(DataFile& f, std::string& why) {
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) ::close(fd);
  if (S_ISDIR(st.st_mode)) return why = "is a folder", false;
  if (S_ISREG(st.st_mode)) f.device = st.st_dev, f.inode = st.st_ino;
  else f.fd = fd;
  f.spooled = !S_ISREG(st.st_mode) && options.TwoPasses();
  return true;
}

// The file for one pass: the one found at the start, or -1 with the reason.
int Reopen(const DataFile& f, std::string& why) {
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) why = std::strerror(errno);
  else if (st.st_dev != f.device || st.st_ino != f.inode) why = "it was replaced while it was read";
  else return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A copy of input that cannot be read twice, in a file of its own that no name leads to.
bool MakeSpool(DataFile& f, std::string& why) {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/qsurvey-data-XXXXXX";
  f.spool = ::mkstemp(name.data());
  if (f.spool < 0) return why = std::string("cannot make a temporary copy: ") + std::strerror(errno), false;
  ::unlink(name.c_str());
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += size_t(n);
  }
  return true;
}

// One pass over a data file: the first reads it all (copying it when it must
// be read again), a second reads again as far as the first found runs.
bool Pass(DataFile& f, tools::DataEvents& events, tools::Problems* problems, bool second, std::string& why) {
  static std::vector<char> buffer(1u << 20);
  tools::DataReader reader(events, problems);
  int fd = second && f.spooled ? f.spool : f.fd >= 0 ? f.fd : Reopen(f, why);
  if (fd < 0) return false;
  struct Closing {  // on every way out; not the copy, which the second pass reads
    int fd;
    ~Closing() {
      if (fd >= 0) ::close(fd);
    }
  } closing{fd == f.spool ? -1 : fd};
  if (fd == f.fd) f.fd = -1;
  if (second && ::lseek(fd, 0, SEEK_SET) != 0) return why = std::strerror(errno), false;
  if (!second && f.spooled && !MakeSpool(f, why)) return false;
  uint64_t left = second ? f.used : UINT64_MAX;
  while (left > 0) {
    ssize_t n = ::read(fd, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), left)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return why = std::strerror(errno), false;
    if (n == 0) break;
    if (!second && f.spooled && !WriteAll(f.spool, buffer.data(), size_t(n)))
      return why = std::string("cannot make a temporary copy: ") + std::strerror(errno), false;
    left -= uint64_t(n);
    if (!reader.Feed(buffer.data(), size_t(n))) break;
  }
  if (second && left > 0) return why = "it changed while it was read", false;
  reader.Finish();
  f.used = reader.used();
  return true;
}

// ---- The files beside a run's data file, and the lists of data files -----------

// A name as qsurvey-serve gives its runs: the UTC start to the millisecond and
// sixteen hexadecimal digits (20261224T120000.123Z-3b677642300f4f3a).
bool ServerName(const std::string& n) {
  static const char kForm[] = "ddddddddTddddddXdddZ-hhhhhhhhhhhhhhhh";  // d a digit, h a hexadecimal one, X '.'
  if (n.size() != sizeof kForm - 1) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    char f = kForm[i];
    bool ok = f == 'd' ? std::isdigit(c) != 0 : f == 'h' ? (std::isdigit(c) || (c >= 'a' && c <= 'f')) : f == 'X' ? c == '.' : c == f;
    if (!ok) return false;
  }
  return true;
}

// A problem with the files given, not inside one (a file given twice, keys
// alike, a line beside a run that cannot be read): the first kReportLimit are
// listed on standard error, the rest counted and said at the end.
void InputProblem(const std::string& message) {
  if (input_problems++ < tools::kReportLimit) std::fprintf(stderr, "%s\n", message.c_str());
}

// A small text file's lines; false when it is not there. A file beside a run is
// a few lines: what passes 64 KiB is not read.
bool SmallFile(const std::string& path, std::vector<std::string>& lines) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[65536];
    ssize_t n;
    while (text.size() < sizeof buffer && (n = ::read(fd, buffer, sizeof buffer - text.size())) > 0) text.append(buffer, size_t(n));
  }
  ::close(fd);
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  return true;
}

void Unreadable(const std::string& path, size_t line, const std::string& why) {
  InputProblem(path + ":" + std::to_string(line) + ": " + why + "; line skipped");
}

// NAME.end and NAME.fields beside the data file NAME.txt, as qsurvey-serve
// leaves them; either makes the file an online run's, as does its name.
// `name` is NAME of NAME.txt, the file's name without its folder and ".txt".
void ReadBeside(DataFile& f, std::string& name) {
  size_t slash = f.path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : f.path.substr(0, slash + 1);
  name = f.path.substr(folder.size());
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) name.resize(name.size() - 4);
  std::vector<std::string> lines;
  const std::string end = folder + name + ".end", fields = folder + name + ".fields";
  if ((f.has_end = SmallFile(end, lines))) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      size_t eq = l.find('=');
      std::string key = l.substr(0, eq), value = eq == std::string::npos ? "" : l.substr(eq + 1);
      if (eq == std::string::npos || key.empty()) Unreadable(end, i + 1, "not KEY=VALUE");
      else if (key == "ended" && (value == "complete" || value == "escape" || value == "failed" || value == "early"))
        f.ended = value;
      else if (key == "ended") Unreadable(end, i + 1, "ended is complete, escape, failed or early");
      else if (key == "recording") f.differs = value == "differs";
    }
    if (f.ended.empty()) {
      InputProblem(end + ": says not how the run ended (ended=...); taken as early");
      f.ended = "early";
    }
  }
  lines.clear();
  bool has_fields = SmallFile(fields, lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    size_t eq = l.find('=');
    std::string key = l.substr(0, eq);
    bool ok = eq != std::string::npos && !key.empty() && l.size() - eq - 1 <= 256;
    for (char c : key) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
    for (size_t k = eq + 1; ok && k < l.size(); ++k) ok = static_cast<unsigned char>(l[k]) >= 0x20 && l[k] != 0x7F;
    if (!ok) {
      Unreadable(fields, i + 1, "not FIELD=VALUE (a field's name of letters, digits, '_', '-' and '.', its value at most 256 bytes of text)");
      continue;
    }
    size_t index = std::find(field_names.begin(), field_names.end(), key) - field_names.begin();
    if (index == field_names.size()) field_names.push_back(key), field_widths.push_back(1);
    std::string value = l.substr(eq + 1);
    field_widths[index] = std::max(field_widths[index], tools::TextUtf8(value).size());
    f.fields.emplace_back(index, std::move(value));
  }
  f.online = f.has_end || has_fields || ServerName(name);
}

// ---- The command ---------------------------------------------------------------

int Usage(const std::string& why) {
  std::fprintf(stderr, "qsurvey-data: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int CannotRead(const DataFile& f, const std::string& why) {
  std::fprintf(stderr, "qsurvey-data: %s: cannot read the data file: %s\n", f.path.c_str(), why.c_str());
  return 2;
}

// 0 to go on, or the status to end with.
int ParseOptions(int argc, char** argv) {
  std::string station;  // the station of the data files named next
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name, std::string& into) {
      if (a == name) {
        if (i + 1 >= argc) return false;
        into = argv[++i];
        return true;
      }
      into = a.substr(std::strlen(name) + 1);
      return true;
    };
    auto is = [&](const char* name) { return a == name || a.rfind(std::string(name) + "=", 0) == 0; };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? -1 : 2;
    } else if (a == "--version") {
      std::printf("qsurvey-data %s\n", QSURVEY_VERSION);
      return std::fflush(stdout) == 0 ? -1 : 2;
    } else if (a == "--summary") {
      options.summary = true;
    } else if (a == "--long") {
      options.long_shape = true;
    } else if (a == "--labels") {
      options.labels = true;
    } else if (is("--station")) {
      if (!value("--station", station)) return Usage("--station needs a name");
    } else if (is("--files-from")) {
      std::string list;
      if (!value("--files-from", list) || list.empty()) return Usage("--files-from needs a file (- for standard input)");
      options.files_from.emplace_back(list, station);
    } else if (is("--questions")) {
      if (!value("--questions", options.questions) || options.questions.empty())
        return Usage("--questions needs a question file");
    } else if (is("--output")) {
      if (!value("--output", options.output) || options.output.empty()) return Usage("--output needs a file");
    } else if (is("--format")) {
      std::string& f = options.format;
      if (!value("--format", f) || (f != "csv" && f != "json" && f != "sav" && f != "dta"))
        return Usage("--format takes csv, json, sav or dta, not '" + f + "'");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      options.data.push_back({a, station});
    }
  }
  if (options.data.empty() && options.files_from.empty()) return Usage("no data file given");
  if (options.labels && (options.format != "csv" || options.summary))
    return Usage("--labels adds a row of labels to a CSV table; json, sav and dta carry their labels themselves");
  if (options.summary && options.Stat()) return Usage("--summary writes csv or json");
  if (options.summary && options.long_shape) return Usage("--summary and --long are two different outputs");
  return 0;
}

// The question file's pages as the first columns; 0 or the status to end with.
int ReadQuestions() {
  if (options.questions.empty()) return 0;
  survey.path = options.questions;
  survey.list_limit = SIZE_MAX;  // every page of the questionnaire is a column
  survey.found = [](const tools::Finding&) {};  // qsurvey-check's to report
  tools::StartScreen(tools::Adapter::kVga, "qsurvey-data");
  std::string why;
  if (!tools::Read(survey, nullptr, why)) {
    std::fprintf(stderr, "qsurvey-data: %s: cannot open the question file: %s\n", options.questions.c_str(), why.c_str());
    return 2;
  }
  for (const tools::Page& p : survey.pages) {
    if (!p.Passable()) {
      std::fprintf(stderr, "%s:%ld: warning: every run ends at page %d (status 200); later pages have no column\n",
                   options.questions.c_str(), p.end_line, p.number);
      break;
    }
    if (!p.Recording()) continue;
    columns.push_back({"p" + std::to_string(p.number), QuestionText(p), &p});
  }
  expected = columns.size();
  if (long line = tools::FirstUtf8Line(options.questions))
    std::fprintf(stderr,
                 "%s:%ld: warning: the question file looks like UTF-8; the screen draws each of its bytes as a "
                 "code-page-437 character (convert it with qsurvey-check %s --to-cp437 OUT)\n",
                 options.questions.c_str(), line, options.questions.c_str());
  return 0;
}

// Columns past the questionnaire's, for the longest run.
void Widen(size_t widest) {
  for (size_t c = columns.size(); c < widest; ++c) {
    std::string n = std::to_string(c + 1);
    columns.push_back({"r" + n, "", nullptr});
  }
}

// Before any input is read: 0, or the status to end with.
int CheckOutput() {
  struct stat st;
  if (options.output.empty()) return 0;
  if (::stat(options.output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    bool input = tools::SameFile(st, options.questions);
    for (const DataFile& f : files) input = input || tools::SameFile(st, f.path);
    if (input) {
      std::fprintf(stderr, "qsurvey-data: %s: the output would overwrite an input file\n", options.output.c_str());
      return 2;
    }
  }
  return 0;
}

int OpenOutput() {
  if (options.output.empty()) return 0;
  out.name = options.output;
  out.fd = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) {
    std::fprintf(stderr, "qsurvey-data: %s: cannot write: %s\n", options.output.c_str(), std::strerror(errno));
    return 2;
  }
  return 0;
}

std::unique_ptr<Table> MakeTable() {
  if (options.summary) return std::make_unique<Summary>();
  if (options.Stat()) return std::make_unique<StatFile>();
  if (options.format == "json")
    return options.long_shape ? std::unique_ptr<Table>(new JsonAnswers) : std::unique_ptr<Table>(new JsonRows);
  return options.long_shape ? std::unique_ptr<Table>(new CsvAnswers) : std::unique_ptr<Table>(new CsvRows);
}

// Reads every file once, checking its runs, and writes to `table` if given. 0, or the status to end with.
int FirstPass(Table* table, size_t& problems) {
  size_t widest = 0;
  for (DataFile& f : files) {
    tools::Problems checks(f.path);
    Runs runs(f, &checks, table);
    std::string why;
    if (!Pass(f, runs, &checks, false, why)) return CannotRead(f, why);
    runs.Close();
    checks.Write(stderr);
    problems += checks.count();
    widest = std::max(widest, runs.widest);
  }
  Widen(widest);
  return 0;
}

int Finish(Table& table, StatFile* stat) {
  table.End();
  if (out_of_memory) throw std::bad_alloc();
  out.Flush();
  std::string failure = stat ? stat->failure() : "";
  if (out.error == 0 && out.fd != 1 && ::close(out.fd) != 0) out.error = errno;
  if (out.error != 0) failure = std::strerror(out.error);
  if (failure.empty()) return 0;
  std::fprintf(stderr, "qsurvey-data: %s: cannot write: %s\n", out.name.c_str(), failure.c_str());
  return 2;
}

// Before anything is read: a .sav or .dta file is binary and belongs in a file,
// not on a terminal. 0, or the status to end with.
int CheckBinaryGoesToAFile() {
  if (!options.Stat() || !options.output.empty() || !::isatty(1)) return 0;
  std::fprintf(stderr, "qsurvey-data: a .%s file is binary and standard output is a terminal; write it to a file with --output FILE\n",
               options.format.c_str());
  return 2;
}

// Once the first pass has found the longest run, before any output: a Stata
// file has room for so many variables. 0, or the status to end with.
int CheckStataRoom() {
  size_t variables = StatVariables();
  if (options.format != "dta" || options.long_shape || variables <= kStataVariables) return 0;
  std::fprintf(stderr,
               "qsurvey-data: a Stata file holds at most %zu variables, and the longest run needs %zu (six for "
               "the run, one a link field and one a record); write one row per answer with --long, or --format sav\n",
               kStataVariables, variables);
  return 2;
}

// One data file named; 0, or the status to end with.
int AddFile(const std::string& path, const std::string& station,
            std::map<std::pair<dev_t, ino_t>, size_t>& seen, std::map<std::string, size_t>& keys) {
  files.emplace_back();
  DataFile& f = files.back();
  f.path = path;
  std::string why;
  if (!Open(f, why)) return CannotRead(f, why);
  if (f.fd < 0) {
    auto [at, fresh] = seen.emplace(std::make_pair(f.device, f.inode), files.size() - 1);
    if (!fresh) {
      InputProblem("qsurvey-data: " + path + ": the same file as " + files[at->second].path + ", given twice; read once");
      files.pop_back();
      return 0;
    }
  }
  std::string name;
  ReadBeside(f, name);
  if (std::string shown = tools::TextUtf8(f.path); shown != f.path) f.shown = shown;
  f.key_prefix = tools::TextUtf8(f.online ? name : (station.empty() ? "" : station + "/") + name) + "@";
  file_width = std::max(file_width, f.Shown().size());
  // Two files whose runs would be keyed alike: stations not told apart, or
  // one online run's file twice (a copy under another folder).
  auto [at, fresh] = keys.emplace(f.key_prefix, files.size() - 1);
  if (!fresh && at->second != SIZE_MAX) {
    if (f.online)
      InputProblem("qsurvey-data: " + path + ": the same online run's name as " + files[at->second].path +
                   " (a copy?); both are read, keyed alike");
    else
      InputProblem("qsurvey-data: " + path + ": its runs' keys would be those of " + files[at->second].path +
                   "'s (a station's key is its data file's name and where the run begins); name each station with "
                   "--station NAME before its files");
    at->second = SIZE_MAX;  // said once
  }
  return 0;
}

// Every data file named, folders and lists opened up, in the order given; 0,
// or the status to end with.
int GatherFiles() {
  std::map<std::pair<dev_t, ino_t>, size_t> seen;
  std::map<std::string, size_t> keys;
  auto add = [&](const std::string& path, const std::string& station) -> int {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return AddFile(path, station, seen, keys);
    std::vector<std::string> paths;
    std::string why;
    if (!tools::FilesInFolder(path, ".txt", paths, why)) {
      std::fprintf(stderr, "qsurvey-data: %s: cannot read the folder: %s\n", path.c_str(), why.c_str());
      return 2;
    }
    files.reserve(files.size() + paths.size());
    for (std::string& p : paths) {
      if (int status = AddFile(p, station, seen, keys)) return status;
      std::string().swap(p);  // held once, in its DataFile
    }
    return 0;
  };
  for (const Input& in : options.data)
    if (int status = add(in.path, in.station)) return status;
  for (const auto& [list, station] : options.files_from) {
    std::vector<std::string> paths;
    std::string why;
    if (!tools::ReadFileList(list, paths, why)) {
      std::fprintf(stderr, "qsurvey-data: %s: cannot read the list of data files: %s\n",
                   list == "-" ? "standard input" : list.c_str(), why.c_str());
      return 2;
    }
    for (const std::string& p : paths)
      if (int status = add(p, station)) return status;
  }
  if (files.empty()) {
    std::fprintf(stderr, "qsurvey-data: no data file found in the folders and lists given\n");
    return 2;
  }
  return 0;
}

int Export() {
  if (int status = CheckBinaryGoesToAFile()) return status;
  if (int status = ReadQuestions()) return status;
  if (int status = GatherFiles()) return status;

  if (int status = CheckOutput()) return status;
  std::unique_ptr<Table> table = MakeTable();
  size_t problems = 0;
  if (options.TwoPasses()) {
    // A column for every record of the longest run, and a row that wide.
    if (!options.long_shape) memory_hint = "; --long needs memory for one answer at a time, not a whole run";
    if (int status = FirstPass(nullptr, problems)) return status;
    if (int status = CheckStataRoom()) return status;
    if (int status = OpenOutput()) return status;
    table->Begin();
    for (DataFile& f : files) {
      Runs runs(f, nullptr, table.get());
      std::string why;
      if (!Pass(f, runs, nullptr, true, why)) return CannotRead(f, why);
      runs.Close();
    }
  } else {
    if (int status = OpenOutput()) return status;
    table->Begin();
    if (int status = FirstPass(table.get(), problems)) return status;
  }
  if (int status = Finish(*table, dynamic_cast<StatFile*>(table.get()))) return status;
  if (input_problems > tools::kReportLimit)
    std::fprintf(stderr, "qsurvey-data: %zu more problems with the files given not shown\n", input_problems - tools::kReportLimit);
  return problems + input_problems == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = ParseOptions(argc, argv)) return status < 0 ? 0 : status;
  try {
    return Export();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qsurvey-data: out of memory: %s%s\n", std::strerror(ENOMEM), memory_hint);
    return 2;
  }
}
