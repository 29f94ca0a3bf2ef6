// The test harness: processes started with posix_spawn and watched with a time
// limit, so a hanging program fails its test instead of stopping the suite.
#include "tests/support/harness.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace qtest {

Sandbox::Sandbox() {
  std::random_device rd;
  fs::path base = fs::temp_directory_path() / "qsurvey-tests";
  fs::create_directories(base);
  for (;;) {
    dir_ = base / ("t" + std::to_string(rd()));
    if (fs::create_directory(dir_)) break;
  }
}

Sandbox::~Sandbox() {
  if (!std::getenv("QSURVEY_KEEP_TEST_FILES")) {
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
  s << in.rdbuf();
  return s.str();
}

Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::map<std::string, std::string>& env, int timeout_s) {
  Outcome result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    if (env.count(key) || key == "QSURVEY_SCRIPT") continue;
    env_strings.push_back(kv);
  }
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("cannot start ") + program + ": " + std::strerror(spawned);
    return result;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  char buf[65536];
  while (open_pipes > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

std::string qsurvey_binary() { return QSURVEY_BINARY; }

std::string tool_binary(const std::string& name) {
  return (fs::path(QSURVEY_BINARY).parent_path() / "tools" / name).string();
}

Outcome run_session(const Sandbox& box, const std::vector<std::string>& args, const std::string& script) {
  box.write("session.txt", script);
  return run(qsurvey_binary(), args, box.dir(), {{"QSURVEY_SCRIPT", "session.txt"}});
}

int Picture::white_in(int left, int top, int right, int bottom) const {
  int n = 0;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (x >= 0 && y >= 0 && x < width && y < height && white(x, y)) ++n;
  return n;
}

std::string Picture::art(int left, int top, int right, int bottom) const {
  std::string s;
  for (int y = top; y <= bottom; ++y) {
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
  if (!png_image_begin_read_from_file(&image, file.c_str())) return pic;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> buffer(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return pic;
  pic.width = int(image.width);
  pic.height = int(image.height);
  pic.rgb = std::move(buffer);
  return pic;
}

std::string records(const std::vector<long>& values) {
  std::string s;
  char rec[16];
  for (long v : values) {
    std::snprintf(rec, sizeof rec, "%06li ", v);
    s += rec;
  }
  return s;
}

}  // namespace qtest
