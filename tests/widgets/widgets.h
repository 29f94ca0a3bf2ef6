// Shared by the widget tests: session scripts written with absolute times, the
// three screens, and an expected screen drawn pixel by pixel with the stand-in
// PC's font, so that a snapshot can be compared with what the page must show.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/font.h"
#include "platform/mouse_driver.h"
#include "tests/support/harness.h"

namespace wtest {

// A session script whose commands are given at absolute times in ms; text()
// sorts them (keeping the order of equal times) and writes the waits between.
class Script {
 public:
  explicit Script(std::string machine = {}) : machine_(std::move(machine)) {}
  Script& at(long ms, const std::string& command) {
    commands_.push_back({ms, command});
    return *this;
  }
  // A full rating at x: the press on the line, the flick down, the click on
  // NEXT; from t on, 700 ms. Gives the time after it.
  long rate(long t, int x) {
    at(t, "goto " + std::to_string(x) + " 0");
    at(t + 100, "press left").at(t + 250, "release left");
    at(t + 350, "move 0 11");
    at(t + 450, "press left").at(t + 600, "release left");
    return t + 700;
  }
  // A click on NEXT: press and release, from t on, 250 ms.
  long click(long t) {
    at(t, "press left").at(t + 150, "release left");
    return t + 250;
  }
  std::string text() const {
    auto sorted = commands_;
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string s = machine_.empty() ? "" : machine_ + "\n";
    long now = 0;
    for (auto& [ms, command] : sorted) {
      if (ms > now) s += "wait " + std::to_string(ms - now) + "\n", now = ms;
      s += command + "\n";
    }
    return s;
  }

 private:
  std::string machine_;
  std::vector<std::pair<long, std::string>> commands_;
};

// The screen of each adapter, as a session script names it.
struct Screen {
  const char* name;  // the script's adapter line: "vga"
  int height;        // MaxY + 1
};
inline void PrintTo(const Screen& a, std::ostream* os) { *os << a.name; }
inline const Screen kScreens[] = {{"vga", 480}, {"ega", 350}, {"cga", 200}};

inline std::string ScreenName(const testing::TestParamInfo<Screen>& info) { return info.param.name; }

inline bool FontHasGlyphs() {
  for (int c = 0; c < 256; ++c)
    for (int row = 0; row < 8; ++row)
      if (font::kGlyphs[c][row]) return true;
  return false;
}

// What the screen must show, white or black, drawn with the same font.
struct Expected {
  int width = 640, height;
  std::vector<char> white;
  explicit Expected(int h) : height(h), white(size_t(640) * h, 0) {}
  void set(int x, int y, bool w) {
    if (x >= 0 && y >= 0 && x < width && y < height) white[size_t(y) * width + x] = w;
  }
  void bar(int l, int t, int r, int b, bool w = true) {
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) set(x, y, w);
  }
  void frame(int l, int t, int r, int b) {
    bar(l, t, r, t), bar(l, b, r, b), bar(l, t, l, b), bar(r, t, r, b);
  }
  void text(int x, int y, const std::string& s, bool w = true) {
    for (unsigned char c : s) {
      for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
          if (font::kGlyphs[c][row] & (0x80 >> col)) set(x + col, y + row, w);
      x += 8;
    }
  }
  // The mouse cursor with its tip at (x, y), as a shot shows it.
  void cursor(int x, int y) {
    for (int row = 0; row < mousedrv::kCursorHeight; ++row)
      for (int col = 0; mousedrv::kCursorShape[row][col]; ++col) {
        char c = mousedrv::kCursorShape[row][col];
        if (c != ' ') set(x + col, y + row, c == '.');
      }
  }
  // A page of rows centred from y = 8, every 16 pixels; gives the y of the last.
  int page(const std::vector<std::string>& rows) {
    int y = 8;
    for (size_t i = 0; i < rows.size(); ++i, y += 16) text(319 - int(rows[i].size()) * 4, y, rows[i]);
    return y - 16;
  }
  // The NEXT button at the bottom centre, normal or highlighted.
  void next_button(bool highlighted) {
    int maxy = height - 1, ty = maxy - 8 - 4;
    bar(301, ty - 2, 337, ty + 10, false);
    if (highlighted) {
      bar(301, ty - 2, 337, ty + 10);
      text(303, ty, "NEXT", false);
    } else {
      frame(301, ty - 2, 337, ty + 10);
      text(303, ty, "NEXT");
    }
  }
};

// Empty when the picture shows exactly the expected screen; else how it differs.
inline std::string Differences(const qtest::Picture& pic, const Expected& want) {
  if (!pic.ok()) return "no picture";
  if (pic.width != want.width || pic.height != want.height)
    return "picture is " + std::to_string(pic.width) + "x" + std::to_string(pic.height);
  std::string out;
  int count = 0;
  int l = want.width, t = want.height, r = -1, b = -1;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      bool w = want.white[size_t(y) * want.width + x];
      bool ok = w ? pic.white(x, y) : pic.black(x, y);
      if (ok) continue;
      if (++count <= 8) {
        char line[64];
        std::snprintf(line, sizeof line, "(%d,%d) should be %s\n", x, y, w ? "white" : "black");
        out += line;
      }
      l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    }
  if (count == 0) return "";
  out += std::to_string(count) + " pixels differ; the picture there:\n" +
         pic.art(l - 1, t - 1, std::min(r + 1, l + 70), std::min(b + 1, t + 20));
  return out;
}

// The answer row of a page whose last row is at y = bottom.
inline int AnswerRow(int height, int bottom) { return bottom + (height - 1 - bottom) / 2; }

}  // namespace wtest
