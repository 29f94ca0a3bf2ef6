// The web build's figures: the module's size, raw and gzipped (goals: under
// 160 KB and under 64 KB); replay speed of the 1,000-page questionnaire under
// Node against the native binary, in one run; and page load to the first page
// in Chromium on loopback (first_page.js; goal: under 100 ms), and again with
// every request held 3 s, a slow network's (no goal: what the respondent
// waits, with the page's words); and what a waiting page costs, qsurvey's
// beside jsPsych 8.3's (idle.js; goal: at most jsPsych's), where jsPsych is
// installed (npm ci in bench/web).
//
// Usage: bench_web
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/support/pages.h"
#include "bench/support/replay.h"

namespace fs = std::filesystem;

int main() {
  const std::string web = QSURVEY_WEB_DIR;
  if (web.empty() || !fs::exists(web + "/qsurvey.wasm")) {
    std::printf("web build missing (emscripten and node: scripts/setup --test); nothing measured\n");
    return 1;
  }
  int status = 0;
  double raw_kb = double(fs::file_size(web + "/qsurvey.wasm")) / 1024;
  qtest::Outcome gz = qtest::run("/bin/sh", {"-c", "gzip -9c " + web + "/qsurvey.wasm | wc -c"}, "/");
  double gz_kb = std::stod(gz.out) / 1024;
  bool small = raw_kb < 160 && gz_kb < 64;
  std::printf("qsurvey.wasm: %.1f KB, %.1f KB gzipped; qsurvey.js %.1f KB (goals: under 160 KB, under 64 KB) %s\n",
              raw_kb, gz_kb, double(fs::file_size(web + "/qsurvey.js")) / 1024, small ? "met" : "NOT met");
  if (!small) status = 1;

  // In memory where there is a memory file system, as the browser's data file is
  // (syncing to a disk is bench_sync's figure).
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("qsurvey-bench-web-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int pages = 1000;
  bench::write_pages(dir / "q.txt", dir / "s.txt", pages);
  std::ofstream(dir / "empty.txt", std::ios::binary);
  std::ofstream(dir / "none.session", std::ios::binary);
  std::map<std::string, std::string> env{{"QSURVEY_SCRIPT", (dir / "s.txt").string()}};
  auto wasm = [&](const fs::path& q, const fs::path& d, const fs::path& script) {
    return bench::measure({QSURVEY_NODE, QSURVEY_WASM_RUN, web + "/qsurvey.js", q.string(), d.string()},
                          {{"QSURVEY_SCRIPT", script.string()}});
  };
  bench::Replay native = bench::replay(dir / "s.txt", dir / "q.txt", dir / "native.txt");
  bench::Replay in_node = wasm(dir / "q.txt", dir / "wasm.txt", dir / "s.txt");
  bench::Replay node_start = wasm(dir / "empty.txt", dir / "e.txt", dir / "none.session");
  bool same = qtest::run("/usr/bin/cmp", {(dir / "native.txt").string(), (dir / "wasm.txt").string()}, "/").status == 0;
  double run_ms = in_node.wall_ms - node_start.wall_ms;
  std::printf("replay of %d pages: native %.1f ms (%.0f pages/s); wasm under node %.1f ms, of which %.1f ms node's"
              " start and the compilation (%.0f pages/s past that); data files %s\n",
              pages, native.wall_ms, pages / native.wall_ms * 1000, in_node.wall_ms, node_start.wall_ms,
              pages / run_ms * 1000, same ? "identical" : "DIFFERENT");
  if (!same || native.status != 0 || in_node.status != 0) status = 1;
  fs::remove_all(dir);

#ifdef QSURVEY_SERVE
  qtest::Outcome load = qtest::run(QSURVEY_NODE, {QSURVEY_FIRST_PAGE, "--serve", QSURVEY_SERVE, "--web", web}, "/",
                                   {}, 300);
  std::fputs(load.out.c_str(), stdout);
  std::fputs(load.err.c_str(), stderr);
  if (load.status != 0) status = 1;
  qtest::Outcome slow = qtest::run(QSURVEY_NODE, {QSURVEY_FIRST_PAGE, "--serve", QSURVEY_SERVE, "--web", web,
                                                  "--delay", "3000", "--rounds", "3"}, "/", {}, 300);
  std::printf("with 3 s a request:\n");
  std::fputs(slow.out.c_str(), stdout);
  std::fputs(slow.err.c_str(), stderr);
  if (slow.status != 0) status = 1;
  if (fs::exists(fs::path(QSURVEY_IDLE).parent_path() / "node_modules/jspsych")) {
    qtest::Outcome idle = qtest::run(QSURVEY_NODE, {QSURVEY_IDLE, "--serve", QSURVEY_SERVE, "--web", web}, "/", {}, 1800);
    std::fputs(idle.out.c_str(), stdout);
    std::fputs(idle.err.c_str(), stderr);
    if (idle.status != 0) status = 1;
  } else {
    std::printf("waiting pages beside jsPsych: not measured (npm ci in bench/web installs jsPsych)\n");
  }
#endif
  return status;
}
