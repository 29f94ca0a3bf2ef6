// The keyboard of the stand-in PC: a type-ahead buffer of key values, read by the
// console calls `conio::kbhit` and `conio::getch`. A key with a character code
// gives that code (0..255); a key without one gives 0 and then its PC scan code.
// Devices put keystrokes in with `keyboard::press`.
#pragma once
#include <cstdint>
#include <string_view>

namespace conio {
int kbhit();  // nonzero while a key value is waiting; a busy-poll point
int getch();  // takes the next key value, waiting for one; no echo
}

namespace keyboard {

// One keystroke: its character code, or 0 with the scan code of a key that has none.
struct Key {
  uint8_t code;
  uint8_t scan;  // only read when code is 0
};

void press(Key key);  // appends the keystroke's values to the buffer
void put(uint8_t value);  // appends one key value as it stands
bool waiting();       // a value is in the buffer
uint8_t take();       // removes and returns the oldest value; only while waiting()
void clear();
// How many times the program has looked for a key (kbhit, and getch finding
// none): a device that counts these between its waits can tell a program
// waiting for keys (a numeric field's blink wait, a screen a key ends) from
// one waiting for the mouse or the time.
uint64_t looks();

// Names of keys as the session script and the tests write them: "Enter", "Esc",
// "Backspace", "Tab", "Space", "Up", "F1", "Alt+B", "Alt+7", ... (case does not
// matter). Returns false for an unknown name.
bool key_by_name(std::string_view name, Key& key);
// The name of a named key as key_by_name reads it, or null (letters, Alt+...).
const char* key_name(Key key);

}  // namespace keyboard
