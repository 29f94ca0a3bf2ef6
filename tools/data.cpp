// qsurvey-data: reads a data file back into runs and writes them as CSV or JSON.
//
// Every run appends a line end, which begins its run line, then one record per
// rating or numeric page, six digits and a blank, with a wrap of a line end and
// seven blanks once the line holds more than 60 characters. So a run is a line
// that does not begin with seven blanks, with the continuation lines after it
// that do; the file's first line, before any run, is empty. Older files may
// have bare line feeds and a Ctrl-Z at the end. A record that is not six digits
// is reported with its line and column and left empty; the rest is read. The
// reading itself is in data_file.cpp; this file takes the options, checks the
// runs against the question file and writes the rows or the summary (main).
// Exit status: 0 all read and matching, 1 problems found, 2 bad usage or a file
// that cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/data_file.h"
#include "tools/survey.h"

namespace {

const char* const kUsage = "usage: qsurvey-data DATAFILE [--questions QUESTIONS] [--format csv|json] [--summary]\n";

const char* const kHelp =
    "Reads a qsurvey data file and writes one row per run, one column per\n"
    "recording page in order, on standard output.\n"
    "\n"
    "  --questions QUESTIONS  name the columns after the question file's pages and\n"
    "                         report runs whose record count does not match it\n"
    "                         (ended early by Esc, an unrecognised page or a break)\n"
    "  --format csv|json      CSV (RFC 4180, the default) or JSON\n"
    "  --summary              per column: count, mean, median, minimum, maximum\n"
    "  --help                 this text\n"
    "\n"
    "Malformed records are reported on standard error as FILE:LINE:COLUMN and\n"
    "left empty; the rest of the file is read.\n"
    "Exit status: 0 no problems, 1 problems found, 2 bad usage or unreadable file.\n";

constexpr int32_t kMissing = tools::kMissingRecord;

struct Column {
  std::string name;
  const tools::Page* page = nullptr;  // with --questions
};

std::string data_path;

bool ReadFile(const std::string& path, std::string& bytes, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    why = "is a folder";
    return false;
  }
  bytes.resize(st.st_size > 0 ? size_t(st.st_size) : 0);
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  bytes.resize(done);
  ::close(fd);
  return true;
}

// Writes a number that is not negative and gives the end.
char* Digits(char* w, long v) {
  char s[24];
  char* b = s + sizeof s;
  do *--b = char('0' + v % 10), v /= 10;
  while (v > 0);
  size_t n = size_t(s + sizeof s - b);
  std::memcpy(w, b, n);
  return w + n;
}

// Output collected in a buffer and written in large pieces.
struct Out {
  std::string buf;
  void Flush() {
    std::fwrite(buf.data(), 1, buf.size(), stdout);
    buf.clear();
  }
  void Maybe() {
    if (buf.size() > (1u << 20)) Flush();
  }
  Out& operator<<(const std::string& s) { return buf += s, *this; }
  Out& operator<<(const char* s) { return buf += s, *this; }
  Out& operator<<(char c) { return buf += c, *this; }
  void Number(long v) {
    char s[24];
    char* e = s + sizeof s;
    char* b = e;
    bool negative = v < 0;
    unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do *--b = char('0' + u % 10), u /= 10;
    while (u);
    if (negative) *--b = '-';
    buf.append(b, size_t(e - b));
  }
};

