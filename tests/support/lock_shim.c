/* The file system's locks as the reliability tests need them, loaded into
 * qsurvey with LD_PRELOAD and set by the environment:
 *   QTEST_NO_LOCKS=1         every request for a lock fails with ENOLCK, as on a
 *                            network share without a lock daemon;
 *   QTEST_APPEND_AT_LOCK=B   the bytes B are appended to the file, once, just
 *                            before its lock is taken, as another run that ends
 *                            between this run's opening of the data file and its
 *                            lock leaves its records there.
 * Every other fcntl request is passed on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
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
    if (n <= 0) abort(); /* the test's premise failed: say so loudly */
    bytes += n, left -= (size_t)n;
  }
}

int fcntl(int fd, int cmd, ...) {
  static int (*next)(int, int, ...);
  va_list args;
  void* arg;
  if (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_SETLK || cmd == F_SETLKW) {
    if (getenv("QTEST_NO_LOCKS")) {
      errno = ENOLCK;
      return -1;
    }
    append_once(fd);
  }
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
