// What a run's page sends, for both of bench_serve's clients: the headers a
// browser puts on every request, and at each sync the bytes the program
// writes to the data file for one answer after another, the run line's line
// end first, a wrap of a line end and seven blanks once the line holds more
// than 60 characters, each record six digits and a blank.
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// What Chromium sends with a fetch() of the page's (or near enough).
inline constexpr std::pair<const char*, const char*> kBrowserHeaders[] = {
    {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"},
    {"Accept", "*/*"},
    {"Accept-Encoding", "gzip, deflate, br"},
    {"Accept-Language", "en-GB,en;q=0.9,de;q=0.8"},
    {"Origin", "http://127.0.0.1"},
    {"Referer", "http://127.0.0.1/"},
    {"Sec-Fetch-Dest", "empty"},
    {"Sec-Fetch-Mode", "cors"},
    {"Sec-Fetch-Site", "same-origin"},
    {"sec-ch-ua", "\"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\""},
    {"sec-ch-ua-mobile", "?0"},
    {"sec-ch-ua-platform", "\"Linux\""},
    {"Connection", "keep-alive"},
};

// The bytes of each page's sync, in page order.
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
