// The runs of qsurvey-serve (see runs.h). A run's state is on the disk:
// its data file's length is where the next append goes, and its token's digest
// in .runs/NAME says who may append, so a server started again after a kill
// goes on where the last one stopped; its recording's length is where the
// next part of the recording goes; NAME.end says how it ended. A server takes
// up the open runs from .runs/ when it starts and holds them in memory from
// then on, with their files open and their lengths, data and the recording's
// judge: an append costs a write, a sync and a look that the file is still
// there. The sweep, the replays of ended runs' recordings and the counts of
// the folder's runs come after the appends. Start with `Append`.
#include "serve/runs.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sha256.h"
#include "platform/tape/tape.h"
#include "survey/data_file.h"

namespace serve {

struct Runs::Run {
  std::mutex recording_lock;  // over a recording's append, its writing and syncing; taken before `lock`
  std::mutex lock;       // over everything below but `listed` and `entry`: one data append at a time
  std::string name;
  std::string digest;    // SHA-256 of the token, hex
  std::string client;    // the address's key; "" for a run an earlier server started
  bool ended = false;    // its page said so: it takes nothing more
  std::string ended_as;  // how it ended, as its NAME.end says
  bool forgotten = false;  // the sweep found it idle too long
  std::atomic<bool> loaded{false};  // `bytes`, `recorded` and `judge` hold what its files do
  bool has_recording = true;
  std::string refusal;   // not "": its recording on the disk is none the page writes, and takes no more
  int data = -1, recording = -1;  // its files, while open
  std::string bytes;     // the data file's bytes (a few hundred)
  uint64_t recorded = 0; // the recording's length
  tape::PageRecording judge;  // where its recording's lines have got
  std::string tail;      // the recording's last line, torn (by a power cut), which the next append finishes
  double active = 0;     // monotonic seconds of its start or last append
  bool written = false;  // a byte in either file
  // Under Runs::lock_: its place among the runs with files open.
  bool listed = false;
  std::list<Run*>::iterator entry;
  ~Run() {
    if (data >= 0) ::close(data);
    if (recording >= 0) ::close(recording);
  }
};

namespace {

constexpr const char* kTokenFolder = ".runs";
// Beside .runs/NAME, the digests of the tokens a run taken up again has
// replaced (no run's name: the start-up and the sweep pass it by).
constexpr const char* kLeases = "~leases";

std::string Digest(const std::string& text) {
  sha256::State s;
  sha256::begin(s);
  sha256::update(s, text.data(), text.size());
  return sha256::hex(s);
}

// Equal without telling by its time how much of the token was right.
bool SameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// Names as this server gives them; anything else is no run of ours.
bool RunName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'))
      return false;
  return true;
}

bool Number(const std::string& text, size_t digits, uint64_t& value) {
  if (text.empty() || text.size() > digits) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  return true;
}

// A run's name, as recordings are named: its UTC start to the millisecond and
// a random part, so that names sort by time and never collide.
bool NewName(std::string& name) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc {};
  ::gmtime_r(&now.tv_sec, &utc);
  unsigned char random[8];
  if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03ldZ-", utc.tm_year + 1900, utc.tm_mon + 1,
                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
  for (unsigned char b : random) n += std::snprintf(text + n, sizeof text - size_t(n), "%02x", b);
  name = text;
  return true;
}

bool WriteAll(int fd, const char* data, size_t size, off_t at, int& error) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return error = n < 0 ? errno : ENOSPC, false;
    data += n, size -= size_t(n), at += n;
  }
  return true;
}

bool ReadAll(int fd, std::string& bytes, size_t size, uint64_t from = 0) {
  bytes.assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, bytes.data() + got, size - got, off_t(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// The disk is full (507), as is a quota or the file-size limit reached, or it
// failed otherwise (500).
Reply WriteFailed(const char* what, int error) {
  bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
  return {full ? 507 : 500, std::string(what) + ": " + std::strerror(error)};
}

struct Counted : tools::DataEvents {
  size_t runs = 0;
  std::vector<int32_t> values;
  void Run(long, uint64_t) override { ++runs; }
  void Records(const int32_t* v, size_t n) override { values.insert(values.end(), v, v + n); }
};

std::string Plural(size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

double Now() {
  timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The whole of a file that is at most `most` bytes; false if it cannot be read or is larger.
bool ReadFile(int folder, const std::string& name, std::string& bytes, size_t most) {
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= most &&
              ReadAll(fd, bytes, size_t(st.st_size));
  ::close(fd);
  return read;
}

bool WriteFile(int folder, const std::string& name, const std::string& bytes) {
  int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  int error = 0;
  bool written = WriteAll(fd, bytes.data(), bytes.size(), 0, error);
  return ::close(fd) == 0 && written;
}

// An address as 16 bytes, an IPv4 one as IPv6 maps it.
bool AddressBytes(const std::string& text, unsigned char bytes[16]) {
  unsigned char four[4];
  if (::inet_pton(AF_INET, text.c_str(), four) == 1) {
    std::memset(bytes, 0, 10);
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes + 12, four, 4);
    return true;
  }
  return ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

bool Mapped(const unsigned char bytes[16]) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(bytes, prefix, 12) == 0;
}

// Whose runs these are, for the caps per address: an IPv4 address, or the /64
// of an IPv6 one (one household's, one machine's: it has billions of
// addresses to choose from); what is no address counts as itself.
std::string ClientKey(const std::string& client) {
  unsigned char bytes[16];
  if (!AddressBytes(client, bytes)) return "?" + client.substr(0, 64);
  char text[64];
  if (Mapped(bytes)) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
  } else {
    int n = 0;
    for (int i = 0; i < 8; ++i) n += std::snprintf(text + n, sizeof text - size_t(n), "%02x", bytes[i]);
    std::snprintf(text + n, sizeof text - size_t(n), "::/64");
  }
  return text;
}

bool Trusted(const std::string& client, const std::vector<AddressRange>& ranges) {
  unsigned char bytes[16];
  if (ranges.empty() || !AddressBytes(client, bytes)) return false;
  for (const AddressRange& r : ranges) {
    int whole = r.bits / 8, rest = r.bits % 8;
    if (std::memcmp(bytes, r.bytes, size_t(whole)) != 0) continue;
    unsigned char mask = static_cast<unsigned char>(0xff00 >> rest);
    if (rest == 0 || ((bytes[whole] ^ r.bytes[whole]) & mask) == 0) return true;
  }
  return false;
}

// The statuses the program ends with (docs/questionnaire.md), and 255, the
// page's own for a module that aborted.
bool EndStatus(uint64_t status) {
  switch (status) {
    case 0: case 2: case 3: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
    case 129: case 130: case 143: case 200: case 255:
      return true;
    default:
      return false;
  }
}

// The lines of a NAME.end file, in their order.
std::vector<std::pair<std::string, std::string>> EndLines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0) lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return lines;
}

