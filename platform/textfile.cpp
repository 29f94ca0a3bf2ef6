// DOS text-mode streams on Linux file descriptors. A stream reads through a small
// buffer, so a file of any size is read in constant memory; writes collect in a
// buffer that goes out when it fills, on fflush and on fclose. The translation
// of text mode happens here and nowhere else: CR dropped and Ctrl-Z as the end
// when reading, LF written as CR LF.
#include "platform/textfile.h"

#include "platform/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace dos {

struct FILE {
  int fd = -1;
  bool ended = false;   // the end of the file or a Ctrl-Z has been read
  int pushed = -1;      // one character put back by ungetc, or -1
  long delivered = 0;   // characters fgetc has given out, less those put back
  int error = 0;        // errno of the first failure
  size_t rpos = 0, rlen = 0;
  char rbuf[4096];
  std::string wbuf;
};

namespace {
constexpr size_t kWriteBuffer = 4096;
constexpr int kCtrlZ = 26;

void fail(FILE* f, int err) {
  if (f->error == 0) f->error = err ? err : EIO;
}

// The next byte of the file as stored, or -1 at the end.
int raw(FILE* f) {
  if (f->ended) return -1;
  if (f->rpos == f->rlen) {
    ssize_t n;
    do n = ::read(f->fd, f->rbuf, sizeof f->rbuf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) fail(f, errno);  // a read error ends reading as the end of the file does
      f->ended = true;
      return -1;
    }
    f->rpos = 0, f->rlen = size_t(n);
  }
  return static_cast<unsigned char>(f->rbuf[f->rpos++]);
}

void put(FILE* f, char c) {
  if (c == '\n') f->wbuf += '\r';
  f->wbuf += c;
  if (f->wbuf.size() >= kWriteBuffer) fflush(f);
}
}  // namespace

FILE* fopen(const char* path, const char* mode) {
  int flags;
  if (std::strcmp(mode, "r") == 0) flags = O_RDONLY;
  else if (std::strcmp(mode, "a+") == 0) flags = O_RDWR | O_CREAT | O_APPEND;
  else if (std::strcmp(mode, "w") == 0) flags = O_WRONLY | O_CREAT | O_TRUNC;
  else return errno = EINVAL, nullptr;
  int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // DOS cannot open a folder as a file
    ::close(fd);
    return errno = EISDIR, nullptr;
  }
  FILE* f = new FILE;
  f->fd = fd;
  recorder::opened(path, mode, fd);
  return f;
}

int fflush(FILE* f) {
  size_t done = 0;
  while (done < f->wbuf.size()) {
    ssize_t n = ::write(f->fd, f->wbuf.data() + done, f->wbuf.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(f, n < 0 ? errno : ENOSPC);
      f->wbuf.clear();
      return EOF;
    }
    done += size_t(n);
  }
  f->wbuf.clear();
  return f->error ? EOF : 0;
}

int fsync(FILE* f) {
  if (fflush(f) != 0) return EOF;
  if (::fdatasync(f->fd) != 0 && errno != EINVAL && errno != EROFS) {
    fail(f, errno);
    return EOF;
  }
  recorder::synced();  // the recording keeps pace with the data file
  return 0;
}

int fclose(FILE* f) {
  if (!f) return EOF;
  int r = fflush(f);
  if (::close(f->fd) != 0 && errno != EINTR) fail(f, errno), r = EOF;  // after EINTR the file is closed
  int err = f->error;
  delete f;
  if (r != 0) errno = err;
  return r;
}

// An open-file-description lock: it belongs to this stream alone, so no other
// descriptor of the same file can drop it by being closed, and on a network
// share it is taken on the server, where another station sees it.
int lock(FILE* f) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from byte 0 to the end, however far the file grows
  if (::fcntl(f->fd, F_OFD_SETLK, &whole) == 0) return 0;
  if (errno == EACCES) errno = EAGAIN;
  return EOF;
}

int fgetc(FILE* f) {
  if (f->pushed >= 0) {
    int c = f->pushed;
    f->pushed = -1;
    ++f->delivered;
    return c;
  }
  for (;;) {
    int c = raw(f);
    if (c == '\r') continue;
    if (c == kCtrlZ) {
      f->ended = true;
      return EOF;
    }
    if (c < 0) return EOF;
    ++f->delivered;
    return c;
  }
}

int ungetc(int c, FILE* f) {
  if (c == EOF || f->pushed >= 0) return EOF;
  f->pushed = c & 0xFF;
  --f->delivered;
  return f->pushed;
}

char* fgets(char* buffer, int size, FILE* f) {
  if (size <= 0) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = fgetc(f);
    if (c == EOF) break;
    buffer[n++] = char(c);
    if (c == '\n') break;
  }
  if (n == 0 && size > 1) return nullptr;
  buffer[n] = '\0';
  return buffer;
}

int fputc(int c, FILE* f) {
  put(f, char(c));
  return f->error ? EOF : (c & 0xFF);
}

int fprintf(FILE* f, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return n;
  std::string text;
  if (size_t(n) < sizeof small) {
    text.assign(small, size_t(n));
  } else {
    text.resize(size_t(n) + 1);
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(size_t(n));
  }
  for (char c : text) put(f, c);
  return n;
}

int ferror(FILE* f) { return f->error != 0; }
int error_number(FILE* f) { return f->error; }
int fileno(FILE* f) { return f->fd; }
long chars_read(FILE* f) { return f->delivered; }

}  // namespace dos
