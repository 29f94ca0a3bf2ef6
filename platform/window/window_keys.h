// The window's keyboard: what a key pressed on the host gives the stand-in PC's
// keyboard buffer. Typed text gives character codes (ASCII, and code page 437
// for the other characters it has); keys that type nothing give their PC values:
// Enter 13, Esc 27, Backspace 8, Tab 9, Ctrl+letter its control code, and keys
// without a character code (arrows, F1-F12, Home, End, PgUp, PgDn, Ins, Del,
// Alt+letter, Alt+digit) 0 and then their scan code. Start with `from_keydown`.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/keyboard.h"

namespace window {

struct Stroke {
  enum Kind { kNothing, kKey, kBreak } kind = kNothing;
  keyboard::Key key{0, 0};
  // The host also sends the key's text (Alt+B sends "b"): that text is not typed.
  bool swallow_text = false;
};

// One key going down, auto-repeats included. Ctrl+C and Ctrl+Break are the
// keyboard break.
Stroke from_keydown(const SDL_Keysym& keysym);

// The key values of typed text (UTF-8), in order; characters without a
// code-page-437 code are dropped.
void from_text(const char* utf8, std::vector<uint8_t>& values);

// The code-page-437 code of a Unicode character, 0 when it has none.
uint8_t cp437(uint32_t codepoint);

}  // namespace window
