// DOS text-mode streams on Linux file descriptors. A stream reads through a small
// buffer, so a file of any size is read in constant memory; writes collect in a
// buffer that goes out when it fills, on fflush and on fclose. The translation
// of text mode happens here and nowhere else: CR dropped and Ctrl-Z as the end
// when reading, LF written as CR LF.
//
// A file written to is kept whole at the edges a PC never had: a sync that
// fails cuts the file back to where the last good sync left it, so a full disk
// leaves no piece of a record behind; a file whose last name is gone counts as
// failed, since what goes into it is lost.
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
  bool ctrl_z = false;  // ... and it was a Ctrl-Z
  long taken = 0;       // bytes read through, as stored
  int pushed = -1;      // one character put back by ungetc, or -1
  long delivered = 0;   // characters fgetc has given out, less those put back
  int error = 0;        // errno of the first failure
  off_t kept = -1;      // bytes of the file known to be on the disk, -1 when not a regular file
  bool named = false;   // the file had a name when opened (an anonymous memory file has none)
  bool data = false;    // the program's data file (know_files)
  bool questions = false;  // the program's question file (know_files)
  long long written = 0;  // bytes this stream has written to the file
  long long synced = 0;   // of them, those a good sync has kept
  size_t rpos = 0, rlen = 0;
  char rbuf[4096];
  std::string wbuf;
};

namespace {
constexpr size_t kWriteBuffer = 4096;

std::string questions_path, data_path;  // as the command line gives them; empty (no file's name): not given
bool questions_ended = false;            // a read of the question file met its end
long long data_limit = -1;               // bytes of this run the data file may take, -1: any
int data_limit_error = EIO;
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
  ++f->taken;
  return static_cast<unsigned char>(f->rbuf[f->rpos++]);
}

void put(FILE* f, char c) {
  if (c == '\n') f->wbuf += '\r';
  f->wbuf += c;
  if (f->wbuf.size() >= kWriteBuffer) fflush(f);
}

// The folder that holds the file open on `fd` is put on the disk, so that a file
// just created there keeps its name through a power cut, not only its contents.
// The folder is the one the file is really in (behind a link, the target's),
// taken from `path` where the system cannot say.
void sync_folder(int fd, const char* path) {
  char real[4096];
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(proc.c_str(), real, sizeof real);
  std::string folder = n > 0 && size_t(n) < sizeof real && real[0] == '/' ? std::string(real, size_t(n)) : path;
  size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

bool is_link(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// "a+": the file is opened, or created when missing (then its folder is synced).
// Without blocking, so that a FIFO cannot hold the open up; only a file or a
// character device (/dev/null for a trial run) can keep what is written.
int open_for_appending(const char* path) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC;
  bool created = false;
  int fd = ::open(path, kFlags);
  if (fd < 0 && errno == ENOENT) {
    // Made exclusively, so that a new file is known to be ours and its folder synced.
    fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    // Yet the name is there: a file another run has just made, or a link to a
    // file not there yet (a stick not mounted). Opened once more as an
    // append-open does, following the link and making its target when the
    // target's folder exists; when that fails too, it fails with its reason.
    if (fd < 0 && errno == EEXIST) {
      fd = ::open(path, kFlags | O_CREAT, 0666);
      created = fd >= 0 && is_link(path);
    }
  }
  if (fd < 0) {
    if (errno == EISDIR || errno == ENXIO) errno = ENODEV;  // a folder, a socket
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    ::close(fd);
    return errno = ENODEV, -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (created) sync_folder(fd, path);
  return fd;
}

// A sync has failed: the file holds what the last good one kept, and a
// recording of the run says how far that was.
int sync_failed(FILE* f) {
  f->written = f->synced;
  if (f->data) recorder::data_failed(f->synced, f->error);
  return EOF;
}

// The length of the file as it stands, as the last that is kept: what a failed
// sync cuts back to.
void measure(FILE* f) {
  struct stat st;
  if (f->kept >= 0 && ::fstat(f->fd, &st) == 0) f->kept = st.st_size;
}
}  // namespace

void know_files(const char* questions, const char* data) {
  questions_path = questions ? questions : "";
  data_path = data ? data : "";
}

bool question_file_ended() { return questions_ended; }

void limit_data_file(long long bytes, int error) {
  data_limit = bytes;
  data_limit_error = error;
}

FILE* fopen(const char* path, const char* mode) {
  int fd;
  if (std::strcmp(mode, "r") == 0) fd = ::open(path, O_RDONLY | O_CLOEXEC);
  else if (std::strcmp(mode, "a+") == 0) fd = open_for_appending(path);
  else if (std::strcmp(mode, "w") == 0) fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  else return errno = EINVAL, nullptr;
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // DOS cannot open a folder as a file
    ::close(fd);
    return errno = EISDIR, nullptr;
  }
  FILE* f = new FILE;
  f->fd = fd;
  if (S_ISREG(st.st_mode)) f->kept = st.st_size, f->named = st.st_nlink > 0;
  f->data = std::strcmp(mode, "r") != 0 && data_path == path;
  bool question_file = !f->data && std::strcmp(mode, "r") == 0 && questions_path == path;
  f->questions = question_file;
  if (f->data) recorder::opened_data_file(path, fd);
  else if (question_file) recorder::opened_question_file(path, fd);
  return f;
}

