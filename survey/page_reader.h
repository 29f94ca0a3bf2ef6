// The pages of a question file without a respondent, for the tools, the fuzzers
// and the tests: the question file at `questions` read on from where it stands,
// page after page with the program's own ShowQText, as the page loop reads it
// (one character peeked and put back before each page, the file's end the end).
// What ShowQText returns and leaves in InputLine, pos and the geometry is the
// page; no answer is taken and nothing is written. Start with ReadPages.
#pragma once
#include <cstdint>

#include "platform/textfile.h"
#include "shared/qsurvey.h"

namespace tools {

// True when the question file holds another character, put back for the page
// it begins: the test the page loop makes before every page.
inline bool PageFollows() {
  int c = dos::fgetc(questions);
  if (c == EOF) return false;
  dos::ungetc(c, questions);
  return true;
}

// Reads every page to the end of the question file, or until `visit` returns
// false. visit(kind) is called with ShowQText's kind character while the
// screen shows the page as ShowQText left it.
template <class Visit>
void ReadPages(Visit visit) {
  while (PageFollows())
    if (!visit(int16_t(ShowQText()))) return;
}

}  // namespace tools
