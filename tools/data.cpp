// qsurvey-data: reads data files back into runs and writes them as CSV, JSON,
// an SPSS .sav or a Stata .dta file, one row per run or (--long) one per answer,
// or a summary of each page's answers.
//
// Every run appends a line end, which begins its run line, then one record per
// rating or numeric page, six digits and a blank, with a wrap of a line end and
// seven blanks once the line holds more than 60 characters. The reading is in
// data_file.cpp and goes a piece at a time; the tables here take the runs as
// they come, so memory stays the same whatever the size of the files. A row per
// run needs the widest run (and .sav and .dta the number of rows) before the
// first row, so that shape reads every file twice: the first pass counts and
// checks, the second writes. Input that cannot be read twice (a pipe) is kept in
// a temporary file during the first pass. main takes the options, Pass reads a
// file, Runs numbers and checks its runs, and each Table writes one shape.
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
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "survey/data_file.h"
#include "survey/survey.h"

namespace {

const char* const kUsage =
    "usage: qsurvey-data DATAFILE... [--questions QUESTIONS] [--format csv|json|sav|dta] [--output FILE] [--long] "
    "[--summary]\n";

const char* const kHelp =
    "Reads qsurvey data files and writes one row per run, one column per\n"
    "recording page in order, on standard output.\n"
    "\n"
    "  --questions QUESTIONS  name the columns after the question file's pages, label\n"
    "                         them in .sav and .dta files, and report runs whose\n"
    "                         record count does not match it (ended early by Esc,\n"
    "                         an unrecognised page or a break)\n"
    "  --format FORMAT        csv (RFC 4180, the default), json, sav (SPSS) or dta\n"
    "                         (Stata)\n"
    "  --output FILE          write to FILE instead of standard output\n"
    "  --long                 one row per answer: file, run, page, value\n"
    "  --summary              per column: count, missing, mean, median, minimum,\n"
    "                         maximum (csv or json)\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "Several data files (one per station) give their rows in the order given.\n"
    "Malformed records are reported on standard error as FILE:LINE:COLUMN and\n"
    "left empty; the rest of the file is read. A run that ended early is no fault.\n"
    "Exit status: 0 no problems, 1 problems found, 2 bad usage, a file that cannot\n"
    "be read, output that cannot be written or held, or too little memory.\n";

constexpr int32_t kMissing = tools::kMissingRecord;
constexpr int32_t kTop = 100000;  // the right end of a rating line, the most any record holds

// ---- What the command was asked -------------------------------------------

struct Options {
  std::vector<std::string> data;
  std::string questions, format = "csv", output;
  bool long_shape = false, summary = false;
  bool Stat() const { return format == "sav" || format == "dta"; }
  // A row per run, or any row count a .sav or .dta header needs, is known after a first pass only.
  bool TwoPasses() const { return !summary && (!long_shape || Stat()); }
};

struct Column {
  std::string name;                   // CSV and JSON
  std::string variable;               // .sav and .dta
  const tools::Page* page = nullptr;  // with --questions
};

struct DataFile {
  std::string path;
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
    return buf.append(s, size_t(std::snprintf(s, sizeof s, "%ld", v))), *this;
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
  for (size_t i = 0; i < files.size(); ++i) s += (i ? ", " : "") + tools::Json(files[i].path);
  return s + "]";
}

// The page of the question file a column is, 0 when not known (no --questions,
// or a record past the questionnaire's pages).
long PageOf(size_t column) { return column < expected ? columns[column].page->number : 0; }

// A page's kind as the question file writes it: D, A, S, or a numeric page's bound.
std::string KindText(const tools::Page& p) { return p.Numeric() ? p.bound_text : std::string(1, char(p.kind)); }

// ---- The shapes --------------------------------------------------------------

class Table {
 public:
  virtual ~Table() = default;
  virtual void Begin() {}
  virtual void Run(const DataFile& file, long run, long line, uint64_t offset) = 0;
  // Records of the current run; the first is its record `first` (from 0).
  virtual void Records(const int32_t* v, size_t n, size_t first) = 0;
  virtual void EndRun(size_t /*count*/) {}
  virtual void End() {}
};

// CSV, a row per run: file,run,line, then one cell per column, empty where missing.
class CsvRows : public Table {
  void Begin() override {
    out << "file,run,line";
    for (const Column& c : columns) out << ',' << tools::Csv(c.name);
    out << "\r\n";
  }
  void Run(const DataFile& file, long run, long line, uint64_t) override {
    out << tools::Csv(file.path) << ',' << run << ',' << line;
  }
  std::vector<char> cells_;
  void Records(const int32_t* v, size_t n, size_t) override {
    // A comma and at most six digits a record.
    cells_.resize(std::max(cells_.size(), n * 7));
    char* w = cells_.data();
    for (size_t i = 0; i < n; ++i) *w++ = ',', w = Out::Digits(w, v[i]);
    out.buf.append(cells_.data(), size_t(w - cells_.data()));
  }
  void EndRun(size_t count) override {
    out.buf.append(columns.size() - count, ',');
    out << "\r\n";
    out.Maybe();
  }
};

// JSON, an object per run holding the records it has.
class JsonRows : public Table {
  bool any_ = false;
  void Begin() override {
    out << '{' << JsonFiles() << ", \"columns\": [";
    for (size_t c = 0; c < columns.size(); ++c) {
      out << (c ? ",\n  " : "\n  ") << "{\"column\": " << long(c + 1) << ", \"name\": " << tools::Json(columns[c].name);
      if (const tools::Page* p = columns[c].page)
        out << ", \"page\": " << long(p->number) << ", \"kind\": " << tools::Json(KindText(*p))
            << ", \"line\": " << p->line << ", \"text\": " << tools::Json(p->text);
      out << '}';
    }
    out << (columns.empty() ? "], \"runs\": [" : "\n], \"runs\": [");
  }
  void Run(const DataFile& file, long run, long line, uint64_t) override {
    out << (any_ ? ",\n  " : "\n  ") << '{';
    out << "\"file\": " << tools::Json(file.path) << ", \"run\": " << run << ", \"line\": " << line << ", \"records\": [";
    any_ = true;
  }
  void Records(const int32_t* v, size_t n, size_t first) override {
    for (size_t i = 0; i < n; ++i) {
      if (first + i) out << ", ";
      if (v[i] == kMissing) out << "null";
      else out.Value(v[i]);
    }
  }
  void EndRun(size_t) override {
    out << "]}";
    out.Maybe();
  }
  void End() override { out << (any_ ? "\n]}\n" : "]}\n"); }
};

// CSV, a row per answer: file,run,record,page,value.
class CsvAnswers : public Table {
  std::string run_;                 // "file,run," for the current run
  std::vector<std::string> pages_;  // "record,page," per column
  std::vector<char> row_;
  void Begin() override { out << "file,run,record,page,value\r\n"; }
  void Run(const DataFile& file, long run, long, uint64_t) override {
    run_ = tools::Csv(file.path) + ',' + std::to_string(run) + ',';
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

// JSON, an array of objects {file, run, record, page, value}.
class JsonAnswers : public Table {
  std::string file_;
  long run_ = 0;
  bool any_ = false;
  void Begin() override { out << '['; }
  void Run(const DataFile& file, long run, long, uint64_t) override { file_ = tools::Json(file.path), run_ = run; }
  void Records(const int32_t* v, size_t n, size_t first) override {
    for (size_t i = 0; i < n; ++i, any_ = true) {
      out << (any_ ? ",\n  " : "\n  ") << "{\"file\": " << file_ << ", \"run\": " << run_
          << ", \"record\": " << long(first + i + 1) << ", \"page\": ";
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
  void Run(const DataFile&, long, long, uint64_t) override { ++runs_; }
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
    else out << "column,name,count,missing,mean,median,minimum,maximum\r\n";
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
        out << (c ? ",\n  " : "\n  ") << "{\"column\": " << long(c + 1) << ", \"name\": " << tools::Json(columns[c].name)
            << ", \"count\": " << n << ", \"missing\": " << missing << ", \"mean\": " << field(mean)
            << ", \"median\": " << field(median) << ", \"minimum\": " << field(least) << ", \"maximum\": " << field(most)
            << '}';
      } else {
        out << std::to_string(c + 1) << ',' << tools::Csv(columns[c].name) << ',' << n << ',' << missing << ',' << mean << ','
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
constexpr size_t kFirstVariables = 3;  // file, run, and line or record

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
  const DataFile* file_ = nullptr;
  long run_ = 0;
  bool dta_ = options.format == "dta";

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
      readstat_variable_t* v = readstat_add_variable(writer_, c.variable.c_str(), READSTAT_TYPE_INT32, 0);
      if (!c.page) continue;
      bool shortened = false;
      std::string label = dta_ ? FitLabel(QuestionText(*c.page), kStataLabelBytes, kStataLabelCharacters, shortened)
                               : FitLabel(QuestionText(*c.page), kSpssLabelBytes, kSpssLabelBytes, shortened);
      if (shortened && cut++ == 0) first_cut = c.page->number;
      readstat_variable_set_label(v, label.c_str());
      if (IsRatingKind(c.page->kind)) readstat_variable_set_label_set(v, Ends(c.page->kind));
    }
    if (cut > 0)
      std::fprintf(stderr, "qsurvey-data: %zu question text%s longer than a%s label holds (%s): cut at a word, page %d the first\n",
                   cut, cut == 1 ? " is" : "s are", dta_ ? " Stata" : "n SPSS", dta_ ? "80 characters" : "256 bytes",
                   first_cut);
  }

  void Begin() override {
    // ReadStat does not check its own allocations: what it will take for the
    // variables is asked for first, so that too little memory is a refusal, not a crash.
    size_t variables = kFirstVariables + (options.long_shape ? 2 : columns.size());
    void* room = std::malloc(variables * 2 * (sizeof(readstat_variable_t) + 1024));
    if (!room) throw std::bad_alloc();
    std::free(room);

    writer_ = readstat_writer_init();
    Check(readstat_set_data_writer(writer_, WriteStat));
    size_t width = 1;
    for (const DataFile& f : files) width = std::max(width, f.path.size());
    readstat_add_variable(writer_, "file", READSTAT_TYPE_STRING, std::min<size_t>(width, 2045));
    readstat_add_variable(writer_, "run", READSTAT_TYPE_INT32, 0);
    long rows = 0;
    if (options.long_shape) {
      readstat_add_variable(writer_, "record", READSTAT_TYPE_INT32, 0);
      readstat_add_variable(writer_, "page", READSTAT_TYPE_INT32, 0);
      readstat_add_variable(writer_, "value", READSTAT_TYPE_INT32, 0);
      for (const DataFile& f : files) rows += long(f.records);
    } else {
      // A whole number; past 2^31 lines (files over 4 GB) only a double holds it exactly.
      readstat_variable_set_format(readstat_add_variable(writer_, "line", READSTAT_TYPE_DOUBLE, 0),
                                   dta_ ? "%15.0f" : "F15.0");
      AddColumns();
      for (const DataFile& f : files) rows += f.runs;
    }
    Check(dta_ ? readstat_begin_writing_dta(writer_, this, rows) : readstat_begin_writing_sav(writer_, this, rows));
  }

  void Run(const DataFile& file, long run, long line, uint64_t) override {
    file_ = &file, run_ = run;
    if (options.long_shape) return;
    Row();
    Check(readstat_insert_double_value(writer_, Variable(2), double(line)));
  }
  void Row() {
    Check(readstat_begin_row(writer_));
    std::string path = file_->path.substr(0, 2045);
    Check(readstat_insert_string_value(writer_, Variable(0), path.c_str()));
    Check(readstat_insert_int32_value(writer_, Variable(1), int32_t(run_)));
  }
  void Value(int i, int32_t v) {
    if (v == kMissing) Check(readstat_insert_missing_value(writer_, Variable(i)));
    else Check(readstat_insert_int32_value(writer_, Variable(i), v));
  }
  void Records(const int32_t* v, size_t n, size_t first) override {
    for (size_t i = 0; i < n; ++i) {
      if (!options.long_shape) {
        Value(int(kFirstVariables + first + i), v[i]);
        continue;
      }
      Row();
      long page = PageOf(first + i);
      Value(2, int32_t(first + i + 1));
      Value(3, page ? int32_t(page) : kMissing);
      Value(4, v[i]);
      Check(readstat_end_row(writer_));
    }
  }
  void EndRun(size_t count) override {
    if (options.long_shape) return;
    for (size_t c = count; c < columns.size(); ++c) Value(int(kFirstVariables + c), kMissing);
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
    if (table_) table_->Run(file_, run_, line, offset);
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
    if (table_) table_->EndRun(count_);
  }

 private:
  DataFile& file_;
  tools::Problems* checks_;
  Table* table_;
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
      options.data.push_back(a);
    }
  }
  if (options.data.empty()) return Usage("no data file given");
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
    std::string kind = p.Numeric() ? "1.." + std::to_string(p.bound) : tools::KindLabel(p);
    std::string text = tools::Cp437ToUtf8(p.text);
    columns.push_back({"page " + std::to_string(p.number) + " (" + kind + ")" + (text.empty() ? "" : " " + text),
                       "p" + std::to_string(p.number), &p});
  }
  expected = columns.size();
  return 0;
}

// Columns past the questionnaire's, for the longest run.
void Widen(size_t widest) {
  for (size_t c = columns.size(); c < widest; ++c) {
    std::string n = std::to_string(c + 1);
    columns.push_back({"record " + n, (options.questions.empty() ? "p" : "record") + n, nullptr});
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
  size_t variables = kFirstVariables + columns.size();
  if (options.format != "dta" || options.long_shape || variables <= kStataVariables) return 0;
  std::fprintf(stderr,
               "qsurvey-data: a Stata file holds at most %zu variables, and the longest run needs %zu (file, run, "
               "line and one a record); write one row per answer with --long, or --format sav\n",
               kStataVariables, variables);
  return 2;
}

int Export() {
  if (int status = CheckBinaryGoesToAFile()) return status;
  if (int status = ReadQuestions()) return status;
  for (const std::string& path : options.data) {
    files.push_back({path});
    std::string why;
    if (!Open(files.back(), why)) return CannotRead(files.back(), why);
  }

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
  return problems == 0 ? 0 : 1;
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
