// The keyboard as the program reads it: kbhit without taking, getch in typing
// order, and keys without a character code as 0 followed by the PC scan code.
#include <gtest/gtest.h>

#include "platform/keyboard.h"
#include "tests/platform/platform_fixture.h"

namespace {

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ptest::use_script("wait 1000000\nkey a\n");  // a keystroke far off, so getch never ends the session
    keyboard::clear();
  }
  void TearDown() override { keyboard::clear(); }
};

TEST_F(Keyboard, KbhitLooksWithoutTaking) {
  EXPECT_EQ(conio::kbhit(), 0);
  keyboard::press({'x', 0});
  EXPECT_NE(conio::kbhit(), 0);
  EXPECT_NE(conio::kbhit(), 0);
  EXPECT_EQ(conio::getch(), 'x');
  EXPECT_EQ(conio::kbhit(), 0);
}

TEST_F(Keyboard, KeysComeInTypingOrderAndExtendedKeysAsZeroThenScanCode) {
  keyboard::press({'4', 0});
  keyboard::press({0, 72});  // Up
  keyboard::press({13, 0});
  keyboard::put(0);          // a single key value 0 with nothing after it
  keyboard::press({200, 0});
  const int want[] = {'4', 0, 72, 13, 0, 200};
  for (int w : want) EXPECT_EQ(conio::getch(), w);
  EXPECT_EQ(conio::kbhit(), 0);
}

TEST(KeyNames, KeysAsTheScriptNamesThem) {
  struct Case {
    const char* name;
    int code, scan;
  } cases[] = {
      {"Enter", 13, 0},   {"Esc", 27, 0},     {"Backspace", 8, 0}, {"Tab", 9, 0},     {"Space", 32, 0},
      {"Up", 0, 72},      {"Down", 0, 80},    {"Left", 0, 75},     {"Right", 0, 77},  {"Home", 0, 71},
      {"End", 0, 79},     {"PgUp", 0, 73},    {"PgDn", 0, 81},     {"Ins", 0, 82},    {"Del", 0, 83},
      {"F1", 0, 59},      {"F10", 0, 68},     {"F11", 0, 133},     {"F12", 0, 134},   {"Alt+A", 0, 30},
      {"Alt+B", 0, 48},   {"Alt+N", 0, 49},   {"Alt+M", 0, 50},    {"Alt+Q", 0, 16},  {"Alt+Z", 0, 44},
      {"Alt+1", 0, 120},  {"Alt+9", 0, 128},  {"Alt+0", 0, 129},   {"enter", 13, 0},  {"alt+b", 0, 48},
      {"ESC", 27, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard::Key k{};
    ASSERT_TRUE(keyboard::key_by_name(c.name, k));
    EXPECT_EQ(k.code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(k.scan, c.scan);
    }
  }
  for (const char* bad : {"", "Alt+", "Alt+AB", "Alt+!", "F13", "F0", "Enterx", "Ctrl+C", "Shift"}) {
    keyboard::Key k{};
    EXPECT_FALSE(keyboard::key_by_name(bad, k)) << bad;
  }
}

// Alt+B, Alt+N and Alt+M through the session script reach getch as two values.
TEST(KeyNames, ScriptedAltKeysArriveAsTwoValues) {
  ptest::use_script("key Alt+B\nkey Alt+N\nkey Alt+M\nkey F12\nkey #0\nkey q\nwait 1000000\nkey a\n");
  keyboard::clear();
  const int want[] = {0, 48, 0, 49, 0, 50, 0, 134, 0, 'q'};
  for (int w : want) EXPECT_EQ(conio::getch(), w);
  keyboard::clear();
}

}  // namespace
