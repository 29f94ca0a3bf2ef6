// DOS text files: a line feed written as CR LF, carriage returns dropped and a
// Ctrl-Z ending the file on reading, fgets in pieces of size - 1, fprintf's
// count with a newline counted once, and "a+" creating the file and appending.
#include <gtest/gtest.h>

#include "platform/textfile.h"
#include "tests/support/harness.h"

namespace {

// Reads the file through fgetc until EOF. A failed open returns a marker that no test here expects
// as text, so it shows up as a mismatch instead of a read through a null pointer.
std::string read_all(const char* path) {
  dos::FILE* f = dos::fopen(path, "r");
  if (!f) return "<cannot open>";
  std::string s;
  // c is an int so that the byte 0xFF, read as 255, stays apart from the negative EOF; in a signed
  // char the two would be equal and the loop would stop early.
  for (int c; (c = dos::fgetc(f)) != EOF;) s += char(c);
  dos::fclose(f);
  return s;
}

TEST(TextFile, WritingTurnsEachLineFeedIntoCrLf) {
  qtest::Sandbox box;
  std::string path = box.path("d.txt").string();
  dos::FILE* f = dos::fopen(path.c_str(), "a+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos::fputc('\n', f), '\n');
  // Six digits and the space make 7.
  EXPECT_EQ(dos::fprintf(f, "%06li ", 42L), 7);
  EXPECT_EQ(dos::fprintf(f, "\n       "), 8) << "the newline is counted once";
  // Five characters are counted though eight bytes reach the file, since each of the three line
  // feeds gains a CR there.
  EXPECT_EQ(dos::fprintf(f, "a\nb\n\n"), 5);
  // A byte above 0x7F comes back as its unsigned value, 233, not as a negative number that could
  // pass for an error.
  EXPECT_EQ(dos::fputc(0xE9, f), 0xE9);
  EXPECT_EQ(dos::fclose(f), 0);
  EXPECT_EQ(box.read("d.txt"), "\r\n000042 \r\n       a\r\nb\r\n\r\n\xE9");
}

TEST(TextFile, LongFormattedWriteIsCountedAndWrittenWhole) {
  qtest::Sandbox box;
  std::string path = box.path("d.txt").string();
  dos::FILE* f = dos::fopen(path.c_str(), "a+");
  ASSERT_NE(f, nullptr);
  std::string line(10000, 'x');
  // The count is 10000 + 1 + 10000, one less than the 20002 bytes in the file. Text cut to a fixed
  // formatting buffer would fail both checks.
  EXPECT_EQ(dos::fprintf(f, "%s\n%s", line.c_str(), line.c_str()), 20001);
  dos::fclose(f);
  EXPECT_EQ(box.read("d.txt"), line + "\r\n" + line);
}

TEST(TextFile, AppendModeCreatesTheFileAndAddsAtItsEnd) {
  qtest::Sandbox box;
  std::string path = box.path("new.txt").string();
  dos::FILE* f = dos::fopen(path.c_str(), "a+");
  ASSERT_NE(f, nullptr);
  dos::fclose(f);
  EXPECT_TRUE(box.exists("new.txt"));
  EXPECT_EQ(box.read("new.txt"), "");
  // The old text has no line end of its own, so the CR LF after "run" below can only come from the
  // appended line feed.
  box.write("old.txt", "first\r\nrun");
  path = box.path("old.txt").string();
  f = dos::fopen(path.c_str(), "a+");
  ASSERT_NE(f, nullptr);
  dos::fputc('\n', f);
  dos::fprintf(f, "%06li ", 7L);
  dos::fclose(f);
  EXPECT_EQ(box.read("old.txt"), "first\r\nrun\r\n000007 ");
  // What is there is read from the start.
  f = dos::fopen(path.c_str(), "a+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos::fgetc(f), 'f');
  dos::fclose(f);
}

TEST(TextFile, OpeningFailsForMissingFilesAndFolders) {
  qtest::Sandbox box;
  EXPECT_EQ(dos::fopen(box.path("none.txt").c_str(), "r"), nullptr);
  EXPECT_EQ(dos::fopen(box.path("no/such/folder.txt").c_str(), "a+"), nullptr);
  // On Linux the C library's fopen opens a folder for reading and fails only at the first read, so
  // a plain pass-through would not give null here.
  EXPECT_EQ(dos::fopen(box.dir().c_str(), "r"), nullptr);
  EXPECT_EQ(dos::fopen(box.dir().c_str(), "a+"), nullptr);
}

TEST(TextFile, ReadingDropsCarriageReturnsAndStopsAtCtrlZ) {
  qtest::Sandbox box;
  struct Case {
    const char* what;
    // The strings hold explicit lengths where a NUL is inside, as a plain literal would end there.
    // "\x1A" stands apart from "after" because the hex escape would otherwise take in the a.
    std::string bytes, text;
  } cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"a lone CR", "a\rb\r\r\nc", "ab\nc"},
      {"Ctrl-Z ends the file", std::string("Q|D\n\x1A" "after|X\n"), "Q|D\n"},
      {"Ctrl-Z first", "\x1A" "x", ""},
      {"NUL and high bytes are kept", std::string("a\0\xFF\x7F", 4), std::string("a\0\xFF\x7F", 4)},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.write("q.txt", c.bytes);
    EXPECT_EQ(read_all(box.path("q.txt").c_str()), c.text);
  }
}

TEST(TextFile, ReadingPastTheEndStaysAtTheEnd) {
  qtest::Sandbox box;
  box.write("q.txt", "x\x1Ay");
  dos::FILE* f = dos::fopen(box.path("q.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos::fgetc(f), 'x');
  EXPECT_EQ(dos::fgetc(f), EOF);
  EXPECT_EQ(dos::fgetc(f), EOF) << "nothing after the Ctrl-Z is read";
  // ungetc at the end gives the character back once.
  EXPECT_EQ(dos::ungetc('x', f), 'x');
  // The character put back is served before the end of the file is reported, and the end then
  // holds again without reading the y.
  EXPECT_EQ(dos::fgetc(f), 'x');
  EXPECT_EQ(dos::fgetc(f), EOF);
  dos::fclose(f);
}

TEST(TextFile, UngetcPutsBackOneCharacter) {
  qtest::Sandbox box;
  box.write("q.txt", "Hi|D\r\n");
  dos::FILE* f = dos::fopen(box.path("q.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  int c = dos::fgetc(f);
  EXPECT_EQ(c, 'H');
  EXPECT_EQ(dos::ungetc(c, f), 'H');
  char line[80];
  // fgets has to take the character put back before it reads on, or the line would begin with i.
  ASSERT_NE(dos::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "Hi|D\n");
  EXPECT_EQ(dos::ungetc(EOF, f), EOF);
  dos::fclose(f);
}

TEST(TextFile, FgetsGivesLinePiecesOfSizeLessOne) {
  qtest::Sandbox box;
  std::string long_line(200, 'a');
  // The marks sit on both sides of each cut: with 79 characters a piece, the pieces cover 0 to 78,
  // 79 to 157 and 158 to 199. A character lost or repeated at a cut would show.
  long_line[78] = 'b', long_line[79] = 'c', long_line[157] = 'd', long_line[158] = 'e';
  box.write("q.txt", long_line + "\r\nshort\r\n\r\nlast");
  dos::FILE* f = dos::fopen(box.path("q.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[80];
  std::vector<std::string> pieces;
  while (dos::fgets(buf, sizeof buf, f)) pieces.emplace_back(buf);
  dos::fclose(f);
  std::vector<std::string> want = {long_line.substr(0, 79), long_line.substr(79, 79), long_line.substr(158) + "\n",
                                   "short\n", "\n", "last"};
  EXPECT_EQ(pieces, want);
  EXPECT_EQ(pieces[0].back(), 'b');
  EXPECT_EQ(pieces[1].front(), 'c');
}

TEST(TextFile, FgetsOfExactly79CharactersLeavesTheLineEndForTheNextCall) {
  qtest::Sandbox box;
  std::string line(79, 'z');
  box.write("q.txt", line + "\r\nnext\n");
  dos::FILE* f = dos::fopen(box.path("q.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[80];
  ASSERT_NE(dos::fgets(buf, 80, f), nullptr);
  EXPECT_EQ(std::string(buf), line);
  ASSERT_NE(dos::fgets(buf, 80, f), nullptr);
  // The 79 characters and the closing NUL filled the buffer, so the line end arrives as a piece of
  // its own; one call is not always one line.
  EXPECT_STREQ(buf, "\n");
  ASSERT_NE(dos::fgets(buf, 80, f), nullptr);
  EXPECT_STREQ(buf, "next\n");
  EXPECT_EQ(dos::fgets(buf, 80, f), nullptr);
  dos::fclose(f);
}

TEST(TextFile, LargeFileIsReadWhole) {
  qtest::Sandbox box;
  std::string bytes;
  // Lines grow from 8 to 11 bytes as the number gains digits, about 54 KB in all, so the CR LF
  // pairs fall at shifting offsets and a pair split between two reads of a buffer is likely to be
  // met.
  for (int i = 0; i < 5000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  box.write("q.txt", bytes);
  std::string want;
  for (int i = 0; i < 5000; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(read_all(box.path("q.txt").c_str()), want);
}

}  // namespace
