// Host keys to PC key values. The PC scan codes themselves live with the
// keyboard (keyboard::key_by_name), so the window names keys the way the
// session script does and the two devices cannot disagree about a scan code.
#include "platform/window/window_keys.h"

namespace window {

namespace {

// Code page 437, 128..255, as Unicode.
const uint16_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Named {
  SDL_Keycode code;
  const char* name;  // as keyboard::key_by_name knows it
};
const Named kNamed[] = {
    {SDLK_RETURN, "Enter"}, {SDLK_KP_ENTER, "Enter"}, {SDLK_ESCAPE, "Esc"},  {SDLK_BACKSPACE, "Backspace"},
    {SDLK_TAB, "Tab"},      {SDLK_UP, "Up"},          {SDLK_DOWN, "Down"},   {SDLK_LEFT, "Left"},
    {SDLK_RIGHT, "Right"},  {SDLK_HOME, "Home"},      {SDLK_END, "End"},     {SDLK_PAGEUP, "PgUp"},
    {SDLK_PAGEDOWN, "PgDn"}, {SDLK_INSERT, "Ins"},    {SDLK_DELETE, "Del"},  {SDLK_F1, "F1"},
    {SDLK_F2, "F2"},        {SDLK_F3, "F3"},          {SDLK_F4, "F4"},       {SDLK_F5, "F5"},
    {SDLK_F6, "F6"},        {SDLK_F7, "F7"},          {SDLK_F8, "F8"},       {SDLK_F9, "F9"},
    {SDLK_F10, "F10"},      {SDLK_F11, "F11"},        {SDLK_F12, "F12"},
};
// The keypad with Num Lock off: its keys are the cursor keys, and type no text.
const Named kKeypad[] = {
    {SDLK_KP_8, "Up"},  {SDLK_KP_2, "Down"}, {SDLK_KP_4, "Left"}, {SDLK_KP_6, "Right"},
    {SDLK_KP_7, "Home"}, {SDLK_KP_1, "End"}, {SDLK_KP_9, "PgUp"}, {SDLK_KP_3, "PgDn"},
    {SDLK_KP_0, "Ins"}, {SDLK_KP_PERIOD, "Del"},
};

Stroke named(const char* name, bool swallow) {
  Stroke s;
  if (keyboard::key_by_name(name, s.key)) s.kind = Stroke::kKey;
  s.swallow_text = swallow;
  return s;
}

// Alt+letter and Alt+digit: the letter or digit key's own name, without Shift.
Stroke alt(SDL_Keycode code) {
  char name[] = "Alt+?";
  if (code >= SDLK_a && code <= SDLK_z) name[4] = char('A' + (code - SDLK_a));
  else if (code >= SDLK_0 && code <= SDLK_9) name[4] = char('0' + (code - SDLK_0));
  else return Stroke{Stroke::kNothing, {0, 0}, true};  // Alt+other keys type nothing
  return named(name, true);
}

Stroke ctrl(SDL_Keycode code) {
  if (code == SDLK_c || code == SDLK_PAUSE) return Stroke{Stroke::kBreak, {0, 0}, true};
  if (code >= SDLK_a && code <= SDLK_z) return Stroke{Stroke::kKey, {uint8_t(1 + code - SDLK_a), 0}, true};
  return Stroke{};
}

}  // namespace

Stroke from_keydown(const SDL_Keysym& keysym) {
  SDL_Keycode code = keysym.sym;
  Uint16 mod = keysym.mod;
  if (mod & KMOD_ALT) {
    if (code == SDLK_LALT || code == SDLK_RALT) return Stroke{};
    for (const Named& n : kNamed)  // Alt+F4, Alt+Enter and the like are the keys themselves
      if (n.code == code) return named(n.name, false);
    return alt(code);
  }
  if (mod & KMOD_CTRL) {
    Stroke s = ctrl(code);
    if (s.kind != Stroke::kNothing) return s;
  }
  for (const Named& n : kNamed)
    if (n.code == code) return named(n.name, false);
  if (!(mod & KMOD_NUM))
    for (const Named& n : kKeypad)
      if (n.code == code) return named(n.name, false);
  return Stroke{};  // a key whose character arrives as text, or one the PC does not have
}

uint8_t cp437(uint32_t codepoint) {
  if (codepoint >= 0x20 && codepoint < 0x7F) return uint8_t(codepoint);
  if (codepoint < 0x80) return 0;  // control characters come as keys, not as text
  for (int i = 0; i < 128; ++i)
    if (kUpperHalf[i] == codepoint) return uint8_t(128 + i);
  return 0;
}

void from_text(const char* utf8, std::vector<uint8_t>& values) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    uint32_t c = *p;
    int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0) {  // a stray continuation byte: skip it
      ++p;
      continue;
    }
    c &= extra == 0 ? 0x7F : (0x3F >> extra);
    ++p;
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
    if (uint8_t v = cp437(c)) values.push_back(v);
  }
}

}  // namespace window
