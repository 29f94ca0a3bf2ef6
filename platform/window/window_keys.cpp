// Host keys to PC key values. The PC scan codes themselves live with the
// keyboard (keyboard::key_by_name), so the window names keys the way the
// session script does and the two devices cannot disagree about a scan code.
#include "platform/window/window_keys.h"

#include "platform/codepage.h"

namespace window {

namespace {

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
  int b = codepage::upper_half_byte(codepoint);
  return b < 0 ? 0 : uint8_t(b);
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
