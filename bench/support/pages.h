// The 1,000-page questionnaire of the headless benchmarks and the session
// script that answers every page of it.
#pragma once
#include <filesystem>
#include <fstream>

namespace bench {

namespace fs = std::filesystem;

// A mix of the four kinds of page: display, agreement, satisfaction, numeric.
inline void write_pages(const fs::path& questions, const fs::path& script, int pages) {
  std::ofstream q(questions, std::ios::binary), s(script, std::ios::binary);
  s << "wait 10\n";
  for (int i = 0; i < pages; ++i) {
    switch (i % 4) {
      case 0:
        q << "Page " << i << ": please read this text.\nThen click NEXT.|D\n";
        s << "press left\nwait 60\nrelease left\nwait 10\n";
        break;
      case 1:
      case 2:
        q << "Statement " << i << " on the course.|" << (i % 4 == 1 ? 'A' : 'S') << "\n";
        s << "goto 300 243\npress left\nwait 60\nrelease left\nmove 0 40\nwait 60\n"
             "press left\nwait 60\nrelease left\nwait 10\n";
        break;
      default:
        q << "How many of the 9 sessions did you attend?\nType a number.|9\n";
        s << "type 4\nkey Enter\nwait 10\n";
        break;
    }
  }
}

}  // namespace bench
