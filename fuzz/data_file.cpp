// qsurvey-data's reading of a data file (tools::DataReader) from any bytes,
// handed over whole and again in pieces cut where the input's first byte says:
// both must find the same runs and records, every record six digits' worth or
// missing, every run's line and offset increasing, and the problems counted
// alike. Reading the same bytes again as far as `used` must also find the same,
// as qsurvey-data's second pass does. Nothing is kept between inputs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "survey/data_file.h"

namespace {

struct Seen : tools::DataEvents {
  std::vector<int64_t> events;  // -1 - line and the offset of each run, then its records
  void Run(long line, uint64_t offset) override {
    if (line < 1) __builtin_trap();
    events.push_back(-1 - line);
    events.push_back(int64_t(offset));
  }
  void Records(const int32_t* values, size_t count) override {
    if (count == 0) __builtin_trap();
    for (size_t i = 0; i < count; ++i) {
      if (values[i] != tools::kMissingRecord && (values[i] < 0 || values[i] > 100000)) __builtin_trap();
      events.push_back(values[i]);
    }
  }
};

struct Outcome {
  Seen seen;
  size_t problems = 0;
  uint64_t used = 0;
};

// Lines are cut short at a few hundred bytes so that inputs reach the limit.
Outcome Read(const char* data, size_t size, size_t piece, bool problems, size_t limit) {
  Outcome o;
  tools::Problems found("fuzz.dat");
  tools::DataReader reader(o.seen, problems ? &found : nullptr, limit);
  for (size_t at = 0; at < size; at += piece)
    if (!reader.Feed(data + at, size - at < piece ? size - at : piece)) break;
  reader.Finish();
  o.problems = found.count();
  o.used = reader.used();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  size_t limit = size > 1 ? 64 + bytes[1] * 4u : 64;
  Outcome whole = Read(data, size, size ? size : 1, true, limit);
  Outcome pieces = Read(data, size, size ? 1 + bytes[0] % 16 : 1, true, limit);
  if (whole.seen.events != pieces.seen.events || whole.problems != pieces.problems || whole.used != pieces.used)
    __builtin_trap();
  Outcome again = Read(data, size_t(whole.used), 4096, false, limit);
  if (again.seen.events != whole.seen.events) __builtin_trap();
  // Runs in increasing order of line and offset, within the bytes read.
  int64_t line = 0, offset = -1;
  const std::vector<int64_t>& e = whole.seen.events;
  for (size_t i = 0; i + 1 < e.size(); ++i) {
    if (e[i] >= tools::kMissingRecord) continue;
    if (-1 - e[i] <= line || e[i + 1] <= offset || uint64_t(e[i + 1]) > whole.used) __builtin_trap();
    line = -1 - e[i], offset = e[i + 1];
    ++i;
  }
  return 0;
}
