// The keyboard buffer and the console calls on it, and the names of keys with
// their PC scan codes, so that a device or a session script can type any key.
#include "platform/keyboard.h"

#include <cctype>
#include <deque>
#include <string>

#include "platform/device.h"
#include "platform/recorder.h"

namespace keyboard {

namespace {
std::deque<uint8_t> buffer;  // key values in the order typed
uint64_t key_looks = 0;

struct Named {
  const char* name;
  Key key;
};
// Keys with a character code, then keys that arrive as 0 and a scan code.
const Named kNamed[] = {
    {"Enter", {13, 0}},  {"Esc", {27, 0}},    {"Backspace", {8, 0}}, {"Tab", {9, 0}},
    {"Space", {32, 0}},  {"Up", {0, 72}},     {"Down", {0, 80}},     {"Left", {0, 75}},
    {"Right", {0, 77}},  {"Home", {0, 71}},   {"End", {0, 79}},      {"PgUp", {0, 73}},
    {"PgDn", {0, 81}},   {"Ins", {0, 82}},    {"Del", {0, 83}},      {"F1", {0, 59}},
    {"F2", {0, 60}},     {"F3", {0, 61}},     {"F4", {0, 62}},       {"F5", {0, 63}},
    {"F6", {0, 64}},     {"F7", {0, 65}},     {"F8", {0, 66}},       {"F9", {0, 67}},
    {"F10", {0, 68}},    {"F11", {0, 133}},   {"F12", {0, 134}},
};
// Scan codes of the letter keys A..Z on a PC keyboard, which Alt+letter delivers.
const uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

bool same(std::string_view a, const char* b) {
  std::string_view bv(b);
  if (a.size() != bv.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(bv[i])))
      return false;
  return true;
}
}  // namespace

void press(Key key) {
  buffer.push_back(key.code);
  if (key.code == 0) buffer.push_back(key.scan);
  recorder::key(key.code, key.scan);
}

void put(uint8_t value) {
  buffer.push_back(value);
  recorder::key(value, -1);
}

bool waiting() { return !buffer.empty(); }
uint64_t looks() { return key_looks; }
void clear() { buffer.clear(); }

bool key_by_name(std::string_view name, Key& key) {
  for (const Named& n : kNamed)
    if (same(name, n.name)) return key = n.key, true;
  if (name.size() == 5 && same(name.substr(0, 4), "Alt+")) {
    unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(name[4])));
    if (c >= 'A' && c <= 'Z') return key = {0, kLetterScan[c - 'A']}, true;
    if (c >= '1' && c <= '9') return key = {0, uint8_t(120 + (c - '1'))}, true;
    if (c == '0') return key = {0, 129}, true;
  }
  return false;
}

const char* key_name(Key key) {
  for (const Named& n : kNamed)
    if (n.key.code == key.code && (key.code != 0 || n.key.scan == key.scan)) return n.name;
  return nullptr;
}

uint8_t take() {
  uint8_t v = buffer.front();
  buffer.pop_front();
  return v;
}

}  // namespace keyboard

namespace conio {

int kbhit() {
  ++keyboard::key_looks;
  device::active().idle();
  return keyboard::waiting() ? 1 : 0;
}

int getch() {
  while (!keyboard::waiting()) {
    ++keyboard::key_looks;
    device::active().wait_key();
  }
  return keyboard::take();
}

}  // namespace conio
