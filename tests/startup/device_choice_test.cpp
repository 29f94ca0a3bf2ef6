// The machine's choice of device, seen from outside: a replay loads nothing of
// the window system, and a window device that is not installed beside the
// binary or in its install folder is a graphics error like any missing display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/harness.h"

namespace {

using qtest::Outcome;
using qtest::Sandbox;

TEST(DeviceChoice, HeadlessRunLoadsNoWindowSystem) {
  Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  box.write("session.txt", "wait 100\npress left\nwait 100\nrelease left\n");
  Outcome r = qtest::run(qtest::qsurvey_binary(), {"q.txt", "d.txt"}, box.dir(),
                         {{"QSURVEY_SCRIPT", "session.txt"}, {"LD_DEBUG", "files"}});
  EXPECT_EQ(r.status, 0);
  ASSERT_NE(r.err.find("libpng"), std::string::npos) << "LD_DEBUG lists no library: " << r.err;
  for (const char* library : {"libSDL2", "libX11", "libxcb", "qsurvey-window"})
    EXPECT_EQ(r.err.find(library), std::string::npos) << library << " was loaded";
}

TEST(DeviceChoice, MissingWindowModuleIsAGraphicsError) {
  Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  std::filesystem::copy_file(qtest::qsurvey_binary(), box.path("qsurvey"));
  Outcome r = qtest::run(box.path("qsurvey").string(), {"q.txt", "d.txt"}, box.dir(), {{"DISPLAY", ":0"}});
  EXPECT_EQ(r.status, 14);
  EXPECT_EQ(r.out, "Graphics error: the window device is not installed (qsurvey-window.so not found)\n");
  EXPECT_EQ(box.read("d.txt"), "");
}

}  // namespace