std::string Csv(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string q = "\"";
  for (char c : field) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string Decimal(double v) {
  char s[64];
  std::snprintf(s, sizeof s, "%.3f", v);
  std::string t = s;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

std::string ColumnName(const tools::Page& p) {
  std::string kind = p.kind >= '0' && p.kind <= '9' ? "1.." + std::to_string(p.bound) : tools::KindLabel(p);
  std::string text = tools::Cp437ToUtf8(p.text);
  return "page " + std::to_string(p.number) + " (" + kind + ")" + (text.empty() ? "" : " " + text);
}

void WriteRows(const tools::DataFile& file, const std::vector<Column>& columns, bool json) {
  const std::vector<int32_t>& values = file.values;
  const std::vector<tools::DataRun>& runs = file.runs;
  Out out;
  if (json) {
    out << "{\"file\": " << tools::Json(data_path) << ", \"columns\": [";
    for (size_t c = 0; c < columns.size(); ++c) {
      out << (c ? ",\n  " : "\n  ") << "{\"column\": ";
      out.Number(long(c + 1));
      out << ", \"name\": " << tools::Json(columns[c].name);
      if (const tools::Page* p = columns[c].page) {
        out << ", \"page\": ";
        out.Number(p->number);
        out << ", \"kind\": " << tools::Json(std::string(1, char(p->kind))) << ", \"line\": ";
        out.Number(p->line);
        out << ", \"text\": " << tools::Json(p->text);
      }
      out << "}";
    }
    out << (columns.empty() ? "], \"runs\": [" : "\n], \"runs\": [");
    for (size_t r = 0; r < runs.size(); ++r) {
      out << (r ? ",\n  " : "\n  ") << "{\"run\": ";
      out.Number(long(r + 1));
      out << ", \"line\": ";
      out.Number(runs[r].line);
      out << ", \"records\": [";
      for (size_t i = 0; i < runs[r].count; ++i) {
        if (i) out << ", ";
        int32_t v = values[runs[r].first + i];
        if (v == kMissing) out << "null";
        else out.Number(v);
      }
      out << "]}";
      out.Maybe();
    }
    out << (runs.empty() ? "]}\n" : "\n]}\n");
  } else {
    out << "run,line";
    for (const Column& c : columns) out << ',' << Csv(c.name);
    out << "\r\n";
    std::string row;
    for (size_t r = 0; r < runs.size(); ++r) {
      // At most 24 characters for each number and its comma.
      row.resize(2 * 24 + columns.size() * 8 + 2);
      char* w = row.data();
      w = Digits(w, long(r + 1));
      *w++ = ',';
      w = Digits(w, runs[r].line);
      const int32_t* v = values.data() + runs[r].first;
      for (size_t i = 0; i < columns.size(); ++i) {
        *w++ = ',';
        if (i < runs[r].count && v[i] != kMissing) w = Digits(w, v[i]);
      }
      *w++ = '\r', *w++ = '\n';
      out.buf.append(row.data(), size_t(w - row.data()));
      out.Maybe();
    }
  }
  out.Flush();
}

void WriteSummary(const tools::DataFile& file, const std::vector<Column>& columns, bool json) {
  const std::vector<int32_t>& values = file.values;
  const std::vector<tools::DataRun>& runs = file.runs;
  Out out;
  if (json) out << "{\"file\": " << tools::Json(data_path) << ", \"runs\": " << std::to_string(runs.size()) << ", \"columns\": [";
  else out << "column,name,count,mean,median,minimum,maximum\r\n";
  std::vector<int32_t> column;
  for (size_t c = 0; c < columns.size(); ++c) {
    column.clear();
    for (const tools::DataRun& r : runs)
      if (c < r.count && values[r.first + c] != kMissing) column.push_back(values[r.first + c]);
    std::string count = std::to_string(column.size()), mean, median, least, most;
    if (!column.empty()) {
      double sum = 0;
      for (int32_t v : column) sum += v;
      mean = Decimal(sum / double(column.size()));
      size_t half = column.size() / 2;
      std::nth_element(column.begin(), column.begin() + long(half), column.end());
      double mid = column[half];
      if (column.size() % 2 == 0) mid = (mid + *std::max_element(column.begin(), column.begin() + long(half))) / 2;
      median = Decimal(mid);
      least = std::to_string(*std::min_element(column.begin(), column.end()));
      most = std::to_string(*std::max_element(column.begin(), column.end()));
    }
    if (json) {
      auto field = [](const std::string& v) { return v.empty() ? std::string("null") : v; };
      out << (c ? ",\n  " : "\n  ") << "{\"column\": " << std::to_string(c + 1) << ", \"name\": " << tools::Json(columns[c].name)
          << ", \"count\": " << count << ", \"mean\": " << field(mean) << ", \"median\": " << field(median)
          << ", \"minimum\": " << field(least) << ", \"maximum\": " << field(most) << "}";
    } else {
      out << std::to_string(c + 1) << ',' << Csv(columns[c].name) << ',' << count << ',' << mean << ',' << median << ','
          << least << ',' << most << "\r\n";
    }
  }
  if (json) out << (columns.empty() ? "]}\n" : "\n]}\n");
  out.Flush();
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "qsurvey-data: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string questions_path, format = "csv";
  bool summary = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name, std::string& into) {
      size_t n = std::strlen(name);
      if (a == name) {
        if (i + 1 >= argc) return false;
        into = argv[++i];
        return true;
      }
      into = a.substr(n + 1);
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--summary") {
      summary = true;
    } else if (a == "--questions" || a.rfind("--questions=", 0) == 0) {
      if (!value("--questions", questions_path) || questions_path.empty()) return Usage("--questions needs a question file");
    } else if (a == "--format" || a.rfind("--format=", 0) == 0) {
      if (!value("--format", format) || (format != "csv" && format != "json"))
        return Usage("--format takes csv or json, not '" + format + "'");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (data_path.empty()) {
      data_path = a;
    } else {
      return Usage("one data file only: " + a);
    }
  }
  if (data_path.empty()) return Usage("no data file given");

  // The questionnaire first: its pages name the columns.
  tools::Survey survey;
  std::vector<Column> columns;
  size_t expected = 0;
  if (!questions_path.empty()) {
    survey.path = questions_path;
    tools::StartScreen(tools::Adapter::kVga, "qsurvey-data");
    std::string why;
    if (!tools::Read(survey, nullptr, why)) {
      std::fprintf(stderr, "qsurvey-data: %s: cannot open the question file: %s\n", questions_path.c_str(), why.c_str());
      return 2;
    }
    for (const tools::Page& p : survey.pages) {
      if (!p.Passable()) {
        std::fprintf(stderr, "%s:%ld: warning: every run ends at page %d (status 200); later pages have no column\n",
                     questions_path.c_str(), p.end_line, p.number);
        break;
      }
      if (p.Recording()) columns.push_back({ColumnName(p), &p});
    }
    expected = columns.size();
  }

  std::string bytes, why;
  if (!ReadFile(data_path, bytes, why)) {
    std::fprintf(stderr, "qsurvey-data: %s: cannot read the data file: %s\n", data_path.c_str(), why.c_str());
    return 2;
  }
  tools::DataFile file = tools::ReadDataFile(bytes.data(), bytes.size(), data_path);
  bytes = std::string();
  const std::vector<int32_t>& values = file.values;
  const std::vector<tools::DataRun>& runs = file.runs;

  size_t widest = 0;
  for (const tools::DataRun& r : runs) widest = std::max(widest, r.count);
  for (size_t c = columns.size(); c < widest; ++c) columns.push_back({"record " + std::to_string(c + 1), nullptr});

  if (!questions_path.empty()) {
    for (size_t r = 0; r < runs.size(); ++r) {
      const tools::DataRun& run = runs[r];
      if (run.count == expected) continue;
      std::string m = "run " + std::to_string(r + 1) + " holds " + std::to_string(run.count) + " record" +
                      (run.count == 1 ? "" : "s") + ", the questionnaire " + std::to_string(expected) + ": ";
      m += run.count < expected ? "ended early (Esc, an unrecognised page or a break)"
                                : "more than its pages record (written with another question file?)";
      file.Report(run.line, 0, m);
    }
    // Answers the pages cannot have given.
    for (size_t c = 0; c < expected; ++c) {
      const tools::Page& p = *columns[c].page;
      int32_t least = p.kind >= '0' && p.kind <= '9' ? 1 : 0;
      int32_t most = p.kind >= '0' && p.kind <= '9' ? p.bound : 100000;
      for (size_t r = 0; r < runs.size(); ++r) {
        if (c >= runs[r].count) continue;
        int32_t v = values[runs[r].first + c];
        if (v != kMissing && (v < least || v > most))
          file.Report(runs[r].line, 0, "run " + std::to_string(r + 1) + ": record " + std::to_string(v) + " for page " +
                                      std::to_string(p.number) + " lies outside " + std::to_string(least) + ".." +
                                      std::to_string(most));
      }
    }
  }
  if (file.problems > tools::kReportLimit)
    std::fprintf(stderr, "%s: %zu more problems not shown\n", data_path.c_str(), file.problems - tools::kReportLimit);

  if (summary) WriteSummary(file, columns, format == "json");
  else WriteRows(file, columns, format == "json");
  return file.problems == 0 ? 0 : 1;
}
