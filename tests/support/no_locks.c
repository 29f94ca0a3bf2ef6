/* A file system without a lock service, for the tests: loaded into qsurvey
 * with LD_PRELOAD, it answers every request for an open-file lock with ENOLCK,
 * as a network share without a lock daemon does, and passes every other fcntl
 * request on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

int fcntl(int fd, int cmd, ...) {
  static int (*next)(int, int, ...);
  va_list args;
  void* arg;
  if (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_SETLK || cmd == F_SETLKW) {
    errno = ENOLCK;
    return -1;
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
