// The runs of qsurvey-serve (see runs.h). A run's state is on the disk:
// its data file's length is where the next append goes, and its token's digest
// in .runs/NAME says who may append, so a server started again after a kill
// goes on where the last one stopped; its recording's length is where the
// next part of the recording goes. What is held in memory (runs touched
// lately, addresses that started runs this minute, counters) is only a cache
// and the limits. Start with `Append`.
#include "serve/runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sha256.h"
#include "platform/tape/tape.h"
#include "survey/data_file.h"

namespace serve {

struct Runs::Run {
  std::mutex lock;       // over the run's file: one append at a time
  std::string digest;    // SHA-256 of the token, hex
  bool ended = false;
  std::string ended_as;  // how it ended, as its NAME.end says
};

namespace {

constexpr const char* kTokenFolder = ".runs";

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

}  // namespace

bool NewToken(std::string& token) {
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
  char hex[33];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  token.assign(hex, 32);
  return true;
}

Runs::Runs(int datadir, int recordings, std::vector<AnswerPage> pages, RunLimits limits)
    : datadir_(datadir), recordings_(recordings), pages_(std::move(pages)), limits_(limits) {
  struct stat a {}, b {};
  apart_ = ::fstat(datadir_, &a) != 0 || ::fstat(recordings_, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino;
  // The run line's line end, the records, a wrap before every 8 of them and one after the last.
  size_t n = pages_.size();
  longest_file_ = 2 + 7 * n + 9 * (n / 8 + 2);
}

Runs::~Runs() {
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
  ForgetIdle();
  return true;
}

bool Runs::FolderGone(Reply& refused) const {
  struct stat st {};
  if (::fstat(datadir_, &st) == 0 && st.st_nlink > 0) return false;
  refused = {500, "the data folder has been removed; no answer can be kept"};
  std::fprintf(stderr, "qsurvey-serve: the data folder has been removed; runs cannot be kept\n");
  return true;
}

Reply Runs::Create(const std::string& client, const std::string& fields) {
  if (stopping_) return {503, "the server is stopping; try again in a moment"};
  Reply refused;
  if (FolderGone(refused)) return refused;
  time_t now = ::time(nullptr);
  bool sweep = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (now - last_sweep_ >= 60) sweep = true, last_sweep_ = now;  // one sweep a minute, by one request
  }
  if (sweep) ForgetIdle();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!clients_.empty() && clients_.begin()->second.first != now / 60) clients_.clear();  // a new minute
    auto& [minute, count] = clients_[client];
    minute = now / 60;
    if (count >= limits_.runs_per_minute) return {429, "too many runs started from this address; try again in a minute"};
    if (open_ >= limits_.open_runs) return {503, "the server holds as many open runs as it may; try again later"};
    ++count, ++open_;
  }
  auto undo = [this](Reply reply) {
    std::lock_guard<std::mutex> hold(lock_);
    --open_;
    return reply;
  };
  std::string name, token;
  if (!NewName(name) || !NewToken(token)) return undo({500, "no random numbers from the system"});
  // The token's digest first: a data file without one is an empty run no one can write to.
  int key = ::openat(tokens_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (key < 0) return undo(WriteFailed("cannot keep the run's token", errno));
  std::string digest = Digest(token);
  std::string line = digest + "\n";
  int error = 0;
  bool kept = WriteAll(key, line.data(), line.size(), 0, error) && (::fdatasync(key) == 0 || (error = errno, false));
  ::close(key);
  int data = -1, recording = -1;
  const char* what = "cannot create the run's data file";
  if (kept) {
    data = ::openat(datadir_, (name + ".txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (data < 0) error = errno, kept = false;
  }
  // Every keystroke of the run goes into its recording: the owner's alone, as the data.
  if (kept) {
    recording = ::openat(recordings_, (name + ".session").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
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
  if (kept && (::fsync(data) != 0 || ::fsync(recording) != 0 || ::fsync(tokens_) != 0 || ::fsync(datadir_) != 0 ||
               (apart_ && ::fsync(recordings_) != 0)))
    error = errno, kept = false;
  if (data >= 0) ::close(data);
  if (recording >= 0) ::close(recording);
  if (!kept) {
    if (recording >= 0) ::unlinkat(recordings_, (name + ".session").c_str(), 0);
    if (kept_fields >= 0) ::unlinkat(datadir_, (name + ".fields").c_str(), 0);  // link fields
    ::unlinkat(datadir_, (name + ".txt").c_str(), 0);
    ::unlinkat(tokens_, name.c_str(), 0);
    return undo(WriteFailed(what, error));
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto run = std::make_shared<Run>();
    run->digest = digest;
    runs_[name] = run;
    ++started_;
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
  if (!run) {  // a run of an earlier server, or one not touched lately: its token on the disk
    int key = ::openat(tokens_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (key < 0) return nullptr;
    std::string digest;
    bool read = ReadAll(key, digest, 65);
    ::close(key);
    if (!read || digest.back() != '\n') return nullptr;
    digest.pop_back();
    std::lock_guard<std::mutex> hold(lock_);
    auto& slot = runs_[name];
    if (!slot) slot = std::make_shared<Run>(), slot->digest = digest;
    run = slot;
  }
  if (!SameDigest(Digest(token), run->digest)) {
    refused = {403, "this run was started by another page"};
    return nullptr;
  }
  return run;
}

// The whole file as it would be after the append, read as qsurvey-data reads it
// and held to the program's own layout: one run, no more records than the
// question file has answer pages, each an answer its page can give.
Reply Runs::Judge(const std::string& bytes) const {
  Counted counted;
  tools::Problems problems("the run's data");
  tools::DataReader reader(counted, &problems);
  reader.HoldToProgramLayout();
  reader.Feed(bytes.data(), bytes.size());
  reader.Finish();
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

// An append to the run's data file or to its recording. The data file is read
// whole (a run's is a few hundred bytes at most) and judged whole, as it would
// be after the append; a recording, which may grow to megabytes, is judged by
// its new lines, from the start of the line they continue, and only the bytes
// a retry may repeat are read back.
Reply Runs::Continue(const std::string& name, const std::string& token, const std::string& offset_text,
                     const std::string& body, bool recording) {
  uint64_t offset = 0;
  if (!Number(offset_text, 15, offset)) return {400, "an append names its offset: ?offset=N"};
  Reply refused;
  std::shared_ptr<Run> run = Find(name, token, refused);
  if (!run) return refused;
  if (FolderGone(refused)) return refused;
  std::lock_guard<std::mutex> hold(run->lock);
  if (run->ended) return {409, "the run has ended"};
  const char* file = recording ? "recording" : "data file";
  int fd = recording ? ::openat(recordings_, (name + ".session").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                     : ::openat(datadir_, (name + ".txt").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && recording && errno == ENOENT) return {404, "this run keeps no recording"};
  if (fd < 0) return {500, std::string("cannot open the run's ") + file + ": " + std::strerror(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {500, std::string("cannot read the run's ") + file + ": " + std::strerror(errno)};
  uint64_t length = uint64_t(st.st_size);
  std::string there;
  if (!recording && (length > longest_file_ || !ReadAll(fd, there, size_t(length))))
    return {500, "the run's data file holds more than a run writes, or cannot be read"};
  std::string held = " the file holds " + std::to_string(length) + " bytes";
  if (offset > length) return {409, "the append does not continue the file;" + held};
  // What the file already holds from the offset must be the append's first
  // bytes: a retry whose answer was lost; the rest of it is new.
  size_t overlap = size_t(std::min<uint64_t>(length - offset, body.size()));
  std::string back;  // of a recording, only the bytes the append repeats are read
  if (recording && !ReadAll(fd, back, overlap, offset)) return {500, "the run's recording cannot be read"};
  std::string_view repeated = recording ? std::string_view(back) : std::string_view(there).substr(size_t(offset), overlap);
  if (repeated != std::string_view(body).substr(0, overlap)) return {409, "other bytes are already there;" + held};
  if (overlap == body.size()) return {200, std::to_string(length)};
  if (recording) {
    if (length + body.size() - overlap > limits_.recording_bytes)
      return {413, "the recording would hold more than the " + std::to_string(limits_.recording_bytes) +
                       " bytes this server keeps of one"};
    // The line the new bytes continue: the file's end, unless a write was torn there.
    std::string line;
    for (uint64_t from = length; from > 0;) {
      size_t step = size_t(std::min<uint64_t>(from, 4096));
      std::string piece;
      if (!ReadAll(fd, piece, step, from - step)) return {500, "the run's recording cannot be read"};
      size_t end = piece.rfind('\n');
      if (end != std::string::npos) {
        line.insert(0, piece, end + 1, std::string::npos);
        break;
      }
      line.insert(0, piece);
      from -= step;
    }
    std::string why;
    if (!tape::whole_lines(line + body.substr(overlap), why)) return {400, "not what a recording holds: line " + why};
  } else {
    Reply judged = Judge(there + body.substr(overlap));
    if (judged.status != 200) return judged;
  }
  int error = 0;
  if (WriteAll(fd, body.data() + overlap, body.size() - overlap, off_t(length), error) && ::fdatasync(fd) != 0)
    error = errno;
  if (error == 0 && (::fstat(fd, &st) != 0 || st.st_nlink == 0)) error = ENOENT;  // removed meanwhile: not kept
  if (error != 0) {
    // All or nothing: the file keeps its last whole record (or line), and a retry finds it as it was.
    if (::ftruncate(fd, off_t(length)) == 0) ::fdatasync(fd);
    std::fprintf(stderr, "qsurvey-serve: run %s: cannot write its %s: %s\n", name.c_str(), file, std::strerror(error));
    return WriteFailed((std::string("cannot write the run's ") + file).c_str(), error);
  }
  std::lock_guard<std::mutex> counters(lock_);
  last_write_ = ::time(nullptr);
  return {200, std::to_string(length + body.size() - overlap)};
}

Reply Runs::End(const std::string& name, const std::string& token, const std::string& status,
                const std::string& how, bool* first) {
  uint64_t code = 0;
  if (first) *first = false;
  if (!Number(status, 3, code)) return {400, "an end names the program's status: ?status=N"};
  if (!how.empty() && how != "complete" && how != "escape" && how != "failed")  // how it ended
    return {400, "an end says how the run ended: &how=complete, escape or failed"};  // how it ended
  Reply refused;
  std::shared_ptr<Run> run = Find(name, token, refused);
  if (!run) return refused;
  std::lock_guard<std::mutex> hold(run->lock);
  if (run->ended) return {200, run->ended_as};
  std::string ended = Judged(name, code, how);  // how it ended
  int error = 0;  // how it ended
  if (!WriteEnd(name, code, ended, error)) return WriteFailed("cannot keep the run's end", error);  // how it ended
  run->ended = true;
  run->ended_as = ended;  // how it ended
  if (first) *first = true;  // how it ended
  ::unlinkat(tokens_, name.c_str(), 0);
  struct stat st {}, recorded {};
  ::fstatat(datadir_, (name + ".txt").c_str(), &st, AT_SYMLINK_NOFOLLOW);
  ::fstatat(recordings_, (name + ".session").c_str(), &recorded, AT_SYMLINK_NOFOLLOW);
  {
    std::lock_guard<std::mutex> counters(lock_);
    if (open_ > 0) --open_;
    ++ended_;
    RememberEnded(name);  // how it ended: a retried end is answered alike
  }
  std::fprintf(stderr, "qsurvey-serve: run %s ended, status %d, %lld bytes, recording %lld bytes, %s\n", name.c_str(),
               int(code), static_cast<long long>(st.st_size), static_cast<long long>(recorded.st_size), ended.c_str());
  return {200, ended};
}

// How the run ended, as NAME.end words it: complete only when the page says
// so (or says nothing) and the data file bears it out, a record for every
// answer page and status 0; escape as the page says, with status 0; failed for
// any other status or when the page says so; early for a status-0 end whose
// data fall short of what the page says.
std::string Runs::Judged(const std::string& name, uint64_t status, const std::string& how) const {
  if (status != 0 || how == "failed") return "failed";
  if (how == "escape") return "escape";
  bool whole = false;
  int fd = ::openat(datadir_, (name + ".txt").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  std::string bytes;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && uint64_t(st.st_size) <= longest_file_ && ReadAll(fd, bytes, size_t(st.st_size))) {
    Counted counted;
    tools::DataReader reader(counted, nullptr);
    reader.HoldToProgramLayout();
    reader.Feed(bytes.data(), bytes.size());
    reader.Finish();
    whole = counted.runs == 1 && counted.values.size() == pages_.size() && Judge(bytes).status == 200;
  }
  if (fd >= 0) ::close(fd);
  return whole ? "complete" : "early";
}

// NAME.end, put in place whole: written under a name of its own, synced,
// renamed, the folder synced.
bool Runs::WriteEnd(const std::string& name, uint64_t status, const std::string& ended, int& error) const {
  std::string temporary = "." + name + ".end.part", text = "status=" + std::to_string(status) + "\nended=" + ended + "\n";
  ::unlinkat(datadir_, temporary.c_str(), 0);
  int fd = ::openat(datadir_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error = errno, false;
  bool kept = WriteAll(fd, text.data(), text.size(), 0, error) && (::fdatasync(fd) == 0 || (error = errno, false));
  ::close(fd);
  if (kept && ::renameat(datadir_, temporary.c_str(), datadir_, (name + ".end").c_str()) != 0) error = errno, kept = false;
  if (kept && ::fsync(datadir_) != 0) error = errno, kept = false;
  if (!kept) ::unlinkat(datadir_, temporary.c_str(), 0);
  return kept;
}

// An ended run stays in memory a while, so that an end whose answer was lost
// is answered again; the oldest go as new ones end (under lock_).
void Runs::RememberEnded(const std::string& name) {
  constexpr size_t kRemembered = 4096;
  recently_ended_.push_back(name);
  if (recently_ended_.size() > kRemembered) {
    runs_.erase(recently_ended_.front());
    recently_ended_.pop_front();
  }
}

void Runs::ForgetIdle() {
  time_t now = ::time(nullptr);
  int folder = ::dup(tokens_);
  DIR* dir = folder < 0 ? nullptr : ::fdopendir(folder);
  if (!dir) {
    if (folder >= 0) ::close(folder);
    return;
  }
  ::rewinddir(dir);
  size_t open = 0;
  std::vector<std::string> forgotten;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (!RunName(name)) continue;
    struct stat st {};
    bool there = ::fstatat(datadir_, (name + ".txt").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && now - st.st_mtime < limits_.forget_after_s) {
      ++open;
      continue;
    }
    ::unlinkat(tokens_, name.c_str(), 0);
    forgotten.push_back(name);
  }
  ::closedir(dir);
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::string& name : forgotten) {
    runs_.erase(name);
    std::fprintf(stderr, "qsurvey-serve: run %s idle too long; its token is forgotten\n", name.c_str());
  }
  open_ = open;
  last_sweep_ = now;
}

std::string Runs::Status() const {
  struct statvfs disk {};
  unsigned long long free_bytes = ::fstatvfs(datadir_, &disk) == 0 ? 1ull * disk.f_bavail * disk.f_frsize : 0;
  std::lock_guard<std::mutex> hold(lock_);
  char when[32] = "never";
  if (last_write_) {
    tm utc {};
    ::gmtime_r(&last_write_, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "{\"runs_started\": %llu, \"runs_ended\": %llu, \"runs_open\": %zu, \"last_write\": \"%s\", "
                "\"disk_free_bytes\": %llu, \"stopping\": %s}",
                static_cast<unsigned long long>(started_), static_cast<unsigned long long>(ended_), open_, when,
                free_bytes, stopping_ ? "true" : "false");
  return text;
}

}  // namespace serve
