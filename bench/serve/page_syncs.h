// What a run's page sends at each sync, for both of bench_serve's clients:
// the bytes the program writes to the data file for one answer after another,
// the run line's line end first, a wrap of a line end and seven blanks once
// the line holds more than 60 characters, each record six digits and a blank.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> Syncs(const std::vector<int>& values) {
  std::vector<std::string> syncs;
  std::string next = "\r\n";
  int line = 0;
  char record[16];
  for (int v : values) {
    if (line > 60) next += "\r\n       ", line = 7;
    std::snprintf(record, sizeof record, "%06d ", v);
    next += record;
    line += 7;
    syncs.push_back(next);
    next.clear();
  }
  return syncs;
}

}  // namespace bench
