// The question file as the page loop reads it, from any bytes: every page read
// and drawn with ShowQText, and a numeric page's bound read as the loop reads
// it. The first byte also picks the screen (VGA, EGA or CGA), so that pages are
// laid out on screens shorter than the text area too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "pages/page_kinds.h"
#include "platform/bringup.h"
#include "shared/qsurvey.h"
#include "survey/page_reader.h"

namespace {

int memory_file = -1;   // the input, as a file the program opens by path
char path[64];
int screen = -1;        // the adapter whose screen is up, -1 for none

const char* const kSessions[] = {"adapter vga\n", "adapter ega\n", "adapter cga\n"};

void StartScreen(int adapter) {
  if (adapter == screen) return;
  if (bringup::headless_screen(kSessions[adapter], "fuzz") != 0) __builtin_trap();
  TakeScreenMetrics();
  screen = adapter;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memory_file = memfd_create("questions", MFD_CLOEXEC);
  if (memory_file < 0) __builtin_trap();
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", memory_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartScreen(size > 0 ? data[0] % 3 : 0);
  if (ftruncate(memory_file, 0) != 0) __builtin_trap();
  if (size > 0 && pwrite(memory_file, data, size, 0) != ssize_t(size)) __builtin_trap();
  questions = dos::fopen(path, "r");
  if (!questions) __builtin_trap();
  tools::ReadPages([](int16_t kind) {
    if (IsNumericKind(kind)) {
      // The field would be given this bound only when the digits as written are usable.
      int16_t usable = BoundIsUsable();
      int16_t bound = ReadNumber();
      if (usable && bound < 1) __builtin_trap();
    }
    if (LinearLeft > LinearRight || TextBottom < TextTop) __builtin_trap();
    return true;
  });
  dos::fclose(questions);
  questions = nullptr;
  return 0;
}
