// The session-script language read by tape::parse: one command a line, blank
// lines and # lines skipped, words split at blanks and tabs, the machine lines
// holding from the start wherever they stand, and the respondent's commands
// stamped with the script's clock, which only wait moves. Every fault names its
// line.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/tape/tape.h"

namespace {

using tape::Op;

// The commands of a session, one a line, as "AT OP A B FILE", for readable
// comparisons; a typed text as the keys it puts in the buffer, one a line.
std::string listing(const tape::Session& s) {
  std::ostringstream out;
  // Indexed by the numeric value of the operation, so the order here must follow the enumerators
  // of Op; a new one needs its name at the same place.
  const char* names[] = {"move", "goto", "press", "release", "key", "type", "snap", "shot", "break"};
  for (const tape::Event& c : s.events) {
    // A typed text is one event with its characters in the file field. Spelling it out as keys
    // with -1 as second number gives it the form of "key #N", so "type 4 2" lists the values 52,
    // 32 and 50, all at the same time.
    if (c.op == Op::kType) {
      // Read as unsigned, so a byte above 127 would list as 128 to 255 and not as a negative
      // number.
      for (unsigned char key : c.file) out << c.at << " key " << int(key) << " -1\n";
      continue;
    }
    out << c.at << ' ' << names[int(c.op)] << ' ' << c.a << ' ' << c.b;
    if (!c.file.empty()) out << ' ' << c.file;
    // Zero is left out, so commands after "check 0" list exactly like commands that no check line
    // precedes.
    if (c.checks) out << " check " << c.checks;
    out << '\n';
  }
  return out.str();
}

// A refused script comes back as text too, so a case that should parse shows the parser's message
// in the failed comparison.
std::string parsed(const std::string& text) {
  tape::Session s;
  std::string error;
  if (!tape::parse(text, s, error)) return "error " + error;
  return listing(s);
}

// Each row compares the whole listing, so an extra, lost or reordered event fails it. The clock is
// a running sum: "wait 100", two moves, "wait 50" and "wait 0" put the press at 150. Two waits of
// 2147483647 give 4294967294, which a signed 32-bit clock could not hold. A # starts a comment
// only where no argument is due: "key # #" is the key 35 followed by a comment, "snap #a.png # b"
// keeps #a.png as its file, and "type" takes the rest of the line, # and blanks included.
TEST(ScriptParse, CommandsAreStampedWithTheScriptsClock) {
  struct Case {
    const char* what;
    // The expected listing; it ends with a line end after each event and is empty when the script
    // yields none.
    std::string text, listing;
  } cases[] = {
      {"nothing", "", ""},
      {"blank lines, comments, tabs and CR LF", "\n# a comment\n   \n\t\n#wait 5\r\nmove\t3  -4\r\n", "0 move 3 -4\n"},
      {"wait moves the clock, the rest do not",
       "wait 100\nmove 1 2\ngoto 5 6\nwait 50\nwait 0\npress left\nrelease right\n",
       "100 move 1 2\n100 goto 5 6\n150 press 0 0\n150 release 1 0\n"},
      {"keys by character, name and value", "key a\nkey #\nkey Enter\nkey alt+n\nkey #0\nkey #255\nkey F11\n",
       "0 key 97 0\n0 key 35 0\n0 key 13 0\n0 key 0 49\n0 key 0 -1\n0 key 255 -1\n0 key 0 133\n"},
      {"type: every character after one blank, blanks included", "type 4 2\ntype  x\ntype\tab \n",
       "0 key 52 -1\n0 key 32 -1\n0 key 50 -1\n0 key 32 -1\n0 key 120 -1\n0 key 97 -1\n0 key 98 -1\n0 key 32 -1\n"},
      {"type keeps a # and leading words", "  type #1 wait\n",
       "0 key 35 -1\n0 key 49 -1\n0 key 32 -1\n0 key 119 -1\n0 key 97 -1\n0 key 105 -1\n0 key 116 -1\n"},
      {"pictures", "wait 7\nsnap a.png\nshot b.png\n", "7 snap 0 0 a.png\n7 shot 0 0 b.png\n"},
      {"extreme numbers", "move -32768 32767\ngoto +5 -0\nwait 2147483647\nwait 2147483647\nkey x\n",
       "0 move -32768 32767\n0 goto 5 0\n4294967294 key 120 0\n"},
      {"no line end after the last line", "wait 3\nmove 1 1", "3 move 1 1\n"},
      {"a comment after the arguments, as recordings give the wall-clock time",
       "wait 10 # ten\nmove 1 2  # 12:00\nkey # #\nkey #13 #cr\npress left\t# x y\nsnap #a.png # b\n",
       "10 move 1 2\n10 key 35 0\n10 key 13 -1\n10 press 0 0\n10 snap 0 0 #a.png\n"},
      {"check holds for the commands after it until the next wait",
       "wait 5\ncheck 2\nmove 1 1\nkey a\nwait 1\nmove 2 2\ncheck 0\nmove 3 3\n",
       "5 move 1 1 check 2\n5 key 97 0 check 2\n6 move 2 2\n6 move 3 3\n"},
      {"break: Ctrl-C's status unless one is given", "wait 7\nbreak\nbreak 143 # SIGTERM\nbreak # typed\n",
       "7 break 130 0\n7 break 143 0\n7 break 130 0\n"},
      {"zeros from a line's start to the end: the end, as a killed run's recording has it",
       "wait 4\nkey a\n" + std::string(5000, '\0'), "4 key 97 0\n"},
      {"nothing but zeros", std::string(3, '\0'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parsed(c.text), c.listing);
  }
}

// A machine line applies to the whole session even after events and waits, and a repeated one
// follows its kind: the later adapter replaces the earlier, while each last adds a file to the
// list.
TEST(ScriptParse, MachineLinesHoldFromTheStartWhereverTheyStand) {
  tape::Session s;
  std::string error;
  ASSERT_TRUE(tape::parse("wait 100\nkey a\nadapter ega\nlast end.png\nwait 5\nmouse none\ndrivers missing\nlast two.png\n",
                            s, error))
      << error;
  EXPECT_EQ(s.adapter, device::Adapter::kEga);
  EXPECT_TRUE(s.mouse_missing);
  EXPECT_TRUE(s.drivers_missing);
  EXPECT_EQ(s.last_files, (std::vector<std::string>{"end.png", "two.png"}));
  // Only "key a" makes an event; the machine lines go to fields of the session and leave no trace
  // in the list.
  EXPECT_EQ(s.events.size(), 1u);
  // 100 + 5: the end is the clock after the final wait, not the time of the last event, which is
  // 100.
  EXPECT_EQ(s.end, 105u);

  struct Case {
    const char* text;
    device::Adapter adapter;
  } adapters[] = {{"", device::Adapter::kVga},
                  {"adapter vga\n", device::Adapter::kVga},
                  {"adapter cga\n", device::Adapter::kCga},
                  {"adapter none\n", device::Adapter::kNone},
                  {"adapter cga\nadapter ega\n", device::Adapter::kEga}};
  for (const Case& c : adapters) {
    // The session filled above is reused on purpose of the checks below: it still has the mouse
    // and the drivers missing and the adapter EGA, so parse has to reset it for the empty script
    // to give VGA and both flags false.
    ASSERT_TRUE(tape::parse(c.text, s, error)) << error;
    EXPECT_EQ(s.adapter, c.adapter) << c.text;
    EXPECT_FALSE(s.mouse_missing);
    EXPECT_FALSE(s.drivers_missing);
  }
}

// Several rows sit one step outside a range whose limit the first test accepts: a wait of
// 2147483648 against 2147483647, a goto of 32768 against 32767, and "key #256" against "key #255".
// Words are matched by case, so WAIT, LEFT and VGA are faults. Zeros are forgiven only from a
// line's start to the end of the script; inside a line, or with text after them, they are a fault.
TEST(ScriptParse, FaultsNameTheirLine) {
  struct Case {
    // A std::string because the rows with NULs pass an explicit length; a plain literal would be
    // cut at its first NUL and the fault would vanish from the script.
    std::string text;
    int line;
    const char* says;  // a part of the message
  } cases[] = {
      {"click left\n", 1, "unknown command 'click'"},
      {"wait 1\n\n# fine\nWAIT 5\n", 4, "unknown command 'WAIT'"},
      {"wait\n", 1, "wait takes 1 argument"},
      {"wait 1 2\n", 1, "wait takes 1 argument"},
      {"wait 10 trailing\n", 1, "wait takes 1 argument"},
      {"check\n", 1, "check takes 1 argument"},
      {"check -1\n", 1, "check needs a count"},
      {"break 0\n", 1, "break needs a status from 1 to 255"},
      {"break 256\n", 1, "break needs a status"},
      {"break 1 2\n", 1, "break takes at most 1 argument"},
      {"wait -1\n", 1, "wait"},
      {"wait 1.5\n", 1, "wait"},
      {"wait ten\n", 1, "wait"},
      {"wait 2147483648\n", 1, "wait"},
      {"wait 99999999999999999999999\n", 1, "wait"},
      {"move 1\n", 1, "move takes 2 arguments"},
      {"move 1 2 3\n", 1, "move takes 2 arguments"},
      {"move 1 x\n", 1, "move needs two whole numbers"},
      {"goto 32768 0\n", 1, "goto needs two whole numbers"},
      {"goto 0 -32769\n", 1, "goto needs two whole numbers"},
      {"goto 0x10 0\n", 1, "goto needs two whole numbers"},
      {"press middle\n", 1, "press takes left or right"},
      {"release LEFT\n", 1, "release takes left or right"},
      {"press\n", 1, "press takes 1 argument"},
      {"key\n", 1, "key takes 1 argument"},
      {"key a b\n", 1, "key takes 1 argument"},
      {"key Foo\n", 1, "unknown key 'Foo'"},
      {"key Alt+F1\n", 1, "unknown key"},
      {"key #256\n", 1, "#0 to #255"},
      {"key #-1\n", 1, "#0 to #255"},
      {"key #x\n", 1, "#0 to #255"},
      {"key \x7F\n", 1, "unknown key"},
      {"type\n", 1, "type needs text"},
      {"type \n", 1, "type needs text"},
      {"snap\n", 1, "snap takes 1 argument"},
      {"shot a b\n", 1, "shot takes 1 argument"},
      {"last\n", 1, "last takes 1 argument"},
      {"adapter mda\n", 1, "adapter must be vga, ega, cga or none"},
      {"adapter VGA\n", 1, "adapter must be"},
      {"adapter\n", 1, "adapter takes 1 argument"},
      {"drivers present\n", 1, "drivers takes only 'missing'"},
      {"mouse serial\n", 1, "mouse takes only 'none'"},
      {"move 1 1\r\nwait 5\r\nbogus\r\n", 3, "unknown command 'bogus'"},
      {std::string("wait 1\nkey a\0\n", 13), 2, "NUL"},
      {std::string("wait 1\nkey a\0\0", 14), 2, "NUL"},            // zeros to the end, but inside a line
      {std::string("wait 1\n\0\0\nkey a\n", 16), 2, "NUL"},    // zeros, then text again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each row, so a message left by the row before cannot satisfy the checks.
    tape::Session s;
    std::string error;
    ASSERT_FALSE(tape::parse(c.text, s, error));
    // The message must open with the bare line number and a colon. Without a colon find gives
    // npos, substr returns the whole message, and the comparison fails.
    EXPECT_EQ(error.substr(0, error.find(':')), std::to_string(c.line)) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // A caller can then print the message as a single line, which the session tests count on
    // stderr.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

}  // namespace
