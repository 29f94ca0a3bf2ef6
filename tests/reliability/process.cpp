// The shared X server of the reliability tests; see process.h.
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
    // dup2 leaves close-on-exec off the copy, so Xvfb inherits the pipe's write end as descriptor
    // 3, the number handed to -displayfd.
    if (pid == 0) {
      dup2(fds[1], 3);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1), dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its own write end, or the read below would never see the end of the
    // pipe when Xvfb exits without a number.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      // A failed fork also ends up here, with pid -1; kill would take that as every process it may
      // signal.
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
  // Started at the first call and stopped at normal program exit; a failed start is kept, not
  // retried.
  static XServerOwner owner;
  return owner.x;
}

bool xdotool(const XServer& x, const std::string& args) {
  std::string command = "DISPLAY=" + x.display + " xdotool " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace qtest
