/* Another run ending at the worst moment, for the tests: loaded into qsurvey
 * with LD_PRELOAD, it appends the bytes of QTEST_APPEND_AT_LOCK to the file
 * whose lock is asked for, once, just before the lock is taken, as a run that
 * ends between this run's opening of the data file and its lock leaves its
 * records there. Every fcntl request is then passed on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void append_once(int fd) {
  static int done;
  const char* bytes = getenv("QTEST_APPEND_AT_LOCK");
  if (done || !bytes) return;
  done = 1;
  size_t left = strlen(bytes);
  while (left > 0) {
    ssize_t n = write(fd, bytes, left);
    if (n <= 0) abort();  /* the test's premise failed: say so loudly */
    bytes += n, left -= (size_t)n;
  }
}

int fcntl(int fd, int cmd, ...) {
  static int (*next)(int, int, ...);
  va_list args;
  void* arg;
  if (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_SETLK || cmd == F_SETLKW) append_once(fd);
  if (!next) next = (int (*)(int, int, ...))dlsym(RTLD_NEXT, "fcntl");
  va_start(args, cmd);
  arg = va_arg(args, void*);
  va_end(args);
  return next(fd, cmd, arg);
}

/* The same request under its large-file name, which newer C libraries call. */
int fcntl64(int fd, int cmd, ...) {
  va_list args;
  void* arg;
  va_start(args, cmd);
  arg = va_arg(args, void*);
  va_end(args);
  return fcntl(fd, cmd, arg);
}
