// Random question files and the respondent who answers whatever page is
// shown, for the tests that run the program over many files (the reliability
// property, and the WebAssembly build against the native one).
#pragma once
#include <random>
#include <string>

namespace qtest {

// Bytes that a question file is made of, weighted toward what shapes pages: line
// ends, response bars, kind characters and digits, and the bytes that text mode
// treats specially (CR, Ctrl-Z, NUL), plus any byte at all.
inline std::string random_question_file(std::mt19937& random) {
  static const std::string kText = "abc xyz How many? 0123456789";
  static const std::string kKinds = "DASdasXx 0123456789\xe9";
  std::string q;
  int pieces = std::uniform_int_distribution<int>(0, 40)(random);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int i = 0; i < pieces; ++i) {
    switch (pick(12)) {
      case 0: case 1: case 2: q += kText.substr(size_t(pick(int(kText.size())))); break;
      case 3: case 4: q += "|"; q += kKinds[size_t(pick(int(kKinds.size())))]; break;
      case 5: q += '|', q.append(size_t(1 + pick(30)), char('0' + pick(10))); break;
      case 6: case 7: q += "\n"; break;
      case 8: q += "\r"; break;
      case 9: q += std::string(size_t(pick(300)), char('a' + pick(26))); break;
      case 10: q += char(pick(256)); break;
      default: q += pick(8) == 0 ? std::string("\x1a") : std::string(1, '\0'); break;
    }
    if (pick(3) == 0) q += "|D\n";
  }
  return q;
}

// One round answers any kind of page: a press (NEXT on a display page, the point
// on a rating line), a downward flick and a press on NEXT, then 1 and Enter for a
// numeric page. Rounds that a page does not use are taken by the pages after it.
inline std::string answer_anything(size_t rounds) {
  std::string s = "wait 100\n";
  for (size_t i = 0; i < rounds; ++i)
    s += "press left\nwait 100\nrelease left\nwait 100\nmove 0 200\nwait 100\npress left\nwait 100\n"
         "release left\nwait 100\ntype 1\nkey Enter\nwait 100\n";
  return s;
}

}  // namespace qtest
