// The test harness: processes started with posix_spawn and watched with a time
// limit, so a hanging program fails its test instead of stopping the suite.
// Their output goes to files of their own, so a test may read it while they run.
#include "tests/support/harness.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// Starts a program as a child process, keeps its output and exit details, and decodes the pictures
// it leaves. A Running builds the environment and arguments, spawns the child and points its
// output at a private Sandbox. Waiting, polling and destruction then share two fields: pid_ stays
// -1 if nothing started, and status_ stays -2 until the child has been collected. Both wait and
// running collect through reap, so whichever sees the end first stores the result for later calls.
extern char** environ;

namespace qtest {

Sandbox::Sandbox() {
  std::random_device rd;
  fs::path base = fs::temp_directory_path() / "qsurvey-tests";
  fs::create_directories(base);
  // create_directory returns false when the name is already taken, so a collision draws another
  // number; other failures throw.
  for (;;) {
    std::string name = std::to_string(rd());
    dir_ = base / name.insert(0, 1, 't');
    if (fs::create_directory(dir_)) break;
  }
}

Sandbox::~Sandbox() {
  if (!std::getenv("QSURVEY_KEEP_TEST_FILES")) {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

fs::path Sandbox::write(const std::string& name, const std::string& bytes) const {
  fs::path p = path(name);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  return p;
}

std::string Sandbox::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream s;
  // A file that did not open inserts nothing, so the result is empty.
  s << in.rdbuf();
  return s.str();
}

Running::Running(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    // Names given in env are dropped here and added below, so the child never gets two entries for
    // one of them.
    if (env.count(key) || key == "QSURVEY_SCRIPT" || key == "QSURVEY_RECORD" || key == "QSURVEY_FULLSCREEN") continue;
    env_strings.push_back(kv);
  }
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // These pointers reach into env_strings, which must not grow from here on: reallocation would
  // move the strings.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::string out = logs_.path("out").string(), err = logs_.path("err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added, so the log files are opened before the folder changes. A
  // relative program path is looked up from cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The test's own signal mask and ignored signals must not reach the program.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  // posix_spawn returns the error number instead of setting errno. On failure the reason goes
  // where err() reads it, and wait gives -2.
  if (spawned == 0) pid_ = pid;
  else logs_.write("err", std::string("cannot start ") + program + ": " + std::strerror(spawned));
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

namespace {
std::map<std::string, std::string> with_script(const Sandbox& box, const std::string& script,
                                               std::map<std::string, std::string> env) {
  if (!script.empty()) {
    box.write("session.txt", script);
    env["QSURVEY_SCRIPT"] = "session.txt";
  }
  return env;
}
}  // namespace

Running::Running(const Sandbox& box, const std::vector<std::string>& args, const std::string& script,
                 const std::map<std::string, std::string>& env)
    : Running(qsurvey_binary(), args, box.dir(), with_script(box, script, env)) {}

Running::~Running() {
  // Only an uncollected child is killed; once collected, its pid may belong to another process.
  if (status_ == -2 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Running::signal(int signal_number) const {
  // Without this check, a pid_ of -1 would make kill signal every process the user may signal.
  if (pid_ > 0) kill(pid_, signal_number);
}

// True once the process has ended and its status and usage are taken.
bool Running::reap(int options) {
  int raw = 0;
  rusage usage{};
  // With WNOHANG, wait4 gives 0 while the child runs, which counts as not ended.
  if (wait4(pid_, &raw, options, &usage) != pid_) return false;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  // Seconds and microseconds both become milliseconds: 1 s and 250000 us give 1250.
  cpu_ms_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  peak_mb_ = usage.ru_maxrss / 1024.0;
  return true;
}

int Running::wait(std::chrono::milliseconds limit) {
  if (status_ != -2 || pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The child is polled before the clock is checked, so even a zero limit notices one that has
  // already ended.
  while (!reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Marks a timeout apart from a SIGKILL sent by others, which reap would store as 137. CPU
      // time and peak memory stay 0.
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status_;
}

bool Running::running() {
  if (status_ != -2) return false;
  return pid_ > 0 && !reap(WNOHANG);
}

std::string Running::out() const { return logs_.read("out"); }
std::string Running::err() const { return logs_.read("err"); }

Outcome Running::finish(std::chrono::milliseconds limit) {
  Outcome result;
  // The wait comes first so that the output read below is complete.
  result.status = wait(limit);
  result.timed_out = result.status == -1;
  result.out = out();
  result.err = err();
  return result;
}

Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::map<std::string, std::string>& env, int timeout_s) {
  return Running(program, args, cwd, env).finish(std::chrono::seconds(timeout_s));
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string qsurvey_binary() { return QSURVEY_BINARY; }

std::string tool_binary(const std::string& name) {
  return (fs::path(QSURVEY_BINARY).parent_path() / "tools" / name).string();
}

Outcome run_session(const Sandbox& box, const std::vector<std::string>& args, const std::string& script) {
  // Unlike the Running constructor that takes a script, this replays an empty script too.
  box.write("session.txt", script);
  return run(qsurvey_binary(), args, box.dir(), {{"QSURVEY_SCRIPT", "session.txt"}});
}

int Picture::white_in(int left, int top, int right, int bottom) const {
  int n = 0;
  // Both corners count, so 0,0 to 9,4 covers 50 pixels. The bounds test also keeps white from
  // indexing outside rgb.
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (x >= 0 && y >= 0 && x < width && y < height && white(x, y)) ++n;
  return n;
}

std::string Picture::art(int left, int top, int right, int bottom) const {
  std::string s;
  for (int y = top; y <= bottom; ++y) {
    // Points outside the picture print as '.', so rows keep their full width.
    for (int x = left; x <= right; ++x) s += (x >= 0 && y >= 0 && x < width && y < height && white(x, y)) ? '#' : '.';
    s += '\n';
  }
  return s;
}

Picture load_png(const fs::path& file) {
  Picture pic;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Either failure returns the picture with width 0, which ok() reports as false.
  if (!png_image_begin_read_from_file(&image, file.c_str())) return pic;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> buffer(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, the layout Picture::at relies on.
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return pic;
  pic.width = int(image.width);
  pic.height = int(image.height);
  pic.rgb = std::move(buffer);
  return pic;
}

const Break kBreaks[3] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

std::string numeric_pages(int count) {
  std::string q;
  for (int i = 1; i <= count; ++i) q += "Question " + std::to_string(i) + ": how many?|9\n";
  return q;
}

std::string records(const std::vector<long>& values) {
  std::string s;
  char rec[16];
  for (long v : values) {
    // Six is a minimum width: 5 gives "000005 ", -5 gives "-00005 ", and 1234567 keeps all seven
    // digits.
    std::snprintf(rec, sizeof rec, "%06li ", v);
    s += rec;
  }
  return s;
}

}  // namespace qtest
