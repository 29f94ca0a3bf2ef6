// Starting, watching, signalling and killing a qsurvey process for the tests of
// what survives an end the program does not choose; see process.h.
#include "tests/reliability/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace qtest {

Running::Running(const Sandbox& box, const std::vector<std::string>& args, const std::string& script,
                 const std::map<std::string, std::string>& env)
    : box_(box), tag_(std::to_string(reinterpret_cast<uintptr_t>(this))) {
  std::map<std::string, std::string> vars = env;
  if (!script.empty()) {
    box.write("session.txt", script);
    vars["QSURVEY_SCRIPT"] = "session.txt";
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    if (vars.count(key) || key == "QSURVEY_SCRIPT") continue;
    env_strings.push_back(kv);
  }
  for (auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{qsurvey_binary()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::string out = box.path("out-" + tag_ + ".txt").string();
  std::string err = box.path("err-" + tag_ + ".txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, box.dir().c_str());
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
  if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

Running::~Running() {
  if (status_ == -2 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Running::signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

int Running::wait(std::chrono::milliseconds limit) {
  if (status_ != -2 || pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    pid_t got = waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool Running::running() {
  if (status_ != -2) return false;
  int raw = 0;
  pid_t got = waitpid(pid_, &raw, WNOHANG);
  if (got != pid_) return true;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return false;
}

std::string Running::out() const { return box_.read("out-" + tag_ + ".txt"); }

namespace {
struct XServerOwner {
  XServer x;
  XServerOwner() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      x.why = "no pipe";
      return;
    }
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 3);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1), dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
      x.why = "Xvfb did not start (is it installed?)";
      return;
    }
    x.pid = pid;
    x.display = ":" + number;
  }
  ~XServerOwner() {
    if (x.pid > 0) kill(x.pid, SIGTERM), waitpid(x.pid, nullptr, 0);
  }
};
}  // namespace

const XServer& XServer::shared() {
  static XServerOwner owner;
  return owner.x;
}

bool xdotool(const XServer& x, const std::string& args) {
  std::string command = "DISPLAY=" + x.display + " xdotool " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qtest