std::string EndValue(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& key) {
  for (const auto& [k, v] : lines)
    if (k == key) return v;
  return "";
}

// Removes a folder of the replays' and what is in it (files only).
void RemoveFolder(int parent, const std::string& name) {
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = ::fdopendir(fd)) {
      while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ::unlinkat(fd, e->d_name, 0);
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The names in a folder, read at once.
std::vector<std::string> Names(int folder) {
  std::vector<std::string> names;
  int fd = ::dup(folder);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  ::rewinddir(dir);
  while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

bool EndsWith(const std::string& text, const char* end) {
  size_t n = std::strlen(end);
  return text.size() > n && text.compare(text.size() - n, n, end) == 0;
}

// The replays' memory limit: none for a sanitized build (its program's shadow
// takes terabytes of address space).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif
#else
constexpr bool kLimitMemory = true;
#endif

// What a replay's child sets up and becomes.
struct Spawned {
  const char* program;
  char** argv;
  char** envp;
  int folder, null;
  struct {
    int resource;
    rlimit limit;
  } limits[5];
};

// The child of a replay, from its start to its exec: it runs on a stack of its
// own in the server's memory, while the server's thread waits, and makes
// system calls only (the sanitizers' checks, which would touch the server's
// state, are left out). It moves into the replay's folder, takes its limits,
// reads nothing and writes nothing but through its files there.
__attribute__((no_sanitize("address", "undefined"), noinline)) int Replayer(void* argument) {
  const Spawned& s = *static_cast<const Spawned*>(argument);
  // Not in its folder, or not within its limits: no replay at all. A server
  // killed takes its replay along.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0 || ::syscall(SYS_fchdir, s.folder) != 0)
    ::syscall(SYS_exit, 127);
  for (const auto& l : s.limits)
    if (::syscall(SYS_prlimit64, 0, l.resource, &l.limit, nullptr) != 0) ::syscall(SYS_exit, 127);
  for (int fd = 0; fd < 3; ++fd) ::syscall(SYS_dup3, s.null, fd, 0);
  uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  ::syscall(SYS_execve, s.program, s.argv, s.envp);
  ::syscall(SYS_exit, 127);
  return 127;
}

}  // namespace

bool ParseRange(const std::string& text, AddressRange& range) {
  size_t slash = text.find('/');
  std::string address = text.substr(0, slash);
  if (!AddressBytes(address, range.bytes)) return false;
  bool four = address.find(':') == std::string::npos;
  int most = four ? 32 : 128;
  int bits = most;
  if (slash != std::string::npos) {
    std::string count = text.substr(slash + 1);
    if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::atoi(count.c_str());
    if (bits > most) return false;
  }
  range.bits = four ? 96 + bits : bits;
  return true;
}

bool NewToken(std::string& token) {
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
  char hex[33];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  token.assign(hex, 32);
  return true;
}

Runs::Runs(int datadir, int recordings, std::vector<AnswerPage> pages, RunLimits limits, ReplayWith replay)
    : datadir_(datadir), recordings_(recordings), pages_(std::move(pages)), limits_(std::move(limits)),
      replay_(std::move(replay)) {
  struct stat a {}, b {};
  apart_ = ::fstat(datadir_, &a) != 0 || ::fstat(recordings_, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino;
  // The run line's line end, the records, a wrap before every 8 of them and one after the last.
  size_t n = pages_.size();
  longest_file_ = 2 + 7 * n + 9 * (n / 8 + 2);
  if (limits_.runs_burst <= 0) limits_.runs_burst = std::min(10, limits_.runs_per_minute);
}

Runs::~Runs() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  sweep_wake_.notify_all();
  replay_wake_.notify_all();
  if (sweep_.joinable()) sweep_.join();
  if (replay_thread_.joinable()) replay_thread_.join();
  runs_.clear();
  if (tokens_ >= 0) ::close(tokens_);
}

bool Runs::Open(std::string& why) {
  if (::mkdirat(datadir_, kTokenFolder, 0700) != 0 && errno != EEXIST)
    return why = std::string("cannot make its .runs folder: ") + std::strerror(errno), false;
  tokens_ = ::openat(datadir_, kTokenFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (tokens_ < 0) return why = std::string("cannot open its .runs folder: ") + std::strerror(errno), false;
  if (::faccessat(datadir_, ".", W_OK, AT_EACCESS) != 0 || ::faccessat(tokens_, ".", W_OK, AT_EACCESS) != 0)
    return why = std::string("cannot write there: ") + std::strerror(errno), false;
  if (::faccessat(recordings_, ".", W_OK, AT_EACCESS) != 0)
    return why = std::string("cannot write into the recordings' folder: ") + std::strerror(errno), false;
  // What each disk keeps free for answers, and the files it keeps for new runs' names.
  for (Disk* disk : {&data_disk_, &recordings_disk_}) {
    disk->folder = disk == &data_disk_ ? datadir_ : recordings_;
    struct statvfs v {};
    uint64_t size = ::fstatvfs(disk->folder, &v) == 0 ? uint64_t(v.f_blocks) * v.f_frsize : 0;
    disk->keep = limits_.keep_free >= 0 ? limits_.keep_free : int64_t(std::min<uint64_t>(size / 100, 256u << 20));
    disk->least_files = v.f_files > 0 ? std::max<int64_t>(8, int64_t(v.f_files / 100)) : 0;
  }
  TakeUp();
  Count();
  ForgetIdle();
  // The threads take no signal: the server's own thread waits for them.
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &was);
  sweep_ = std::thread([this] { Sweeps(); });
  if (!replay_.program.empty()) replay_thread_ = std::thread([this] { Replays(); });
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return true;
}

// The open runs an earlier server left, from their tokens; tokens half
// written (a server killed while it made them) and replays' folders go.
void Runs::TakeUp() {
  double now = Now();
  time_t wall = ::time(nullptr);
  for (const std::string& name : Names(tokens_)) {
    if (name == "." || name == "..") continue;
    if (name[0] == '.') {
      if (::unlinkat(tokens_, name.c_str(), 0) != 0 && errno == EISDIR) RemoveFolder(tokens_, name);
      continue;
    }
    if (!RunName(name)) continue;
    std::string digest;
    struct stat data {}, recording {};
    if (!ReadFile(tokens_, name, digest, 65) || digest.size() != 65 || digest.back() != '\n' ||
        ::fstatat(datadir_, (name + ".txt").c_str(), &data, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::faccessat(datadir_, (name + ".end").c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
      ::unlinkat(tokens_, name.c_str(), 0);  // no open run: its data file is gone, its token torn, or it has ended
      continue;
    }
    auto run = std::make_shared<Run>();
    run->name = name;
    digest.pop_back();
    run->digest = digest;
    bool recorded = ::fstatat(recordings_, (name + ".session").c_str(), &recording, AT_SYMLINK_NOFOLLOW) == 0;
    run->written = data.st_size > 0 || (recorded && recording.st_size > 0);
    // Idle since its data file's last append (the page sends the recording's
    // lines with the data's, at every sync).
    run->active = now - double(std::max<time_t>(0, wall - data.st_mtime));
    runs_[name] = run;
    ++open_;
  }
}

// The folder's runs, as their NAME.end files say they ended; recordings of
// ended runs not yet replayed (a server stopped meanwhile) wait for it, and
// empty files of runs that never were (a server killed as it made them) go.
void Runs::Count() {
  time_t now = ::time(nullptr);
  std::vector<std::string> names = Names(datadir_);
  std::sort(names.begin(), names.end());
  for (const std::string& file : names) {
    if (file[0] == '.' && EndsWith(file, ".end.part")) ::unlinkat(datadir_, file.c_str(), 0);  // a killed server's
    if (!EndsWith(file, ".txt")) continue;
    std::string name = file.substr(0, file.size() - 4);
    if (!RunName(name)) continue;
    std::string end;
    if (!ReadFile(datadir_, name + ".end", end, 4096)) {
      struct stat st {}, recording {};
      bool recorded = ::fstatat(recordings_, (name + ".session").c_str(), &recording, AT_SYMLINK_NOFOLLOW) == 0;
      if (!runs_.count(name) && ::fstatat(datadir_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size == 0 &&
          (!recorded || recording.st_size == 0) && now - std::max(st.st_mtime, recording.st_mtime) > limits_.forget_unstarted_s) {
        if (recorded) ::unlinkat(recordings_, (name + ".session").c_str(), 0);
        ::unlinkat(datadir_, (name + ".fields").c_str(), 0);
        ::unlinkat(datadir_, file.c_str(), 0);
        continue;
      }
      ++in_folder_;
      continue;
    }
    ++in_folder_;
    auto lines = EndLines(end);
    if (EndValue(lines, "ended") == "complete") ++complete_;
    else ++early_;
    std::string recording = EndValue(lines, "recording");
    if (recording == "differs") ++differ_;
    if (recording.empty() && !replay_.program.empty() &&
        ::faccessat(recordings_, (name + ".session").c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
      replays_.emplace_back(name, std::atoi(EndValue(lines, "status").c_str()));
  }
}

// The folder synced after the caller made a name there: by a sync of its own,
// or by one that another caller started after that. False with errno set
// when the sync that covered it failed.
bool Runs::Sync(int folder, FolderSync& sync) {
  std::unique_lock<std::mutex> hold(sync.lock);
  uint64_t mine = ++sync.asked;
  while (sync.done < mine) {
    if (sync.syncing) {
      sync.done_.wait(hold);
      continue;
    }
    sync.syncing = true;
    uint64_t covered = sync.asked;
    hold.unlock();
    int error = ::fsync(folder) == 0 ? 0 : errno;
    hold.lock();
    sync.syncing = false;
    sync.done = covered;
    sync.error = error;
    sync.done_.notify_all();
  }
  if (sync.error != 0) return errno = sync.error, false;
  return true;
}

bool Runs::FolderGone(Reply& refused) const {
  struct stat st {};
  if (::fstat(datadir_, &st) == 0 && st.st_nlink > 0) return false;
  refused = {500, "the data folder has been removed; no answer can be kept"};
  std::fprintf(stderr, "qsurvey-serve: the data folder has been removed; runs cannot be kept\n");
  return true;
}

// The disk has less room than it keeps for answers (or, for a new run's
// names, fewer free files). Looked at once a second at most.
bool Runs::Below(const Disk& disk, bool files) const {
  double now = Now();
  if (now - disk.checked.load() >= 1.0) {
    struct statvfs v {};
    if (::fstatvfs(disk.folder, &v) == 0) {
      disk.free_bytes = int64_t(uint64_t(v.f_bavail) * v.f_frsize);
      disk.free_files = v.f_files > 0 ? int64_t(v.f_favail) : -1;
    }
    disk.checked = now;
  }
  return disk.free_bytes.load() < disk.keep || (files && disk.free_files.load() >= 0 && disk.free_files.load() < disk.least_files);
}

Reply Runs::Create(const std::string& client, const std::string& fields) {
  if (stopping_) return {503, "the server is stopping; try again in a moment", 5};
  Reply refused;
  if (FolderGone(refused)) return refused;
  if (Below(data_disk_, true)) return {507, "the server's disk is full; no new run can be kept there"};
  std::string key = ClientKey(client);
  bool trusted = Trusted(client, limits_.trusted);
  {
    // A bucket of starts per address: the burst at once, then one every
    // 60/N seconds, over any stretch of time, not counted by clock minutes.
    std::lock_guard<std::mutex> hold(lock_);
    Client& c = clients_[key];
    double rate = limits_.runs_per_minute / 60.0 * (trusted ? 10 : 1);
    double burst = double(limits_.runs_burst) * (trusted ? 10 : 1);
    double now = Now();
    if (c.fresh) c.tokens = burst, c.fresh = false;
    else c.tokens = std::min(burst, c.tokens + (now - c.at) * rate);
    c.at = now;
    if (c.tokens < 1)
      return {429, "too many runs started from this address; try again in a moment",
              std::max(1, int(std::ceil((1 - c.tokens) / rate)))};
    if (!trusted && c.open >= limits_.open_runs_per_address)
      return {429, "as many runs are open from this address as the server takes; try again later", 60};
    if (open_ >= limits_.open_runs)
      return {503, "the server holds as many open runs as it may; try again later", 60};
    c.tokens -= 1;
    ++c.open, ++open_;
  }
  auto undo = [this, &key](Reply reply) {
    std::lock_guard<std::mutex> hold(lock_);
    --open_;
    auto it = clients_.find(key);
    if (it != clients_.end() && it->second.open > 0) --it->second.open;
    return reply;
  };
  std::string name, token;
  if (!NewName(name) || !NewToken(token)) return undo({500, "no random numbers from the system"});
  // The run's files first, whole and synced with their names; the token
  // last, written aside and renamed into place: a run is there, for this
  // server and for the next, only once all of it is.
  int error = 0;
  const char* what = "cannot create the run's data file";
  int data = ::openat(datadir_, (name + ".txt").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int recording = -1;
  bool kept = data >= 0 || (error = errno, false);
  // Every keystroke of the run goes into its recording: the owner's alone, as the data.
  if (kept) {
    recording = ::openat(recordings_, (name + ".session").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600);
    if (recording < 0) error = errno, kept = false, what = "cannot create the run's recording";
  }
  // The link's kept fields (panel.h), on the disk before the run is answered.
  int kept_fields = -1;  // link fields
  if (kept && !fields.empty()) {  // link fields
    kept_fields = ::openat(datadir_, (name + ".fields").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600);  // link fields
    what = "cannot keep the link's fields";  // link fields
    if (kept_fields < 0 || !WriteAll(kept_fields, fields.data(), fields.size(), 0, error) ||
        ::fdatasync(kept_fields) != 0)  // link fields
      error = error ? error : errno, kept = false;  // link fields
  }
  if (kept_fields >= 0) ::close(kept_fields);  // link fields
  // The names must survive a power cut as the bytes will.
  if (kept && (::fsync(data) != 0 || ::fsync(recording) != 0))
    error = errno, kept = false;
  if (kept && (!Sync(datadir_, data_sync_) || (apart_ && !Sync(recordings_, recordings_sync_))))
    error = errno, kept = false;
  std::string digest = Digest(token), aside = "." + name;
  if (kept) {
    what = "cannot keep the run's token";
    int fd = ::openat(tokens_, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::string line = digest + "\n";
    kept = fd >= 0 && WriteAll(fd, line.data(), line.size(), 0, error) && ::fdatasync(fd) == 0;
    if (!kept && error == 0) error = errno;
    if (fd >= 0) ::close(fd);
    if (kept && (::renameat(tokens_, aside.c_str(), tokens_, name.c_str()) != 0 || !Sync(tokens_, tokens_sync_)))
      error = errno, kept = false;
  }
  if (!kept) {
    if (data >= 0) ::close(data);
    if (recording >= 0) ::close(recording);
    ::unlinkat(tokens_, aside.c_str(), 0);
    if (kept_fields >= 0) ::unlinkat(datadir_, (name + ".fields").c_str(), 0);  // link fields
    ::unlinkat(tokens_, name.c_str(), 0);
    if (recording >= 0) ::unlinkat(recordings_, (name + ".session").c_str(), 0);
    if (data >= 0) ::unlinkat(datadir_, (name + ".txt").c_str(), 0);
    return undo(WriteFailed(what, error));
  }
  auto run = std::make_shared<Run>();
  run->name = name;
  run->digest = digest;
  run->client = key;
  run->loaded = true;
  run->data = data, run->recording = recording;
  run->active = Now();
  {
    std::lock_guard<std::mutex> own(run->recording_lock);  // for the eviction below, which tries them
    std::lock_guard<std::mutex> hold(run->lock);
    std::lock_guard<std::mutex> counters(lock_);
    runs_[name] = run;
    run->entry = files_.insert(files_.end(), run.get());
    run->listed = true;
    files_open_ += 2;
    ++started_, ++in_folder_;
    for (auto it = files_.begin(); files_open_ > limits_.open_files && it != files_.end();) {
      Run* other = *it++;
      if (other == run.get() || !other->recording_lock.try_lock()) continue;
      if (other->lock.try_lock()) CloseFilesHeld(*other), other->lock.unlock();
      other->recording_lock.unlock();
    }
  }
  std::fprintf(stderr, "qsurvey-serve: run %s started\n", name.c_str());
  return {201, name + "\n" + token};
}

std::shared_ptr<Runs::Run> Runs::Find(const std::string& name, const std::string& token, Reply& refused) {
  refused = {404, "no such run (or it has been idle too long)"};
  if (!RunName(name)) return nullptr;
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = runs_.find(name);
    if (it != runs_.end()) run = it->second;
  }
  if (!run) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = ended_runs_.find(name);
    if (it != ended_runs_.end() && SameDigest(Digest(token), it->second.first)) refused = {409, "the run has ended"};
    return nullptr;
  }
  if (!SameDigest(Digest(token), run->digest)) {
    refused = Superseded(name, token) ? Reply{423, "this run goes on in another window"}
                                      : Reply{403, "this run was started by another page"};
    return nullptr;
  }
  return run;
}

// A run's files closed (lock_ and both the run's locks held): it takes no
// descriptors until its next append opens them again.
void Runs::CloseFilesHeld(Run& run) {
  for (int* fd : {&run.data, &run.recording})
    if (*fd >= 0) ::close(*fd), *fd = -1, --files_open_;
  if (run.listed) files_.erase(run.entry), run.listed = false;
}

// The run's files open (its lock held), the least recently used other runs'
// closed beyond the budget; a run whose lock is taken (in an append) keeps its own.
bool Runs::OpenFiles(Run& run, Reply& refused) {
  size_t opened = 0;
  if (run.data < 0) {
    run.data = ::openat(datadir_, (run.name + ".txt").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (run.data < 0) return refused = {500, std::string("cannot open the run's data file: ") + std::strerror(errno)}, false;
    ++opened;
  }
  if (run.recording < 0 && run.has_recording) {
    run.recording = ::openat(recordings_, (run.name + ".session").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (run.recording >= 0) ++opened;
    else if (errno == ENOENT) run.has_recording = false;
    else return refused = {500, std::string("cannot open the run's recording: ") + std::strerror(errno)}, false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  files_open_ += opened;
  if (run.listed) files_.splice(files_.end(), files_, run.entry);
  else run.entry = files_.insert(files_.end(), &run), run.listed = true;
  for (auto it = files_.begin(); files_open_ > limits_.open_files && it != files_.end();) {
    Run* other = *it++;
    if (other == &run || !other->recording_lock.try_lock()) continue;
    if (other->lock.try_lock()) CloseFilesHeld(*other), other->lock.unlock();
    other->recording_lock.unlock();
  }
  return true;
}

// A run an earlier server started, read once from its files, which are the
// truth: the data file's bytes, the recording's length and where its lines got.
bool Runs::Load(Run& run, Reply& refused) {
  if (!OpenFiles(run, refused)) return false;
  struct stat st {};
  if (::fstat(run.data, &st) != 0 || uint64_t(st.st_size) > longest_file_ ||
      !ReadAll(run.data, run.bytes, size_t(st.st_size)))
    return refused = {500, "the run's data file holds more than a run writes, or cannot be read"}, false;
  run.recorded = 0;
  run.judge = tape::PageRecording{};
  if (run.has_recording) {
    if (::fstat(run.recording, &st) != 0) return refused = {500, "the run's recording cannot be read"}, false;
    std::string lines, why;
    for (uint64_t at = 0, size = uint64_t(st.st_size); at < size;) {
      std::string piece;
      size_t step = size_t(std::min<uint64_t>(size - at, 1 << 20));
      if (!ReadAll(run.recording, piece, step, at)) return refused = {500, "the run's recording cannot be read"}, false;
      at += step;
      lines += piece;
      size_t whole = lines.rfind('\n') + 1;  // 0 when there is no line end
      if (run.refusal.empty() && !run.judge.take(std::string_view(lines).substr(0, whole), int64_t(run.bytes.size()), why))
        run.refusal = "the run's recording is not what the page writes: line " + why;
      lines.erase(0, whole);
    }
    run.tail = lines;  // a line torn by a power cut, which the page's retry finishes
    run.recorded = uint64_t(st.st_size);
  }
  run.loaded = true;
  return true;
}

// The whole file as it would be after the append, read as qsurvey-data reads it
// and held to the program's own layout: one run, no more records than the
// question file has answer pages, each an answer its page can give.
Reply Runs::Judge(const std::string& bytes, size_t* records) const {
  Counted counted;
  tools::Problems problems("the run's data");
  tools::DataReader reader(counted, &problems);
  reader.HoldToProgramLayout();
  reader.Feed(bytes.data(), bytes.size());
  reader.Finish();
  if (records) *records = counted.values.size();
  if (problems.count() > 0) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    problems.Write(out);
    std::fclose(out);
    std::string first(text, std::strcspn(text, "\n"));
    std::free(text);
    return {400, "not what a run writes: " + first};
  }
  if (counted.runs != 1) return {400, "not what a run writes: " + Plural(counted.runs, "run") + " in one run's file"};
  if (counted.values.size() > pages_.size())
    return {400, "not what a run writes: " + Plural(counted.values.size(), "record") + ", and the question file has " +
                     Plural(pages_.size(), "answer page")};
  for (size_t i = 0; i < counted.values.size(); ++i) {
    int32_t v = counted.values[i];
    if (v < pages_[i].least || v > pages_[i].most)
      return {400, "not what a run writes: record " + std::to_string(i + 1) + " is " + std::to_string(v) +
                       ", its page gives " + std::to_string(pages_[i].least) + " to " + std::to_string(pages_[i].most)};
  }
  return {200, ""};
}

Reply Runs::Append(const std::string& name, const std::string& token, const std::string& offset_text,
                   const std::string& body) {
  return Continue(name, token, offset_text, body, false);
}

Reply Runs::AppendRecording(const std::string& name, const std::string& token, const std::string& offset_text,
                            const std::string& body) {
  return Continue(name, token, offset_text, body, true);
}

// An append to the run's data file or to its recording. The data file's bytes
// are held in memory (a run's are a few hundred at most) and judged whole, as
// they would be after the append; a recording, which may grow to megabytes,
// is judged by its new lines, the judge's state kept from the last append,
// and only the bytes a retry may repeat are read back. A data append holds
// the run's lock throughout; a recording's holds the recording's own and the
// run's only to look and to count, so that the page's two appends of a sync
// (its data and its recording's lines, sent at once) are written and synced
// side by side, not one after the other.
Reply Runs::Continue(const std::string& name, const std::string& token, const std::string& offset_text,
                     const std::string& body, bool recording) {
  uint64_t offset = 0;
  if (!Number(offset_text, 15, offset)) return {400, "an append names its offset: ?offset=N"};
  Reply refused;
  std::shared_ptr<Run> run = Find(name, token, refused);
  if (!run) return refused;
  // The recording's lock before the run's: its appends, the run's loading and
  // its files' closing hold both.
  std::unique_lock<std::mutex> own(run->recording_lock, std::defer_lock);
  if (recording || !run->loaded) own.lock();
  std::unique_lock<std::mutex> hold(run->lock);
  if (run->ended) return {409, "the run has ended"};
  if (run->forgotten) return refused;  // the sweep took it meanwhile: 404
  if (!run->loaded ? !Load(*run, refused) : !OpenFiles(*run, refused)) return refused;
  if (recording && !run->has_recording) return {404, "this run keeps no recording"};
  if (recording && !run->refusal.empty()) return {400, run->refusal};
  const char* file = recording ? "recording" : "data file";
  int fd = recording ? run->recording : run->data;
  uint64_t length = recording ? run->recorded : run->bytes.size();
  size_t data_length = run->bytes.size();
  tape::PageRecording judged = run->judge;
  std::string tail = run->tail;
  if (recording) hold.unlock();  // the file stays open: closing it takes the recording's lock
  else if (own.owns_lock()) own.unlock();
  std::string held = " the file holds " + std::to_string(length) + " bytes";
  if (offset > length) return {409, "the append does not continue the file;" + held};
  // What the file already holds from the offset must be the append's first
  // bytes: a retry whose answer was lost; the rest of it is new.
  size_t overlap = size_t(std::min<uint64_t>(length - offset, body.size()));
  std::string back;  // of a recording, only the bytes the append repeats are read
  if (recording && overlap > 0 && !ReadAll(fd, back, overlap, offset)) return {500, "the run's recording cannot be read"};
  std::string_view repeated =
      recording ? std::string_view(back) : std::string_view(run->bytes).substr(size_t(offset), overlap);
  if (repeated != std::string_view(body).substr(0, overlap)) return {409, "other bytes are already there;" + held};
  if (overlap == body.size()) return {200, std::to_string(length)};
  std::string_view fresh = std::string_view(body).substr(overlap);
  if (recording) {
    if (length + fresh.size() > limits_.recording_bytes)
      return {413, "the recording would hold more than the " + std::to_string(limits_.recording_bytes) +
                       " bytes this server keeps of one"};
    // The last free bytes are the answers'.
    if (Below(recordings_disk_, false))
      return {507, "the server's disk keeps its last free space for answers; the recording is not kept"};
    std::string why;
    if (!judged.take(tail + std::string(fresh), int64_t(data_length), why))
      return {400, "not what the page's recording holds: line " + why};
  } else {
    Reply judged_data = Judge(run->bytes + std::string(fresh));
    if (judged_data.status != 200) return judged_data;
  }
  int error = 0;
  struct stat st {};
  if (WriteAll(fd, fresh.data(), fresh.size(), off_t(length), error) && ::fdatasync(fd) != 0) error = errno;
  if (error == 0 && (::fstat(fd, &st) != 0 || st.st_nlink == 0)) error = ENOENT;  // removed meanwhile: not kept
  if (error != 0) {
    // All or nothing: the file keeps its last whole record (or line), and a retry finds it as it was.
    if (::ftruncate(fd, off_t(length)) == 0) ::fdatasync(fd);
    if (error == ENOENT && FolderGone(refused)) return refused;
    std::fprintf(stderr, "qsurvey-serve: run %s: cannot write its %s: %s\n", name.c_str(), file, std::strerror(error));
    return WriteFailed((std::string("cannot write the run's ") + file).c_str(), error);
  }
  if (recording) hold.lock();
  if (recording) run->recorded += fresh.size(), run->judge = judged, run->tail.clear();
  else run->bytes.append(fresh);
  run->active = Now();
  run->written = true;
  std::lock_guard<std::mutex> counters(lock_);
  last_write_ = ::time(nullptr);
  if (run->listed) files_.splice(files_.end(), files_, run->entry);
  return {200, std::to_string(length + fresh.size())};
}

// The run leaves memory (both its locks held): its files closed, its slot free.
void Runs::Forget(Run& run, bool ended) {
  ::unlinkat(tokens_, (run.name + kLeases).c_str(), 0);  // the tokens it replaced, if it was taken up again
  std::lock_guard<std::mutex> hold(lock_);
  CloseFilesHeld(run);
  runs_.erase(run.name);
  if (open_ > 0) --open_;
  auto it = clients_.find(run.client);
  if (!run.client.empty() && it != clients_.end() && it->second.open > 0) --it->second.open;
  if (ended) ++ended_;
}

Reply Runs::End(const std::string& name, const std::string& token, const std::string& status,
                const std::string& how, bool* first) {
  uint64_t code = 0;
  if (first) *first = false;
  if (!Number(status, 3, code) || !EndStatus(code))
    return {400, "an end names a status the program ends with: ?status=N"};
  if (!how.empty() && how != "complete" && how != "escape" && how != "failed")  // how it ended
    return {400, "an end says how the run ended: &how=complete, escape or failed"};  // how it ended
  Reply refused;
  std::shared_ptr<Run> run = Find(name, token, refused);
  if (!run) {
    // A retried end (its answer lost) is answered as the first was.
    std::lock_guard<std::mutex> hold(lock_);
    auto it = ended_runs_.find(name);
    if (refused.status == 409 && it != ended_runs_.end()) return {200, it->second.second};
    return refused;
  }
  std::lock_guard<std::mutex> own(run->recording_lock);
  std::lock_guard<std::mutex> hold(run->lock);
  if (run->ended) return {200, run->ended_as};
  if (run->forgotten) return refused;
  if (!run->loaded) Load(*run, refused);  // for the count of its records; the end is taken all the same
  size_t records = 0;
  bool whole = Judge(run->bytes, &records).status == 200;
  std::string ended = Judged(code, how, whole ? records : 0);
  // NAME.end first, before the run ends: a run whose end cannot be kept stays
  // open, and the page's retry ends it; a server killed between the two
  // finds the token of an ended run, and lets it go when it starts.
  if (!EndFile(name, int(code), ended, "")) return WriteFailed("cannot keep the run's end", errno);
  run->ended = true;
  run->ended_as = ended;
  if (first) *first = true;
  ::unlinkat(tokens_, name.c_str(), 0);
  Forget(*run, true);
  {
    std::lock_guard<std::mutex> counters(lock_);
    RememberEnded(name, run->digest, ended);
    if (ended == "complete") ++complete_;
    else ++early_;
    if (!replay_.program.empty() && run->has_recording) replays_.emplace_back(name, int(code));
  }
  replay_wake_.notify_one();
  std::fprintf(stderr, "qsurvey-serve: run %s ended, status %d, %zu bytes, recording %llu bytes, %s\n", name.c_str(),
               int(code), run->bytes.size(), static_cast<unsigned long long>(run->recorded), ended.c_str());
  return {200, ended};
}

// How the run ended, as NAME.end words it: complete only when the page says
// so (or says nothing) and the data file bears it out, a record for every
// answer page and status 0; escape as the page says, with status 0; failed for
// any other status or when the page says so; early for a status-0 end whose
// data fall short of what the page says. `records`: the data file's, 0 when
// it is not what a run writes.
std::string Runs::Judged(uint64_t status, const std::string& how, size_t records) const {
  if (status != 0 || how == "failed") return "failed";
  if (how == "escape") return "escape";
  return records == pages_.size() ? "complete" : "early";
}

// An ended run is remembered a while (under lock_), so that an end whose
// answer was lost is answered again and a late append is told the run has
// ended; the oldest go as new ones end.
void Runs::RememberEnded(const std::string& name, const std::string& digest, const std::string& ended) {
  constexpr size_t kRemembered = 4096;
  ended_runs_[name] = {digest, ended};
  recently_ended_.push_back(name);
  if (recently_ended_.size() > kRemembered) {
    ended_runs_.erase(recently_ended_.front());
    recently_ended_.pop_front();
  }
}

// NAME.end, as the run's end and its recording's replay say (either may come
// first, and the replay after a restart): the keys given set, the others kept
// as they are; a file not there yet starts with `status` and `ended`. Written
// aside, synced, renamed into place, the folder synced: a reader finds the old
// file or the new one, never half of one.
bool Runs::EndFile(const std::string& name, int status, const std::string& ended, const std::string& recording) {
  {
    std::unique_lock<std::mutex> hold(end_files_);
    end_written_.wait(hold, [&] { return !ending_.count(name); });
    ending_.insert(name);
  }
  struct Done {
    Runs& runs;
    const std::string& name;
    ~Done() {
      std::lock_guard<std::mutex> hold(runs.end_files_);
      runs.ending_.erase(name);
      runs.end_written_.notify_all();
    }
  } done{*this, name};
  std::string text;
  bool there = ReadFile(datadir_, name + ".end", text, 4096);
  auto lines = there ? EndLines(text) : std::vector<std::pair<std::string, std::string>>{};
  auto set = [&lines](const std::string& key, const std::string& value, size_t place) {
    for (auto& [k, v] : lines)
      if (k == key) return void(v = value);
    lines.insert(lines.begin() + std::ptrdiff_t(std::min(place, lines.size())), {key, value});
  };
  if (!there || !ended.empty()) set("status", std::to_string(status), 0);
  if (!there || !ended.empty()) set("ended", ended.empty() ? "early" : ended, 1);
  if (!recording.empty()) set("recording", recording, 2);
  text.clear();
  for (const auto& [k, v] : lines) text += k + "=" + v + "\n";
  std::string aside = "." + name + ".end.part";
  int fd = ::openat(datadir_, aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = 0;
  bool kept = fd >= 0 && WriteAll(fd, text.data(), text.size(), 0, error) && ::fdatasync(fd) == 0;
  if (fd >= 0) ::close(fd);
  // The replay's note needs no sync of the folder: lost in a power cut, the
  // file as the end left it has no `recording=`, and the next start replays
  // the recording again.
  kept = kept && ::renameat(datadir_, aside.c_str(), datadir_, (name + ".end").c_str()) == 0 &&
         (!recording.empty() || Sync(datadir_, data_sync_));
  if (!kept) ::unlinkat(datadir_, aside.c_str(), 0);
  return kept;
}

// Forgets the runs the sweep itself finds idle past their limit, each under
// its own lock, where an append cannot come between the look and the
// forgetting: a day without an append (the respondent is gone; the files
// stay), or --forget-unstarted without a byte written (never a run: its
// empty files go).
void Runs::ForgetIdle() {
  std::vector<std::shared_ptr<Run>> open;
  {
    std::lock_guard<std::mutex> hold(lock_);
    open.reserve(runs_.size());
    for (auto& [name, run] : runs_) open.push_back(run);
    // Addresses with nothing open and all their starts back are nothing to remember.
    double now = Now();
    for (auto it = clients_.begin(); it != clients_.end();) {
      const Client& c = it->second;
      bool full = (now - c.at) * limits_.runs_per_minute / 60.0 + c.tokens >= limits_.runs_burst * 10.0;
      if (c.open == 0 && full) it = clients_.erase(it);
      else ++it;
    }
  }
  time_t wall = ::time(nullptr);
  for (const std::shared_ptr<Run>& run : open) {
    std::lock_guard<std::mutex> own(run->recording_lock);
    std::lock_guard<std::mutex> hold(run->lock);
    if (run->ended || run->forgotten) continue;
    double now = Now();
    long limit = run->written ? limits_.forget_after_s : limits_.forget_unstarted_s;
    if (now - run->active < double(limit)) continue;
    // A run an earlier server started may be written to by another server
    // sharing the folder: its files' times count as its appends.
    if (run->client.empty()) {
      struct stat data {}, recording {};
      ::fstatat(datadir_, (run->name + ".txt").c_str(), &data, AT_SYMLINK_NOFOLLOW);
      ::fstatat(recordings_, (run->name + ".session").c_str(), &recording, AT_SYMLINK_NOFOLLOW);
      run->written = run->written || data.st_size > 0 || recording.st_size > 0;
      run->active = std::max(run->active, now - double(std::max<time_t>(0, wall - data.st_mtime)));
      limit = run->written ? limits_.forget_after_s : limits_.forget_unstarted_s;
      if (now - run->active < double(limit)) continue;
    }
    run->forgotten = true;
    ::unlinkat(tokens_, run->name.c_str(), 0);
    bool empty = !run->written;
    if (empty) {
      struct stat st {};
      if (::fstatat(recordings_, (run->name + ".session").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size == 0)
        ::unlinkat(recordings_, (run->name + ".session").c_str(), 0);
      if (::fstatat(datadir_, (run->name + ".txt").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size == 0)
        ::unlinkat(datadir_, (run->name + ".txt").c_str(), 0);
      ::unlinkat(datadir_, (run->name + ".fields").c_str(), 0);
    }
    Forget(*run, false);
    std::function<void(const std::string&)> told;
    {
      std::lock_guard<std::mutex> counters(lock_);
      if (empty && in_folder_ > 0) --in_folder_;
      if (empty) told = never_started_;
    }
    if (told) told(run->name);
    if (empty)
      std::fprintf(stderr, "qsurvey-serve: run %s wrote nothing in %ld s; its empty files are removed\n",
                   run->name.c_str(), limit);
    else
      std::fprintf(stderr, "qsurvey-serve: run %s idle too long; its token is forgotten\n", run->name.c_str());
  }
}

void Runs::Sweeps() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!closing_) {
    if (limits_.sweep_every_ms > 0) {
      sweep_wake_.wait_for(hold, std::chrono::milliseconds(limits_.sweep_every_ms));
    } else {
      hold.unlock();
      std::this_thread::yield();
      hold.lock();
    }
    if (closing_) break;
    hold.unlock();
    ForgetIdle();
    hold.lock();
  }
}

void Runs::Replays() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    replay_wake_.wait(hold, [this] { return closing_ || !replays_.empty(); });
    if (closing_) return;
    auto [name, status] = replays_.front();
    replays_.pop_front();
    hold.unlock();
    ReplayOne(name, status);
    hold.lock();
  }
}

// The run's recording replayed headless by the qsurvey program, in a folder
// of its own under .runs/ (the one place besides the runs that this server
// writes), from copies of the question file and the recording, into a data
// file of its own there, with no other setting than the script, a time and a
// memory limit; its data file then compared byte for byte with the run's.
// A recording that holds a line the page's recorder does not write (an older
// server took any script's) is not replayed: it differs.
void Runs::ReplayOne(const std::string& name, int status) {
  std::string recording, data, why;
  bool readable = ReadFile(recordings_, name + ".session", recording, tape::kLargestScript) &&
                  ReadFile(datadir_, name + ".txt", data, longest_file_);
  tape::PageRecording judge;
  bool judged = readable && judge.take(recording, int64_t(data.size()), why);
  std::string replayed, outcome = "could not be replayed";
  int replay_status = -1;
  if (judged) {
    std::string folder = ".replay-" + name;
    RemoveFolder(tokens_, folder);
    int dir = ::mkdirat(tokens_, folder.c_str(), 0700) == 0
                  ? ::openat(tokens_, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                  : -1;
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (dir >= 0 && null >= 0 && WriteFile(dir, "questions.txt", replay_.questions) &&
        WriteFile(dir, "recording.session", recording) && WriteFile(dir, "data.txt", "")) {
      // Everything the child needs, made before it starts: until its exec it
      // shares the server's memory and makes system calls only.
      std::vector<std::string> env = {"QSURVEY_SCRIPT=recording.session"};
      for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::string program = replay_.program, arg0 = "qsurvey", q = "questions.txt", d = "data.txt";
      std::vector<char*> argv = {arg0.data(), q.data(), d.data(), nullptr};
      Spawned spawned{program.c_str(), argv.data(), envp.data(), dir, null, {}};
      rlim_t cpu = rlim_t(replay_.seconds), memory = rlim_t(replay_.memory);
      spawned.limits[0] = {RLIMIT_CPU, {cpu, cpu}};
      spawned.limits[1] = {RLIMIT_FSIZE, {16 << 20, 16 << 20}};
      spawned.limits[2] = {RLIMIT_CORE, {0, 0}};
      spawned.limits[3] = {RLIMIT_NOFILE, {64, 64}};
      spawned.limits[4] = {kLimitMemory ? RLIMIT_AS : RLIMIT_CORE, kLimitMemory ? rlimit{memory, memory} : rlimit{0, 0}};
      std::vector<char> stack(65536);
      // A child that shares the server's memory, the server's thread waiting
      // until it has become the program: no copy of the server's pages (some
      // 50 MB under load, and a thread each for a thousand connections).
      pid_t child = ::clone(Replayer, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &spawned);
      if (child > 0) {
        int wstatus = 0;
        double deadline = Now() + double(replay_.seconds);
        pid_t done = 0;
        while ((done = ::waitpid(child, &wstatus, WNOHANG)) == 0) {
          bool closing;
          {
            std::lock_guard<std::mutex> hold(lock_);
            closing = closing_;
          }
          if (closing || Now() > deadline) {
            ::kill(child, SIGKILL);
            done = ::waitpid(child, &wstatus, 0);
            outcome = closing ? "was not replayed: the server stopped" : "was replayed too long";
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done == child && WIFEXITED(wstatus)) {
          replay_status = WEXITSTATUS(wstatus);
          if (replay_status != 127 && ReadFile(dir, "data.txt", replayed, longest_file_ + 4096))
            outcome = replayed == data ? "replays to its data file" : "replays to other data than its data file";
          else
            outcome = "could not be replayed (" + program + ": status " + std::to_string(replay_status) + ")";
        }
      }
    }
    if (null >= 0) ::close(null);
    if (dir >= 0) ::close(dir);
    RemoveFolder(tokens_, folder);
    bool closing;
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing = closing_;
    }
    if (closing) return;  // replayed at the next start
  } else {
    outcome = readable ? "holds a line the page's recorder does not write: line " + why : "cannot be read";
  }
  bool matches = judged && replay_status >= 0 && replayed == data && outcome == "replays to its data file";
  if (!matches) {
    std::lock_guard<std::mutex> hold(lock_);
    ++differ_;
  }
  std::fprintf(stderr, "qsurvey-serve: run %s: its recording %s%s\n", name.c_str(), outcome.c_str(),
               replay_status >= 0 ? (", status " + std::to_string(replay_status)).c_str() : "");
  if (!EndFile(name, status, "", matches ? "matches" : "differs"))
    std::fprintf(stderr, "qsurvey-serve: run %s: its .end file cannot be written\n", name.c_str());
}

std::string Runs::Status() const {
  Below(data_disk_, false);
  Below(recordings_disk_, false);
  std::lock_guard<std::mutex> hold(lock_);
  char when[32] = "never";
  if (last_write_) {
    tm utc {};
    ::gmtime_r(&last_write_, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  // How the folder's runs ended (runs_complete, runs_ended_early,
  // runs_not_ended) the panel's counts say (panel.h), after these.
  char text[640];
  std::snprintf(text, sizeof text,
                "{\"runs_started\": %llu, \"runs_ended\": %llu, \"runs_open\": %zu, \"runs_started_since_start\": %llu, "
                "\"runs_ended_since_start\": %llu, \"recordings_differ\": %llu, \"replays_waiting\": %zu, "
                "\"last_write\": \"%s\", \"disk_free_bytes\": %lld, \"recordings_disk_free_bytes\": %lld, "
                "\"stopping\": %s}",
                static_cast<unsigned long long>(in_folder_), static_cast<unsigned long long>(complete_ + early_), open_,
                static_cast<unsigned long long>(started_), static_cast<unsigned long long>(ended_),
                static_cast<unsigned long long>(differ_), replays_.size(), when,
                static_cast<long long>(data_disk_.free_bytes.load()),
                static_cast<long long>(recordings_disk_.free_bytes.load()), stopping_ ? "true" : "false");
  return text;
}

// --- Taking a run up again ----------------------------------------------------
// A page that comes back to its run (a reload, a tab opened again) is given
// the run's data file and recording as the server has them, which replay the
// program to where it stood, and a new token: its lease. .runs/NAME holds the
// current token's digest, as for every run; .runs/NAME~leases the digests it
// replaced, newest first, so that the page holding an older lease is told
// that the run goes on elsewhere rather than that it is a stranger.

namespace {

constexpr size_t kLeasesKept = 16;  // older digests a run remembers

// Writes `bytes` as `name` in `folder`: to a name of its own first, synced,
// then renamed into place and the folder synced, so that a power cut leaves
// the old file or the new one, never a part.
bool ReplaceFile(int folder, const std::string& name, const std::string& bytes, int& error) {
  std::string temporary = name + "~new";  // no run's name: the start-up and the sweep pass it by
  int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error = errno, false;
  bool kept = WriteAll(fd, bytes.data(), bytes.size(), 0, error) && (::fdatasync(fd) == 0 || (error = errno, false));
  ::close(fd);
  if (kept && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno, kept = false;
  if (kept && ::fsync(folder) != 0) error = errno, kept = false;
  if (!kept) ::unlinkat(folder, temporary.c_str(), 0);
  return kept;
}

}  // namespace

bool Runs::Superseded(const std::string& name, const std::string& token) const {
  std::string leases;
  if (!ReadFile(tokens_, name + kLeases, leases, 65 * kLeasesKept)) return false;
  std::string digest = Digest(token);
  for (size_t at = 0; at + 65 <= leases.size(); at += 65)
    if (SameDigest(leases.substr(at, 64), digest)) return true;
  return false;
}

// The run is over without its page's word (it was left too long): NAME.end
// says it ended early (no status: the program never ended), its token goes,
// it counts as ended. Both the run's locks held.
void Runs::EndEarly(const std::string& name, Run& run) {
  run.ended = true;
  run.ended_as = "early";
  int error = 0;
  if (!ReplaceFile(datadir_, name + ".end", "ended=early\n", error))
    std::fprintf(stderr, "qsurvey-serve: run %s: cannot write its end: %s\n", name.c_str(), std::strerror(error));
  ::unlinkat(tokens_, name.c_str(), 0);
  Forget(run, true);
  {
    std::lock_guard<std::mutex> counters(lock_);
    RememberEnded(name, run.digest, "early");
    ++early_;
  }
  std::fprintf(stderr, "qsurvey-serve: run %s ended early: not taken up again within %ld s\n", name.c_str(),
               limits_.resume_within_s);
}

Reply Runs::Resume(const std::string& name, const std::string& token) {
  Reply refused;
  std::shared_ptr<Run> run = Find(name, token, refused);
  if (!run) return refused.status == 409 ? Reply{404, "no such run (it has ended)"} : refused;
  if (FolderGone(refused)) return refused;
  std::lock_guard<std::mutex> own(run->recording_lock);
  std::lock_guard<std::mutex> hold(run->lock);
  if (run->ended || run->forgotten) return {404, "no such run (it has ended)"};
  if (!run->loaded && !Load(*run, refused)) return refused;
  std::string recording;
  bool has_recording = run->has_recording && run->refusal.empty() &&
                       ReadFile(recordings_, name + ".session", recording, limits_.recording_bytes);
  // Since its last append (or its start): the run's own clock, which an
  // earlier server's run takes from its data file's time.
  double idle = Now() - run->active;
  if (limits_.resume_within_s <= 0 || !has_recording || idle > double(limits_.resume_within_s)) {
    EndEarly(name, *run);
    return {410, limits_.resume_within_s > 0 && has_recording
                     ? "this run was left too long ago to be taken up again; a new one begins"
                     : "this run cannot be taken up again; a new one begins"};
  }
  std::string fresh;
  if (!NewToken(fresh)) return {500, "no random numbers from the system"};
  std::string leases;
  ReadFile(tokens_, name + kLeases, leases, 65 * kLeasesKept);
  leases.insert(0, run->digest + "\n");
  leases.resize(std::min(leases.size(), 65 * kLeasesKept));
  int error = 0;
  // The old token is refused once the new one is kept: the leases first.
  if (!ReplaceFile(tokens_, name + kLeases, leases, error) ||
      !ReplaceFile(tokens_, name, Digest(fresh) + "\n", error))
    return WriteFailed("cannot keep the run's new token", error);
  run->digest = Digest(fresh);
  std::fprintf(stderr, "qsurvey-serve: run %s taken up again, %zu bytes, recording %zu bytes\n", name.c_str(),
               run->bytes.size(), recording.size());
  return {200, fresh + "\n" + std::to_string(run->bytes.size()) + "\n" + std::to_string(recording.size()) + "\n" +
                   run->bytes + recording};
}

}  // namespace serve
