// What the recording tests share: a run of qsurvey under a session script with
// QSURVEY_RECORD set to the sandbox's rec/ folder, and the recording it left.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace rtest {

// A key due years from now: until then the program polls for real.
inline constexpr const char* kLongWait =
    "wait 2000000000\nwait 2000000000\nwait 2000000000\nwait 2000000000\nwait 2000000000\nkey x\n";

// qsurvey ARGS in the sandbox with `script` as session.txt, recording into rec/.
inline qtest::Outcome record(const qtest::Sandbox& box, const std::string& script,
                             const std::vector<std::string>& args = {"q.txt", "d.txt"}) {
  std::filesystem::create_directories(box.path("rec"));
  box.write("session.txt", script);
  return qtest::run(qtest::qsurvey_binary(), args, box.dir(),
                    {{"QSURVEY_SCRIPT", "session.txt"}, {"QSURVEY_RECORD", "rec"}});
}

// The one recording in rec/; empty when there is none or more than one.
inline std::string only_recording(const qtest::Sandbox& box) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(box.path("rec"), ec)) found.push_back(e.path());
  if (found.size() != 1) return "";
  return box.read("rec/" + found[0].filename().string());
}

// The value of the header line "# KEY: VALUE".
inline std::string header(const std::string& recording, const std::string& key) {
  std::string mark = "\n# " + key + ": ";
  size_t at = recording.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  return recording.substr(at, recording.find('\n', at) - at);
}

}  // namespace rtest
