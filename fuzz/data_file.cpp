// qsurvey-data's reading of a data file (tools::ReadDataFile) from any bytes:
// every run's records must lie within the values read, every record be six
// digits' worth or missing, and the problems counted whether written or not.
// Each input gets a DataFile of its own; nothing is kept between inputs.
#include <cstddef>
#include <cstdint>

#include "tools/data_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tools::DataFile file = tools::ReadDataFile(reinterpret_cast<const char*>(data), size, "fuzz.dat", nullptr);
  size_t next = 0;
  for (const tools::DataRun& run : file.runs) {
    if (run.line < 1 || run.first != next || run.count > file.values.size() - run.first) __builtin_trap();
    next += run.count;
  }
  if (next != file.values.size()) __builtin_trap();
  for (int32_t v : file.values)
    if (v != tools::kMissingRecord && (v < 0 || v > 100000)) __builtin_trap();
  return 0;
}
