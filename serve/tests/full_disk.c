/* A disk that is full while the file named by QTEST_DISK_FULL exists, for the
 * tests: loaded into qsurvey-serve with LD_PRELOAD, a write to a data file
 * (a name ending in .txt) then writes only half of its bytes, and a write of a
 * single byte fails with ENOSPC, as a disk does that fills up in mid-write. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int full(int fd) {
  const char* flag = getenv("QTEST_DISK_FULL");
  if (!flag || access(flag, F_OK) != 0) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 4) return 0;
  path[n] = 0;
  return strcmp(path + n - 4, ".txt") == 0;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static ssize_t (*next)(int, const void*, size_t, off_t);
  if (!next) next = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (full(fd)) {
    if (size <= 1) {
      errno = ENOSPC;
      return -1;
    }
    size /= 2;
  }
  return next(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) { return pwrite(fd, data, size, at); }
