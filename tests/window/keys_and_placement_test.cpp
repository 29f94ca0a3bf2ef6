// The window's rules tested directly: which key values a host key gives, and
// where the screen goes in a window of any size.
#include <gtest/gtest.h>

#include "platform/window/window_display.h"
#include "platform/window/window_keys.h"

namespace {

SDL_Keysym sym(SDL_Keycode code, Uint16 mod = KMOD_NUM) {
  SDL_Keysym k{};
  k.sym = code;
  k.mod = mod;
  return k;
}

TEST(WindowKeys, KeysWithoutTextGiveTheirPcValues) {
  struct Case {
    SDL_Keycode code;
    Uint16 mod;
    int kind;
    int code_value, scan;
    bool swallow;
  } cases[] = {
      {SDLK_RETURN, KMOD_NUM, window::Stroke::kKey, 13, 0, false},
      {SDLK_KP_ENTER, KMOD_NUM, window::Stroke::kKey, 13, 0, false},
      {SDLK_ESCAPE, KMOD_NUM, window::Stroke::kKey, 27, 0, false},
      {SDLK_BACKSPACE, KMOD_NUM, window::Stroke::kKey, 8, 0, false},
      {SDLK_TAB, KMOD_SHIFT, window::Stroke::kKey, 9, 0, false},
      {SDLK_UP, KMOD_NUM, window::Stroke::kKey, 0, 72, false},
      {SDLK_DELETE, KMOD_NUM, window::Stroke::kKey, 0, 83, false},
      {SDLK_F1, KMOD_NUM, window::Stroke::kKey, 0, 59, false},
      {SDLK_F12, KMOD_NUM, window::Stroke::kKey, 0, 134, false},
      {SDLK_PAGEDOWN, KMOD_NUM, window::Stroke::kKey, 0, 81, false},
      // Alt+letter and Alt+digit: 0 and the key's scan code; the host's "b" is not typed.
      {SDLK_b, KMOD_LALT, window::Stroke::kKey, 0, 48, true},
      {SDLK_m, KMOD_RALT | KMOD_SHIFT, window::Stroke::kKey, 0, 50, true},
      {SDLK_1, KMOD_LALT, window::Stroke::kKey, 0, 120, true},
      {SDLK_0, KMOD_LALT, window::Stroke::kKey, 0, 129, true},
      {SDLK_F4, KMOD_LALT, window::Stroke::kKey, 0, 62, false},
      {SDLK_LALT, KMOD_LALT, window::Stroke::kNothing, 0, 0, false},
      // Ctrl+letter is its control code; Ctrl+C and Ctrl+Break are the break.
      {SDLK_a, KMOD_LCTRL, window::Stroke::kKey, 1, 0, true},
      {SDLK_c, KMOD_RCTRL, window::Stroke::kBreak, 0, 0, true},
      {SDLK_PAUSE, KMOD_LCTRL, window::Stroke::kBreak, 0, 0, true},
      // The keypad without Num Lock is the cursor keys; with it, it types digits as text.
      {SDLK_KP_8, KMOD_NONE, window::Stroke::kKey, 0, 72, false},
      {SDLK_KP_8, KMOD_NUM, window::Stroke::kNothing, 0, 0, false},
      // Keys that type text give nothing here: their character comes as text.
      {SDLK_7, KMOD_NUM, window::Stroke::kNothing, 0, 0, false},
      {SDLK_SPACE, KMOD_NUM, window::Stroke::kNothing, 0, 0, false},
      {SDLK_LSHIFT, KMOD_SHIFT, window::Stroke::kNothing, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.code));
    window::Stroke s = window::from_keydown(sym(c.code, c.mod));
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.swallow_text, c.swallow);
    if (c.kind != window::Stroke::kKey) continue;
    EXPECT_EQ(s.key.code, c.code_value);
    if (c.code_value == 0) {
      EXPECT_EQ(s.key.scan, c.scan);
    }
  }
}

TEST(WindowKeys, TextGivesAsciiAndCodePage437) {
  struct Case {
    const char* text;
    std::vector<uint8_t> values;
  } cases[] = {
      {"7", {55}},
      {"a Z~", {97, 32, 90, 126}},
      {"\xC3\xA9", {130}},               // é
      {"\xC3\x9C\xC3\x9F", {154, 225}},  // Ü ß
      {"\xE2\x96\x91\xC2\xA0", {176, 255}},  // light shade, no-break space
      {"\xE2\x82\xAC", {}},              // the euro sign has no code
      {"\xF0\x9F\x98\x80x", {120}},      // nor has an emoji; the x after it is kept
      {"\x80y", {121}},                  // a stray continuation byte is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> values;
    window::from_text(c.text, values);
    EXPECT_EQ(values, c.values);
  }
}

TEST(WindowKeys, EveryUpperHalfCodeComesBackFromItsCharacter) {
  // Decoding the code page's own characters gives back each of 128..255 once.
  for (uint32_t c = 0x80; c < 0x2600; ++c) {
    uint8_t v = window::cp437(c);
    if (v) {
      EXPECT_GE(v, 128) << c;
    }
  }
  int found = 0;
  for (uint32_t c = 0x80; c < 0x2600; ++c) found += window::cp437(c) != 0;
  EXPECT_EQ(found, 128);
  EXPECT_EQ(window::cp437(0x09), 0);  // Tab comes as a key, not as text
}

TEST(WindowDisplay, LargestWholeScaleCentredInTheWindow) {
  struct Case {
    int w, h, width, height, scale, x, y;
  } cases[] = {
      {640, 480, 640, 480, 1, 0, 0},      {1280, 960, 640, 480, 2, 0, 0},   {1279, 960, 640, 480, 1, 319, 240},
      {1920, 1080, 640, 480, 2, 320, 60}, {2560, 1440, 640, 480, 3, 320, 0}, {1000, 2000, 640, 480, 1, 180, 760},
      {1920, 1080, 640, 350, 3, 0, 15},   {1920, 1080, 640, 200, 3, 0, 240}, {600, 400, 640, 480, 1, -20, -40},
  };
  for (const Case& c : cases) {
    auto p = window::display::place(c.w, c.h, c.width, c.height);
    EXPECT_EQ(p.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(p.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(p.y, c.y) << c.w << "x" << c.h;
  }
}

}  // namespace
