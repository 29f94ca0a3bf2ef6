// The data file read back into runs: what qsurvey-data and the data-file
// fuzzer share. Every run appends a line end, which begins its run line, then
// one record per rating or numeric page, six digits and a blank, wrapped with a
// line end and seven blanks once the line holds more than 60 characters. A
// record that is not six digits is reported with its line and column and kept
// as kMissingRecord; the rest is read. Start with `ReadDataFile`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tools {

constexpr int32_t kMissingRecord = -1;  // a record that could not be read
constexpr size_t kReportLimit = 100;    // problems reported one by one; the rest counted

struct DataRun {
  long line;     // line of the file where the run line is
  size_t first;  // index of its first record in `DataFile::values`
  size_t count;  // records in the run
};

struct DataFile {
  std::string path;             // as the problem lines name the file
  std::vector<int32_t> values;  // every run's records, one run after another
  std::vector<DataRun> runs;
  size_t problems = 0;          // found so far, reported or not
  std::FILE* report = stderr;   // where the first kReportLimit problems go; nullptr for none

  // Counts a problem and, while under the limit, writes it as
  // PATH:LINE:COLUMN: MESSAGE (PATH:LINE: MESSAGE when column is 0).
  void Report(long line, long column, const std::string& message);
};

// Reads the bytes of a data file, writing each problem to `report` as it is
// found. Further problems about the runs may be added with DataFile::Report.
DataFile ReadDataFile(const char* data, size_t size, const std::string& path, std::FILE* report = stderr);

}  // namespace tools
