// A specimen of the 8x8 font as the graphics library draws it: every printable
// ASCII character rendered on its own and checked for what any usable font must
// have, without restating the glyph table.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/font.h"
#include "tests/platform/platform_fixture.h"

namespace {

// The pixels of character `c` drawn at (x, y), as 64 '#'/'.' marks, row by row.
std::string rendered(unsigned char c, int x, int y) {
  char s[2] = {char(c), 0};
  bgi::cleardevice();
  bgi::setcolor(15);
  bgi::outtextxy(x, y, s);
  std::string marks;
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) marks += ptest::at(x + col, y + row) == 15 ? '#' : '.';
  return marks;
}

std::string art(const std::string& marks) {
  std::string s;
  for (int row = 0; row < 8; ++row) s += marks.substr(size_t(row) * 8, 8) + "\n";
  return s;
}

class FontSpecimen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ptest::enter_graphics(), bgi::grOk);
    bgi::settextstyle(0, 0, 1);
  }
  void TearDown() override { bgi::closegraph(); }
};

TEST_F(FontSpecimen, EveryPrintableCharacterIsDistinctAndStaysInItsCell) {
  std::map<std::string, int> seen;
  for (int c = 33; c <= 126; ++c) {
    SCOPED_TRACE(std::string("character '") + char(c) + "' (" + std::to_string(c) + ")");
    std::string marks = rendered(uint8_t(c), 200, 100);
    ptest::Box b = ptest::box_of(15);
    ASSERT_FALSE(b.empty()) << "no pixel drawn";
    EXPECT_EQ(b.count, int(std::count(marks.begin(), marks.end(), '#'))) << "pixels outside the 8x8 cell";
    auto [it, fresh] = seen.emplace(marks, c);
    EXPECT_TRUE(fresh) << "looks the same as '" << char(it->second) << "':\n" << art(marks);
  }
}

TEST_F(FontSpecimen, SpaceAndCodeZeroAreBlank) {
  rendered(' ', 200, 100);
  EXPECT_TRUE(ptest::box_of(15).empty());
  rendered('A', 200, 100);
  int a_pixels = ptest::box_of(15).count;
  bgi::cleardevice();
  bgi::outtextxy(200, 100, " A ");
  EXPECT_EQ(ptest::box_of(15).count, a_pixels) << "blanks around a letter add nothing";
  // Code 0 ends a string, so it is never drawn by outtextxy; its glyph must
  // still be blank for a device showing the font table.
  for (uint8_t row : font::kGlyphs[0]) EXPECT_EQ(row, 0);
}

TEST_F(FontSpecimen, SameGlyphWhereverItIsDrawn) {
  for (int c = 33; c <= 126; ++c) {
    std::string here = rendered(uint8_t(c), 0, 0);
    EXPECT_EQ(rendered(uint8_t(c), 631, 471), here) << char(c);
    EXPECT_EQ(rendered(uint8_t(c), 317, 243), here) << char(c);
  }
}

TEST_F(FontSpecimen, CharactersSideBySideDoNotTouch) {
  // Letters set in a row keep at least one blank column between their cells'
  // pixels, so a word reads as separate letters.
  for (int c = 'A'; c <= 'Z'; ++c) {
    std::string pair = {char(c), char(c)};
    bgi::cleardevice();
    bgi::outtextxy(100, 100, pair.c_str());
    bool column_blank = false;
    for (int x = 104; x <= 111 && !column_blank; ++x) {
      bool any = false;
      for (int y = 100; y < 108; ++y) any = any || ptest::at(x, y) == 15;
      column_blank = !any;
    }
    EXPECT_TRUE(column_blank) << pair;
  }
}

}  // namespace
