// Writing the tape, beyond the lines of an input (write.h): the wall-clock
// time of an input's comment and of the header, the header's paths escaped,
// the machine lines.
#include "platform/tape/write.h"

#include <chrono>
#include <cstdio>

namespace tape {

namespace {

// The calendar date and time of day in UTC, worked out here: gmtime_r reads
// the time-zone file first, which a UTC stamp has no use for.
tm utc_of(time_t seconds) {
  using namespace std::chrono;
  sys_seconds at{duration<long long>(seconds)};
  sys_days day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss time{at - day};
  tm out{};
  out.tm_year = int(date.year()) - 1900;
  out.tm_mon = int(unsigned(date.month())) - 1;
  out.tm_mday = int(unsigned(date.day()));
  out.tm_hour = int(time.hours().count());
  out.tm_min = int(time.minutes().count());
  out.tm_sec = int(time.seconds().count());
  return out;
}

// Writes `value` as `width` digits, with leading zeros; returns the end.
char* digits(char* out, long value, int width) {
  for (int i = width - 1; i >= 0; --i) out[i] = char('0' + value % 10), value /= 10;
  return out + width;
}

}  // namespace

std::string wall_time(const timespec& t, bool punctuated) {
  tm utc = utc_of(t.tv_sec);
  char s[32], *p = s;
  p = digits(p, utc.tm_year + 1900, 4);
  if (punctuated) *p++ = '-';
  p = digits(p, utc.tm_mon + 1, 2);
  if (punctuated) *p++ = '-';
  p = digits(p, utc.tm_mday, 2);
  *p++ = 'T';
  p = digits(p, utc.tm_hour, 2);
  if (punctuated) *p++ = ':';
  p = digits(p, utc.tm_min, 2);
  if (punctuated) *p++ = ':';
  p = digits(p, utc.tm_sec, 2);
  *p++ = '.';
  p = digits(p, t.tv_nsec / 1000000, 3);
  *p++ = 'Z';
  return std::string(s, size_t(p - s));
}

// The date and the second formatted once a second.
void add_wall(Line& out, const timespec& t) {
  static time_t second = -1;
  static char prefix[21];  // "2026-12-24T12:00:01."
  if (t.tv_sec != second) {
    second = t.tv_sec;
    std::memcpy(prefix, wall_time(t).data(), 20);
  }
  out.add(prefix, 20);
  long ms = t.tv_nsec / 1000000;
  out.add(char('0' + ms / 100));
  out.add(char('0' + ms / 10 % 10));
  out.add(char('0' + ms % 10));
  out.add('Z');
}

std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c == 127 || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string machine_lines(device::Adapter adapter, bool drivers_present, bool mouse_present) {
  std::string lines = std::string("adapter ") + device::Info(adapter).name + "\n";
  if (!drivers_present) lines += "drivers missing\n";
  if (!mouse_present) lines += "mouse none\n";
  return lines;
}

}  // namespace tape
