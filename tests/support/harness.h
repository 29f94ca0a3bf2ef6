// Test support: a scratch folder per test, the shipped binaries run as a user
// would run them (arguments, a session script, exit status, standard output and
// error), the data file's bytes, and PNG pictures decoded to pixels.
#pragma once
#include <filesystem>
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

// Runs a program with arguments in `cwd`, with extra environment variables, and
// kills it after `timeout_s` seconds.
Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::map<std::string, std::string>& env = {}, int timeout_s = 60);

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

// "\r\n" spelled out, and records as the data file holds them, for readable expectations.
std::string records(const std::vector<long>& values);

}  // namespace qtest
