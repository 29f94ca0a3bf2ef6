// The data file read back into runs, a piece at a time: what qsurvey-data and
// the data-file fuzzer share. Every run appends a line end, which begins its
// run line, then one record per rating or numeric page, six digits and a blank,
// wrapped with a line end and seven blanks once the line holds more than 60
// characters. A record that is not six digits is reported with its line and
// column and handed on as kMissingRecord; the rest is read. A line that holds
// no record and is no continuation (a note, a byte-order mark, a few blanks) is
// reported with its line and begins no run. Only the line being
// read is held, so memory does not grow with the file. Start with `DataReader`.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tools {

constexpr int32_t kMissingRecord = -1;    // a record that could not be read
constexpr size_t kReportLimit = 100;      // problems listed one by one; the rest counted
constexpr size_t kLineLimit = 1u << 20;   // a line of the program's is 65 bytes; past this the file is not one

// The problems found in one data file, listed in this order whenever they were
// found: the file's own, unreadable records, runs that do not fit the
// questionnaire, answers its pages cannot give.
class Problems {
 public:
  enum Kind { kFile, kRecord, kRun, kValue };
  explicit Problems(std::string path) : path_(std::move(path)) {}

  // Whether a problem of this kind would still be listed; if not, Add only counts it.
  bool Keeps(Kind kind) const { return kept_[kind].size() < kReportLimit; }
  // Counts a problem; kept as PATH:LINE:COLUMN: MESSAGE (PATH:LINE: MESSAGE when column is 0).
  void Add(Kind kind, long line, long column, const std::string& message);
  // Lists what is worth knowing and is no fault of the file (a run that ended
  // early), in the same way; it is not counted.
  void Note(Kind kind, long line, long column, const std::string& message);
  size_t count() const { return count_; }
  // The first kReportLimit problems, then how many more there were.
  void Write(std::FILE* to) const;

 private:
  std::string path_;
  std::array<std::vector<std::string>, 4> kept_;
  size_t count_ = 0;   // problems
  size_t listed_ = 0;  // problems and notes
  void List(Kind kind, long line, long column, const std::string& message);
};

// What the reader finds, in file order.
class DataEvents {
 public:
  virtual ~DataEvents() = default;
  // A run begins: its line in the file and the byte offset where the run
  // begins, at the line end before that line (the "data offset" of the run's
  // recording); 0 for a run on the file's first line.
  virtual void Run(long line, uint64_t offset) = 0;
  // The next records of the current run, one line's worth.
  virtual void Records(const int32_t* values, size_t count) = 0;
};

// Reads a data file handed to it in pieces of any size. Older files may have
// bare line feeds and a Ctrl-Z at the end; a Ctrl-Z ends the data wherever it is.
// A line longer than kLineLimit (a file that is not a data file, or /dev/zero)
// stops the reading: the file is taken to end where that line begins.
class DataReader {
 public:
  DataReader(DataEvents& events, Problems* problems, size_t line_limit = kLineLimit)
      : events_(events), problems_(problems), line_limit_(line_limit) {}

  // The next bytes of the file. False once the reading has stopped.
  bool Feed(const char* data, size_t size);
  // The file has ended.
  void Finish();
  // Holds the bytes to the layout the program itself writes, as a server taking
  // a run's data must: every line end CR LF, the first line empty, each record
  // six digits and one blank with nothing between records, and a line ended
  // only once it holds more than 60 characters (and never more than 63). What
  // differs is a problem of kind kRecord. Older files, edited by hand or copied
  // through other systems, are read without it.
  void HoldToProgramLayout() { program_layout_ = true; }
  // Bytes of the file up to where the reading stopped: read again as far, a
  // second pass finds the same runs.
  uint64_t used() const { return stopped_ ? stop_at_ : offset_; }
  bool stopped() const { return stopped_; }

 private:
  void Line(const char* begin, const char* end);  // one line, its line feed left off
  bool Fits(size_t length);                       // false: the line is too long, and the reading stops
  void ReadRecords(const char* line, const char* p, const char* end);
  void Tail(const char* data, size_t size);       // bytes after the Ctrl-Z
  void Report(Problems::Kind kind, long column, const std::string& message);
  void CheckLayout(const char* begin, const char* end, bool ended);  // one line, as the program writes it

  DataEvents& events_;
  Problems* problems_;          // nullptr: problems are not wanted
  size_t line_limit_;
  std::string pending_;         // the line begun and not yet ended
  std::vector<int32_t> values_; // the current line's records
  uint64_t offset_ = 0;         // bytes taken so far
  uint64_t line_start_ = 0;     // offset of the current line
  long line_ = 1;
  bool run_open_ = false;
  bool last_cr_ = false;        // the line before ended with CR LF, not a bare line feed
  bool ended_ = false;          // a Ctrl-Z was seen
  long z_line_ = 0;
  uint64_t after_z_ = 0;        // bytes after the Ctrl-Z
  bool only_line_ends_ = true;  // ... all of them line ends or Ctrl-Zs
  uint64_t tail_line_ = 0;      // length of the line the bytes after the Ctrl-Z are in
  bool stopped_ = false;
  uint64_t stop_at_ = 0;
  bool program_layout_ = false;
};

}  // namespace tools
