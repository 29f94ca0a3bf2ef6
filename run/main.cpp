// Start-up and shutdown. main checks the command line, opens the question file
// and the data file, takes the flick threshold, brings up graphics and the mouse,
// registers CloseAll and hands over to Process. A failing step prints one line
// on standard output, undoes exactly what the steps before it set up, and exits
// with its own status:
//   10 usage, 11 question file, 12 data file (or in use by another run, or
//   not a file at all), 13 no display driver, 14 graphics error, 15 no mouse
//   driver; 0, 200, 16 (the data file could not be written) and 17 (the
//   question file could not be read) come through CloseAll. A break
//   (Ctrl-C, SIGTERM, SIGHUP, a closed window) ends the run at once with
//   128 + the signal's number, without CloseAll: the records are on disk already.
// The globals it sets, the threshold's reading and CloseAll are in run/startup.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/graphics.h"
#include "shared/qsurvey.h"

// What --help adds to the usage line.
static const char kHelp[] =
    "Shows the questionnaire in questions.txt one page at a time and appends the\n"
    "answers to datafile.txt. s_index is the flick threshold in mickeys (default 10).\n"
    "Esc between pages ends the run early; the answers so far are kept.\n"
    "  QSURVEY_FULLSCREEN=1  the window fills the screen, for a station\n"
    "  QSURVEY_SCRIPT=FILE   replay the session script FILE headless\n"
    "Exit status: 0 the questionnaire ended, 130 a break; the others are in qsurvey(1).\n";

int main(int argc, char* argv[]) {
  int16_t driver, mode;
  int result;
  dos::REGS regs{};
  dos::SREGS segments{};

  // Beyond the DOS program: the two words every command of ours answers. Any
  // other single argument is still too few arguments.
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    if (argv[1][2] == 'v') std::printf("qsurvey %s\n", QSURVEY_VERSION);
    else std::printf("usage: %s questions.txt datafile.txt [s_index]\n%s", argv[0], kHelp);
    return 0;
  }
  if (argc < 3) {
    std::printf("usage: %s questions.txt datafile.txt [s_index]\n", argv[0]);
    std::exit(10);
  }
  questions = dos::fopen(argv[1], "r");
  if (!questions) {
    std::printf("Error opening question file\n");
    std::exit(11);
  }
  questionname = argv[1];
  datafile = dos::fopen(argv[2], "a+");
  if (!datafile) {
    // A FIFO, a socket or a folder would swallow the answers (or hang the open).
    if (errno == ENODEV) std::printf("Data file %s is not a regular file\n", argv[2]);
    else std::printf("Error opening data file %s: %s\n", argv[2], std::strerror(errno));
    dos::fclose(questions);
    std::exit(12);
  }
  dataname = argv[2];
  // One run at a time: two runs appending at once would interleave their records.
  // A file system that cannot lock (a network share without a lock service) is
  // used without the lock, but the operator is told.
  if (dos::lock(datafile) != 0) {
    if (errno == EAGAIN) {
      std::printf("Data file %s is in use by another run\n", argv[2]);
      dos::fclose(datafile);
      dos::fclose(questions);
      std::exit(12);
    }
    std::fprintf(stderr, "qsurvey: cannot lock data file %s (%s); running without the lock\n", argv[2],
                 std::strerror(errno));
  }
  POPOUT = argc == 4 ? ReadThreshold(argv[3]) : 10;

  bgi::registerbgidriver(bgi::EGAVGA_driver);
  if (bgi::registerbgidriver(bgi::CGA_driver) < 0) {
    std::printf("Error initalizing graphics systems, no bgi driver\n");
    dos::fclose(questions);
    dos::fclose(datafile);
    std::exit(13);
  }
  driver = bgi::DETECT;
  bgi::initgraph(&driver, &mode, "");
  result = bgi::graphresult();
  if (result != 0) {
    std::printf("Graphics error: %s\n", bgi::grapherrormsg(result));
    dos::fclose(questions);
    dos::fclose(datafile);
    std::exit(14);
  }
  TakeScreenMetrics();

  regs.h.ah = 0x35;  // get interrupt vector 33h: a mouse driver is there when it is set
  regs.h.al = 0x33;
  dos::int86x(0x21, &regs, &regs, &segments);
  if (segments.es == 0 && regs.x.bx == 0) {
    std::printf("No mouse driver installed\n");
    bgi::closegraph();
    dos::fclose(questions);
    dos::fclose(datafile);
    std::exit(15);
  }
  ResetMouse();

  std::atexit(CloseAll);
  Process();
  return 0;
}
