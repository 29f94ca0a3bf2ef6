// Reading a data file into runs (see data_file.h). A run is a line that does
// not begin with seven blanks, with the continuation lines after it that do;
// the file's first line, before any run, is empty. Older files may have bare
// line feeds and a Ctrl-Z at the end. Parse splits the lines, ReadRecords takes
// a line's records.
#include "tools/data_file.h"

#include <algorithm>
#include <cstring>

#include "tools/survey.h"

namespace tools {
namespace {

constexpr int kWrapIndent = 7;

std::string Shown(const char* begin, const char* end) {
  std::string s(begin, size_t(std::min<std::ptrdiff_t>(end - begin, 20)));
  return Cp437ToUtf8(s) + (end - begin > 20 ? "..." : "");
}

// The records of one line, from `p` to `end`.
void ReadRecords(DataFile& file, const char* line_start, const char* p, const char* end, long line) {
  DataRun& run = file.runs.back();
  for (;;) {
    // The usual record, six digits and a blank, taken at once.
    while (end - p >= 7 && p[6] == ' ' && unsigned(p[0] - '0') < 10 && unsigned(p[1] - '0') < 10 &&
           unsigned(p[2] - '0') < 10 && unsigned(p[3] - '0') < 10 && unsigned(p[4] - '0') < 10 &&
           unsigned(p[5] - '0') < 10 && (p == line_start || p[-1] == ' ')) {
      int32_t v = (p[0] - '0') * 100000 + (p[1] - '0') * 10000 + (p[2] - '0') * 1000 + (p[3] - '0') * 100 +
                  (p[4] - '0') * 10 + (p[5] - '0');
      if (v > 100000) break;
      file.values.push_back(v);
      ++run.count;
      p += 7;
    }
    while (p < end && (*p == ' ' || *p == '\r')) ++p;
    if (p >= end) return;
    const char* t = p;
    while (p < end && *p != ' ' && *p != '\r') ++p;
    int32_t v = 0;
    bool ok = p - t == 6;
    for (const char* d = t; ok && d < p; ++d) {
      if (*d < '0' || *d > '9') ok = false;
      else v = v * 10 + (*d - '0');
    }
    if (!ok) {
      file.Report(line, long(t - line_start) + 1,
                  "malformed record '" + Shown(t, p) + "' (a record is six digits and a blank)");
      v = kMissingRecord;
    } else if (v > 100000) {
      file.Report(line, long(t - line_start) + 1,
                  "record " + std::string(t, 6) + " is above 100000, more than any page records");
      v = kMissingRecord;
    }
    file.values.push_back(v);
    ++run.count;
  }
}

void Parse(DataFile& file, const char* data, size_t size) {
  const char* end = data + size;
  if (const void* z = std::memchr(data, 26, size)) {
    const char* zp = static_cast<const char*>(z);
    bool only_end = true;
    for (const char* c = zp + 1; c < end && only_end; ++c) only_end = *c == '\r' || *c == '\n' || *c == 26;
    if (!only_end) {
      long line = 1 + long(std::count(data, zp, '\n'));
      file.Report(line, 0, "a Ctrl-Z ends the file here; the " + std::to_string(end - zp - 1) + " bytes after it are not read");
    }
    end = zp;
  }
  long line = 1;
  for (const char* p = data; p <= end; ++line) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* stop = lf ? lf : end;
    bool continuation = stop - p >= kWrapIndent && std::memcmp(p, "       ", kWrapIndent) == 0;
    bool first_line = line == 1;
    if (continuation && file.runs.empty()) {
      file.Report(line, 1, "continuation line before any run line; read as a run of its own");
      continuation = false;
    }
    bool empty = p == stop || (stop - p == 1 && *p == '\r');
    if (!continuation && !(first_line && empty)) file.runs.push_back({line, file.values.size(), 0});
    if (!file.runs.empty()) ReadRecords(file, p, continuation ? p + kWrapIndent : p, stop, line);
    if (!lf) break;
    p = lf + 1;
  }
}

}  // namespace

void DataFile::Report(long line, long column, const std::string& message) {
  if (++problems <= kReportLimit && report) {
    if (column > 0) std::fprintf(report, "%s:%ld:%ld: %s\n", path.c_str(), line, column, message.c_str());
    else std::fprintf(report, "%s:%ld: %s\n", path.c_str(), line, message.c_str());
  }
}

DataFile ReadDataFile(const char* data, size_t size, const std::string& path, std::FILE* report) {
  DataFile file;
  file.path = path;
  file.report = report;
  file.values.reserve(size / 7 + 1);
  Parse(file, size > 0 ? data : "", size);
  return file;
}

}  // namespace tools
