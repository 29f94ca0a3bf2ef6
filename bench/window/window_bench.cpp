// The window device measured in a private X server (Xvfb): the time from start
// to the first page on the display, the CPU used while each widget waits for
// its respondent, the delay from an input event to its effect on the display,
// and peak memory. Input goes in through XTEST, as from a real mouse and
// keyboard; the display is watched by reading the window's pixels back.
//
// Goals: the first page on the display within 25 ms of the start (median of
// five starts); at most 0.05% of one core while a widget waits, as utime and
// stime in /proc give it, and for the numeric field, which must wake at every
// tick of the PC's clock to blink, at most 1.5 times a process that does
// nothing but wake so (the scheduler's count, both over the same seconds); a key on the numeric field on the display within one
// display frame, a press on the rating line within one frame plus the
// program's 50 ms polling; under 40 MB resident.
//
// Usage: bench_window [SECONDS] [--against QSURVEY]
//   SECONDS    the CPU measurement per widget, default 30
//   --against  also measures another build of qsurvey (an older one, say) for
//              the start and the waiting widgets, taking turns with this one
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <map>
#include <memory>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/xserver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr double kFrameMs = 1000.0 / 60;  // Xvfb reports no refresh rate; the device then takes 60 Hz
constexpr int kScale = 2;                 // the window on a 1400x1100 screen is the screen doubled

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// qsurvey on the display, started as an operator starts it, by the tests' runner.
struct Program {
  std::unique_ptr<qtest::Running> run;
  pid_t pid = -1;
  Clock::time_point started;
};

Program start_qsurvey(const fs::path& dir, const std::string& questions, const std::string& display,
                      const std::string& program = qtest::qsurvey_binary()) {
  std::ofstream(dir / "q.txt", std::ios::binary) << questions;
  fs::remove(dir / "d.txt");
  Program p;
  p.started = Clock::now();
  p.run = std::make_unique<qtest::Running>(program, std::vector<std::string>{"q.txt", "d.txt"}, dir,
                                           std::map<std::string, std::string>{{"DISPLAY", display}, {"SDL_VIDEODRIVER", ""}});
  p.pid = p.run->pid();
  return p;
}

void stop(const Program& p) {
  p.run->signal(SIGTERM);
  p.run->wait();
}

