// The private X server and the tools around it. Xvfb is asked to choose a free
// display itself (-displayfd), so tests may run side by side.
#include "tests/support/xserver.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

// Starts Xvfb, drives it with short-lived xdotool and xwd processes, and compares what a window
// shows with what it should show. The constructor reads the display number from a pipe and stores
// it; the later calls reach the server through that name, as DISPLAY for the tools or in
// XOpenDisplay. A screenshot goes through parse_xwd into a Picture, on_host builds the expected
// one, and difference compares the two. Check ok() before using a server, since a failed start
// leaves the display name empty.
extern char** environ;

namespace qtest {

namespace {
const std::string kXvfb = QSURVEY_XVFB, kXdotool = QSURVEY_XDOTOOL, kXwd = QSURVEY_XWD;

// Reads four bytes, most significant first. The casts to uint8_t keep a byte above 127 from being
// sign-extended over the others. The caller makes sure that at + 3 lies inside b.
uint32_t big(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}

// Shifts the mask down to bit 0, then scales the field to 0..255. With mask 0xF800, a field of 16
// gives 16 * 255 / 31 = 131 and the full 31 gives 255. A zero mask returns early, as the shifting
// loop would never end on it.
int channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & 1)) mask >>= 1, ++shift;
  return int(((pixel >> shift) & mask) * 255 / mask);
}
}  // namespace

XServer::XServer() {
  if (kXvfb.empty() || kXdotool.empty() || kXwd.empty()) {
    why_not_ = "Xvfb, xdotool or xwd is not installed";
    return;
  }
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of Xvfb, which needs just the copy made as
  // descriptor 3, the number given to -displayfd.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {kXvfb, "-displayfd", "3", "-screen", "0", "1400x1100x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawn(&pid_, kXvfb.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read reports the end of the pipe if Xvfb exits without
  // writing, instead of waiting out the poll.
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    why_not_ = "cannot start Xvfb";
    close(fds[0]);
    return;
  }
  std::string number;
  // The 10 seconds apply to each byte, not to the whole number. The bytes "99" and a line end
  // become ":99".
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) why_not_ = "Xvfb gave no display number";
  else display_ = ":" + number;
}

XServer::~XServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  // Waiting reaps the child, so no zombie is left behind.
  waitpid(pid_, &status, 0);
}

std::string XServer::xdotool(const std::vector<std::string>& args) {
  return run(kXdotool, args, "/", {{"DISPLAY", display_}}, 20).out;
}

std::string XServer::wait_window(int timeout_s) {
  auto r = run(kXdotool, {"search", "--sync", "--onlyvisible", "--name", "^qsurvey$"}, "/",
                      {{"DISPLAY", display_}}, timeout_s);
  std::istringstream in(r.out);
  // Takes the first id if several windows match; no output leaves it empty.
  std::string id;
  in >> id;
  return id;
}

Picture XServer::screenshot(const std::string& window) {
  return parse_xwd(run(kXwd, {"-silent", "-id", window}, "/", {{"DISPLAY", display_}}, 20).out);
}

XServer& XServer::shared() {
  static XServer server;
  return server;
}

Running XServer::start_qsurvey(const Sandbox& box, std::map<std::string, std::string> env) const {
  // emplace keeps an existing entry, so a caller's own DISPLAY or SDL_VIDEODRIVER wins over these.
  env.emplace("DISPLAY", display_);
  env.emplace("SDL_VIDEODRIVER", "");
  return Running(box, {"q.txt", "d.txt"}, "", env);
}

void XServer::click(std::chrono::milliseconds settle) {
  xdotool({"mousedown", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(settle);
}

bool XServer::xdotool_ok(const std::string& words) {
  std::vector<std::string> args;
  std::istringstream in(words);
  for (std::string w; in >> w;) args.push_back(w);
  return run(kXdotool, args, "/", {{"DISPLAY", display_}}, 20).status == 0;
}

void XServer::close_window(const std::string& window) {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  // xdotool prints window ids in decimal, hence base 10.
  e.xclient.window = Window(std::strtoul(window.c_str(), nullptr, 10));
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  // Closing the connection also flushes the queued event to the server.
  XCloseDisplay(d);
}

void XServer::kill_server() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  // Stops the destructor from signalling a process id that has been reaped and may be reused.
  // display_ stays set, so ok() remains true after the kill.
  pid_ = -1;
}

bool XServer::keyboard_free() {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  // Finds out by taking the grab and giving it straight back; a display that cannot be opened
  // counts as not free.
  int got = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (got == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  XCloseDisplay(d);
  return got == GrabSuccess;
}

Picture parse_xwd(const std::string& b) {
  Picture pic;
  if (b.size() < 100 || big(b, 4) != 7) return pic;
  uint32_t header = big(b, 0), width = big(b, 16), height = big(b, 20), lsb_first = big(b, 28) == 0;
  uint32_t bits = big(b, 44), line = big(b, 48), colours = big(b, 76);
  uint32_t masks[3] = {big(b, 60), big(b, 64), big(b, 68)};
  // Pixels follow the header and a colour table of 12 bytes an entry. Rows are line bytes apart,
  // which may exceed width * step because of padding.
  size_t data = size_t(header) + size_t(colours) * 12, step = bits / 8;
  if ((step != 3 && step != 4) || b.size() < data + size_t(line) * height) return pic;
  pic.width = int(width), pic.height = int(height);
  pic.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data()) + data + size_t(y) * line + x * step;
      uint32_t v = 0;
      // Puts the pixel together in the image's own byte order: least significant first, 56 34 12
      // 00 becomes 0x00123456.
      for (size_t i = 0; i < step; ++i) v |= uint32_t(p[i]) << (8 * (lsb_first ? i : step - 1 - i));
      for (int c = 0; c < 3; ++c) pic.rgb[(size_t(y) * width + x) * 3 + c] = uint8_t(channel(v, masks[c]));
    }
  return pic;
}

Picture on_host(const Picture& screen, int scale, int x0, int y0, int width, int height) {
  Picture pic;
  pic.width = width, pic.height = height;
  pic.rgb.assign(size_t(width) * height * 3, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sx = (x - x0) / scale, sy = (y - y0) / scale;
      // x and y are tested themselves because division truncates toward zero: at scale 2, x = x0 -
      // 1 gives sx = 0 and would smear column 0 to the left.
      if (x < x0 || y < y0 || sx >= screen.width || sy >= screen.height) continue;
      for (int c = 0; c < 3; ++c) pic.rgb[(size_t(y) * width + x) * 3 + c] = uint8_t(screen.at(sx, sy, c));
    }
  return pic;
}

std::string difference(const Picture& want, const Picture& got) {
  if (!got.ok()) return "no screenshot";
  if (want.width != got.width || want.height != got.height) {
    std::ostringstream m;
    m << "window is " << got.width << "x" << got.height << ", expected " << want.width << "x" << want.height;
    return m.str();
  }
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      for (int c = 0; c < 3; ++c)
        if (want.at(x, y, c) != got.at(x, y, c)) {
          std::ostringstream m;
          // The excerpt reaches 12 pixels sideways and 4 up and down, clipped to the picture.
          int l = std::max(0, x - 12), t = std::max(0, y - 4);
          int r = std::min(want.width - 1, x + 12), btm = std::min(want.height - 1, y + 4);
          m << "first difference at host pixel (" << x << ", " << y << ")\nexpected:\n"
            << want.art(l, t, r, btm) << "shown:\n" << got.art(l, t, r, btm);
          return m.str();
        }
  return "";
}

}  // namespace qtest
