// Test support: a scratch folder per test, the shipped binaries run as a user
// would run them (arguments, a session script, exit status, standard output and
// error), to the end or in the background to be watched, signalled or killed,
// the data file's bytes, and PNG pictures decoded to pixels.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qtest {

namespace fs = std::filesystem;

// What the session-script device writes on standard error when its script has
// run out while the program still waits for input (the run ends with status 3).
inline constexpr const char* kScriptEnded = "qsurvey: session script ended while the program waits for input\n";

// A fresh folder, removed afterwards unless QSURVEY_KEEP_TEST_FILES is set.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path path(const std::string& name) const { return dir_ / name; }
  // Writes `bytes` to `name` in the folder and gives its path.
  fs::path write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; empty when it does not exist.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const { return fs::exists(path(name)); }

 private:
  fs::path dir_;
};

struct Outcome {
  int status = -1;   // exit status, or 128 + signal when killed
  bool timed_out = false;
  std::string out;   // standard output
  std::string err;   // standard error
};

// A process that the test keeps running while it looks at its files, signals it
// or kills it. Started with the test's environment (less the stand-in PC's
// settings QSURVEY_SCRIPT, QSURVEY_RECORD and QSURVEY_FULLSCREEN) plus
// `env`, no signal blocked or ignored, standard input /dev/null, standard output
// and error collected in files of its own.
class Running {
 public:
  Running(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
          const std::map<std::string, std::string>& env = {});
  // qsurvey in box's folder; `script` is written to session.txt and replayed,
  // unless it is empty, in which case the window device is used.
  Running(const Sandbox& box, const std::vector<std::string>& args, const std::string& script,
          const std::map<std::string, std::string>& env = {});
  ~Running();  // kills the process if it still runs
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int signal_number) const;
  // Waits for the end; the exit status, 128 + signal when killed, or -1 when it
  // was still running after `limit` (it is then killed).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool running();
  // Waits for the end as wait does, and gives status, output and errors.
  Outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
  pid_t pid() const { return pid_; }
  std::string out() const;  // standard output so far
  std::string err() const;  // standard error so far
  // After the end: the CPU time it used (user and system) and its peak memory.
  double cpu_ms() const { return cpu_ms_; }
  double peak_mb() const { return peak_mb_; }

 private:
  Sandbox logs_;
  pid_t pid_ = -1;
  int status_ = -2;
  double cpu_ms_ = 0, peak_mb_ = 0;
  bool reap(int options);
};

// Runs a program with arguments in `cwd`, with extra environment variables, to
// its end, and kills it after `timeout_s` seconds.
Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::map<std::string, std::string>& env = {}, int timeout_s = 60);

// Polls `ready` every 5 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The path of the qsurvey binary under test, and of a companion tool beside it.
std::string qsurvey_binary();
std::string tool_binary(const std::string& name);

// Runs qsurvey in the sandbox with a session script (written to session.txt).
// Arguments are as the operator types them, relative to the sandbox.
Outcome run_session(const Sandbox& box, const std::vector<std::string>& args, const std::string& script);

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel, row by row
  bool ok() const { return width > 0; }
  bool white(int x, int y) const { return at(x, y, 0) == 255 && at(x, y, 1) == 255 && at(x, y, 2) == 255; }
  bool black(int x, int y) const { return at(x, y, 0) == 0 && at(x, y, 1) == 0 && at(x, y, 2) == 0; }
  int at(int x, int y, int channel) const { return rgb[(size_t(y) * width + x) * 3 + channel]; }
  // Count of white pixels in the rectangle, both corners included.
  int white_in(int left, int top, int right, int bottom) const;
  // The rows of a rectangle as text, '#' white and '.' black, for messages.
  std::string art(int left, int top, int right, int bottom) const;
};
Picture load_png(const fs::path& file);

// The breaks a run may get from outside: Ctrl-C (SIGINT), SIGTERM and SIGHUP.
struct Break {
  int signal_number;
  const char* name;
};
extern const Break kBreaks[3];

// A question file of `count` numeric pages ("Question N: how many?|9").
std::string numeric_pages(int count);

// "\r\n" spelled out, and records as the data file holds them, for readable expectations.
std::string records(const std::vector<long>& values);

}  // namespace qtest