int fflush(FILE* f) {
  if (f->wbuf.empty()) return f->error ? EOF : 0;
  if (f->data) {
    // In a replay, the run replayed got no further: this write fails as its did.
    if (data_limit >= 0 && f->written + (long long)f->wbuf.size() > data_limit) {
      fail(f, data_limit_error);
      f->wbuf.clear();
      return EOF;
    }
    recorder::data_write();  // the inputs that made these bytes go into the recording first
  }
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
    f->written += n;
  }
  f->wbuf.clear();
  return f->error ? EOF : 0;
}

// All or nothing: what is written since the last sync reaches the disk, or the
// file is cut back to the length that sync left, so it never ends in a torn piece.
int fsync(FILE* f) {
  if (fflush(f) == 0 && (::fdatasync(f->fd) == 0 || errno == EINVAL || errno == EROFS)) {
    struct stat st;
    if (f->kept >= 0 && ::fstat(f->fd, &st) == 0) {
      if (f->named && st.st_nlink == 0) {  // removed, or its folder deleted: nobody will ever read it
        fail(f, kRemoved);
        return sync_failed(f);
      }
      f->kept = st.st_size;
    }
    f->synced = f->written;
    if (f->data) recorder::synced();
    return 0;
  }
  fail(f, errno);
  if (f->kept >= 0 && ::ftruncate(f->fd, f->kept) == 0) ::fdatasync(f->fd);
  return sync_failed(f);
}

int fclose(FILE* f) {
  if (!f) return EOF;
  int r = fflush(f);
  if (f->data) recorder::data_file_closed();
  if (::close(f->fd) != 0 && errno != EINTR) fail(f, errno), r = EOF;  // after EINTR the file is closed
  int err = f->error;
  delete f;
  if (r != 0) errno = err;
  return r;
}

// An open-file-description lock: it belongs to this stream alone, so no other
// descriptor of the same file can drop it by being closed, and on a network
// share it is taken on the server, where another station sees it.
//
// The file's length is taken again once the lock is held: records that another
// run appended after this stream was opened, and before it had the lock (that
// run ending just then), are that run's, and a failed write of this one must
// never cut them off. While the lock is held only this stream's own writes move it.
int lock(FILE* f) {
  if (f->kept < 0) return 0;  // a device (/dev/null for trial runs) holds no records to interleave
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from byte 0 to the end, however far the file grows
#ifdef __EMSCRIPTEN__
  constexpr int kSetLock = F_SETLK;  // one process on a file system of its own: the classic lock does
#else
  constexpr int kSetLock = F_OFD_SETLK;
#endif
  int held = ::fcntl(f->fd, kSetLock, &whole);
  int err = errno;
  measure(f);  // also without a lock service: as late as can be, right before the first write
  if (held == 0) return 0;
  errno = err == EACCES ? EAGAIN : err;
  if (errno == EAGAIN && f->data) recorder::data_file_refused();
  return EOF;
}

bool same_file(FILE* a, FILE* b) {
  struct stat sa, sb;
  return ::fstat(a->fd, &sa) == 0 && ::fstat(b->fd, &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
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
      f->ended = f->ctrl_z = true;
      questions_ended = questions_ended || f->questions;
      return EOF;
    }
    if (c < 0) {
      questions_ended = questions_ended || (f->questions && f->ended && f->error == 0);
      return EOF;
    }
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
long bytes_read(FILE* f) { return f->taken; }

long bytes_after_ctrl_z(FILE* f, long most) {
  if (!f->ctrl_z) return -1;
  f->ended = false;
  long n = 0;
  while (n < most && raw(f) >= 0) ++n;
  f->ended = true;
  return n;
}

}  // namespace dos