// CPU time of every thread of the process, in nanoseconds.
double cpu_ns(pid_t pid) {
  double total = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& t : fs::directory_iterator(tasks)) {
    std::ifstream in(t.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// User and system time of the process as /proc/PID/stat gives them (the
// sampler a desktop's task manager uses), in milliseconds.
double utime_stime_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15, counted from the pid
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

long peak_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

Window find_window(Display* d) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(d, children[i], &name) && name && std::strcmp(name, "qsurvey") == 0 &&
        XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// The screen pixels x0..x1, y0..y1 (screen coordinates, both included) as the
// window shows them: 1 for white, 0 for black, one value per screen pixel.
std::vector<char> grab(Display* d, Window w, int x0, int y0, int x1, int y1) {
  std::vector<char> out;
  XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* img = XGetImage(d, w, x0 * kScale, y0 * kScale, unsigned((x1 - x0 + 1) * kScale),
                          unsigned((y1 - y0 + 1) * kScale), AllPlanes, ZPixmap);
  XSetErrorHandler(old);
  if (!img) return out;
  for (int y = 0; y <= y1 - y0; ++y)
    for (int x = 0; x <= x1 - x0; ++x) out.push_back(XGetPixel(img, x * kScale, y * kScale) != 0 ? 1 : 0);
  XDestroyImage(img);
  return out;
}

int missed = 0;  // effects that never showed within the time limit

// Polls `test` every `every` until it holds; the time it took in ms, or -1.
double wait_until(const std::function<bool()>& test, double limit_ms = 5000,
                  std::chrono::microseconds every = 200us) {
  auto t = Clock::now();
  while (ms_since(t) < limit_ms) {
    if (test()) return ms_since(t);
    std::this_thread::sleep_for(every);
  }
  ++missed;
  return -1;
}

// The page's first text row is on the display.
bool page_shown(Display* d, Window& w) {
  if (!w) w = find_window(d);
  if (!w) return false;
  auto row = grab(d, w, 0, 0, 639, 15);
  return std::find(row.begin(), row.end(), 1) != row.end();
}

void key(Display* d, KeySym sym) {
  KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  XFlush(d);
}

void report(const char* what, std::vector<double> v, double goal, const char* goal_text) {
  std::sort(v.begin(), v.end());
  double median = v[v.size() / 2], worst = v.back();
  std::printf("%-44s median %6.1f ms, worst %6.1f ms  (goal %s: %s)\n", what, median, worst, goal_text,
              worst <= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30;
  std::vector<std::string> programs{qtest::qsurvey_binary()};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) programs.push_back(argv[++i]);
    else seconds = std::atof(argv[i]);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  qtest::XServer xvfb;
  std::string display = xvfb.display();
  Display* d = xvfb.ok() ? XOpenDisplay(display.c_str()) : nullptr;
  if (!d) {
    std::fprintf(stderr, "bench_window: cannot start Xvfb: %s\n", xvfb.why_not().c_str());
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / ("qsurvey-bench-window-" + std::to_string(getpid()));
  fs::create_directories(dir);
  long peak = 0;
  bool all_met = true;
  auto beside = [&](size_t i) { return i == 0 ? std::string() : "  against " + programs[i] + ": "; };

  // Start-up: from exec to the first page's text on the display, the programs
  // taking turns. Each starts on a server at rest, as at a station: right after
  // a client has gone, the server is still busy with it and its answer to the
  // next one's connection can take some 15 ms longer.
  std::vector<std::vector<double>> starts(programs.size());
  for (int i = 0; i < 5; ++i)
    for (size_t k = 0; k < programs.size(); ++k) {
      std::this_thread::sleep_for(500ms);
      Program p = start_qsurvey(dir, "Hello there.|D\n", display, programs[k]);
      Window w = 0;
      // Looked for once a millisecond: the server serves one client at a
      // time, and looking more often would hold up the program's own start.
      if (wait_until([&] { return page_shown(d, w); }, 5000, 1ms) >= 0) starts[k].push_back(ms_since(p.started));
      if (k == 0) peak = std::max(peak, peak_kb(p.pid));
      stop(p);
    }
  for (size_t k = 0; k < programs.size(); ++k) {
    if (starts[k].empty()) continue;
    std::sort(starts[k].begin(), starts[k].end());
    double median = starts[k][starts[k].size() / 2];
    if (k == 0) all_met &= median <= 25;
    std::printf("%sstart to the first page on the display       median %6.1f ms, worst %6.1f ms  (goal median at most 25 ms: %s)\n",
                beside(k).c_str(), median, starts[k].back(), median <= 25 ? "met" : "NOT met");
  }

  // CPU while each widget waits, and beside it, over the same seconds, the
  // machine's floor: a process that does nothing but wake at the PC timer's
  // 18.2 Hz, as the numeric field must to blink on its clock. On a virtual
  // machine one wake-up alone can cost tens of microseconds, and what it costs
  // moves with the load: measured side by side, both see the same. The
  // numeric field's goal is at most 1.5 times the floor's.
  auto start_floor = [] {
    pid_t child = fork();
    if (child == 0) {
      for (;;) {
        timespec tick{0, 54945055};
        nanosleep(&tick, nullptr);
      }
    }
    return child;
  };
  struct Widget {
    const char* name;
    const char* page;
    bool ticks;  // blinks on the clock: measured against the floor
  } widgets[] = {{"display page (NEXT button)", "Read this.|D\n", false},
                 {"rating scale", "The course was useful.|A\n", false},
                 {"numeric field (blinking)", "How many?|9\n", true},
                 {"unrecognised-kind screen", "What now?|X\n", false}};
  for (const Widget& wd : widgets)
    for (size_t k = 0; k < programs.size(); ++k) {
      Program p = start_qsurvey(dir, wd.page, display, programs[k]);
      Window w = 0;
      wait_until([&] { return page_shown(d, w); });
      pid_t floor = wd.ticks ? start_floor() : -1;
      std::this_thread::sleep_for(1s);
      double before = cpu_ns(p.pid), before_ms = utime_stime_ms(p.pid);
      double floor_before = floor > 0 ? cpu_ns(floor) : 0, floor_before_ms = floor > 0 ? utime_stime_ms(floor) : 0;
      auto t = Clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      double elapsed_ms = ms_since(t);
      double share = (utime_stime_ms(p.pid) - before_ms) / elapsed_ms * 100;
      double fine = (cpu_ns(p.pid) - before) / (elapsed_ms * 1e6) * 100;
      double floor_share = 0, floor_fine = 0;
      if (floor > 0) {
        floor_share = (utime_stime_ms(floor) - floor_before_ms) / elapsed_ms * 100;
        floor_fine = (cpu_ns(floor) - floor_before) / (elapsed_ms * 1e6) * 100;
        kill(floor, SIGKILL);
        waitpid(floor, nullptr, 0);
      }
      if (k == 0) peak = std::max(peak, peak_kb(p.pid));
      stop(p);
      // The scheduler's count: utime and stime are the kernel's tick sampling
      // (HZ=250 here), too coarse for figures this small.
      bool met = wd.ticks ? fine <= 1.5 * floor_fine : share <= 0.05;
      if (k == 0) all_met &= met;
      std::printf("%sCPU while the %-30s %6.3f%% of one core (scheduler's count %6.3f%%)", beside(k).c_str(), wd.name,
                  share, fine);
      if (wd.ticks)
        std::printf("  floor beside %6.3f%% (%6.3f%%): %.2f times (goal at most 1.5 times: %s)\n", floor_share,
                    floor_fine, floor_fine > 0 ? fine / floor_fine : 0.0, met ? "met" : "NOT met");
      else
        std::printf("  (goal at most 0.05%%: %s)\n", met ? "met" : "NOT met");
    }

  // A key on the numeric field: the digit's cell (x 319..326 on the answer
  // row, y 243..251 under a one-line question) holds a glyph, black and white, once the digit is shown;
  // the cursor block over an empty field is all one colour.
  {
    Program p = start_qsurvey(dir, "How many?|9\n", display);
    Window w = 0;
    wait_until([&] { return page_shown(d, w); });
    std::this_thread::sleep_for(300ms);
    auto mixed = [&] {
      auto cell = grab(d, w, 319, 244, 326, 250);
      return std::count(cell.begin(), cell.end(), 1) > 0 && std::count(cell.begin(), cell.end(), 0) > 0;
    };
    std::vector<double> v;
    for (int i = 0; i < 20; ++i) {
      key(d, XK_1);
      double typed = wait_until(mixed);
      std::this_thread::sleep_for(40ms);  // a frame apart: each change shows on its own
      key(d, XK_BackSpace);
      double erased = wait_until([&] { return !mixed(); });
      if (typed >= 0) v.push_back(typed);
      if (erased >= 0) v.push_back(erased);
      std::this_thread::sleep_for(37ms);  // land at other moments of the frame
    }
    peak = std::max(peak, peak_kb(p.pid));
    stop(p);
    if (!v.empty()) report("key to its digit on the numeric field", v, kFrameMs + 2, "one display frame");
    all_met &= !v.empty() && *std::max_element(v.begin(), v.end()) <= kFrameMs + 2;
  }

  // The rating line: motion moves the drawn cursor at once (it rides on the
  // line, y 243..258); a press is seen at the program's next poll, 50 ms
  // apart, and the marker appears in the strip above the line (y 236..242).
  {
    Program p = start_qsurvey(dir, "The course was useful.|A\n", display);
    Window w = 0;
    wait_until([&] { return page_shown(d, w); });
    std::this_thread::sleep_for(300ms);
    std::vector<double> moves, presses;
    for (int i = 0; i < 20; ++i) {
      auto cursor_row = grab(d, w, 0, 244, 639, 250);
      XTestFakeRelativeMotionEvent(d, i % 2 ? 40 : -40, 0, 0);
      XFlush(d);
      double moved = wait_until([&] { return grab(d, w, 0, 244, 639, 250) != cursor_row; });
      if (moved >= 0) moves.push_back(moved);
      std::this_thread::sleep_for(30ms);
      auto strip = grab(d, w, 0, 236, 639, 242);
      XTestFakeButtonEvent(d, 1, True, 0);
      XFlush(d);
      double marked = wait_until([&] { return grab(d, w, 0, 236, 639, 242) != strip; });
      if (marked >= 0) presses.push_back(marked);
      std::this_thread::sleep_for(100ms);
      XTestFakeButtonEvent(d, 1, False, 0);
      XFlush(d);
      std::this_thread::sleep_for(23ms);
    }
    peak = std::max(peak, peak_kb(p.pid));
    stop(p);
    if (!moves.empty()) report("mouse motion to the cursor on the display", moves, kFrameMs + 2, "one display frame");
    if (!presses.empty())
      report("press to the marker on the rating line", presses, kFrameMs + 50 + 2, "one frame + 50 ms");
    all_met &= !moves.empty() && *std::max_element(moves.begin(), moves.end()) <= kFrameMs + 2;
    all_met &= !presses.empty() && *std::max_element(presses.begin(), presses.end()) <= kFrameMs + 52;
  }

  if (missed) std::printf("%d effects did not show within 5 s\n", missed);
  all_met &= missed == 0;
  bool memory_met = peak > 0 && peak < 40 * 1024;
  all_met &= memory_met;
  std::printf("peak resident memory %.1f MB  (goal under 40 MB: %s)\n", double(peak) / 1024, memory_met ? "met" : "NOT met");

  XCloseDisplay(d);
  fs::remove_all(dir);
  return all_met ? 0 : 1;
}
