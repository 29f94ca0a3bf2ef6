// The shipped packages as an operator gets them: scripts/package builds both
// from this build folder (qsurvey, and qsurvey-online with the server and the
// web page), dpkg-deb lists and unpacks them, the unpacked qsurvey answers
// --version and the unpacked qsurvey-serve serves the page it was packed with,
// every command in them has a manual page that renders, and lintian finds
// nothing wrong with either. qsurvey's own --help and --version are tested
// beside them.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>

#include "tests/support/harness.h"

namespace {

const std::string kDpkgDeb = QSURVEY_DPKG_DEB, kMan = QSURVEY_MAN, kLintian = QSURVEY_LINTIAN;

TEST(Commands, QsurveyAnswersVersionAndHelpAndNothingElse) {
  qtest::Sandbox box;
  const std::string usage = "usage: " + qtest::qsurvey_binary() + " questions.txt datafile.txt [s_index]\n";
  struct Case {
    const char* argument;
    int status;
    std::string out;  // the whole of standard output, or its beginning for --help
  } cases[] = {
      {"--version", 0, std::string("qsurvey ") + QSURVEY_VERSION + "\n"},
      {"--help", 0, usage},
      {"--versions", 10, usage},
      {"-h", 10, usage},
      {"q.txt", 10, usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    auto r = qtest::run(qtest::qsurvey_binary(), {c.argument}, box.dir());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    if (c.status == 0 && std::string(c.argument) == "--help") {
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
      EXPECT_GT(r.out.size(), c.out.size());
    } else {
      EXPECT_EQ(r.out, c.out);
    }
  }
  EXPECT_FALSE(box.exists("q.txt"));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// The paths dpkg-deb -c lists, without their leading ".".
std::set<std::string> contents(const std::string& listing) {
  std::set<std::string> paths;
  for (const std::string& line : lines(listing)) {
    size_t at = line.find(" ./");
    if (at != std::string::npos) paths.insert(line.substr(at + 2));
  }
  return paths;
}

std::string architecture() {
  std::string arch = qtest::run(kDpkgDeb.substr(0, kDpkgDeb.rfind('/')) + "/dpkg", {"--print-architecture"}, "/").out;
  return arch.substr(0, arch.find('\n'));
}

struct Packages {
  std::string station, online;  // the paths of qsurvey's .deb and qsurvey-online's; empty when it failed
};

// scripts/package run once on this build folder, for every test here; `why`
// says how it failed.
const Packages& built_packages(std::string& why) {
  static qtest::Sandbox box;
  static Packages debs;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto built = qtest::run("/bin/bash", {std::string(QSURVEY_SOURCE_DIR) + "/scripts/package", "--build",
                                          QSURVEY_BUILD_DIR, "--out", box.path("dist").string()},
                            box.dir(), {}, 100);
    std::string ending = std::string("_") + QSURVEY_VERSION + "_" + architecture() + ".deb";
    std::string station = box.path("dist").string() + "/qsurvey" + ending,
                online = box.path("dist").string() + "/qsurvey-online" + ending;
    if (built.status == 0 && built.out == station + "\n" + online + "\n") debs = {station, online};
    else failure = "scripts/package: status " + std::to_string(built.status) + "\n" + built.out + built.err;
  }
  why = failure;
  return debs;
}

// Every command in an unpacked package has its page, and each page renders
// whole and cleanly.
void ExpectManualPages(const std::set<std::string>& paths, const std::vector<std::string>& commands,
                       const qtest::Sandbox& box) {
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::string page = "/usr/share/man/man1/" + command + ".1.gz";
    ASSERT_EQ(paths.count(page), 1u);
    auto shown = qtest::run(kMan, {"--warnings", "-l", box.path("root").string() + page}, box.dir(),
                            {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", ""}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"})
      EXPECT_NE(shown.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    EXPECT_NE(shown.out.find("NAME\n       " + command + " "), std::string::npos);
    EXPECT_NE(shown.out.find(std::string("qsurvey ") + QSURVEY_VERSION), std::string::npos);
  }
}

std::vector<std::string> commands_in(const std::set<std::string>& paths) {
  std::vector<std::string> commands;
  for (const std::string& p : paths)
    if (p.rfind("/usr/bin/", 0) == 0 && p.size() > 9) commands.push_back(p.substr(9));
  return commands;
}

TEST(Package, HoldsEveryCommandWithItsManualPageAndRuns) {
  if (kDpkgDeb.empty() || kMan.empty()) GTEST_SKIP() << "dpkg-deb or man is not installed";
  qtest::Sandbox box;
  std::string why;
  const std::string& deb = built_packages(why).station;
  ASSERT_FALSE(deb.empty()) << why;

  auto listed = qtest::run(kDpkgDeb, {"-c", deb}, box.dir());
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> paths = contents(listed.out);
  std::vector<std::string> commands = commands_in(paths);
  EXPECT_EQ(commands, (std::vector<std::string>{"qsurvey", "qsurvey-check", "qsurvey-data", "qsurvey-preview", "qsurvey-times"}));
  for (const char* doc : {"README.md", "README.tools.md", "docs/README.md", "docs/online.md", "examples/course.txt", "examples/course.session",
                          "examples/station/qsurvey-station.service", "examples/station/xinitrc"})
    EXPECT_EQ(paths.count(std::string("/usr/share/doc/qsurvey/") + doc), 1u) << doc;

  const std::string module = "/usr/lib/" + qtest::run("/usr/bin/dpkg-architecture", {"-qDEB_HOST_MULTIARCH"}, "/").out;
  EXPECT_EQ(paths.count(module.substr(0, module.find('\n')) + "/qsurvey/qsurvey-window.so"), 1u)
      << "no window device in the package";

  auto depends = qtest::run(kDpkgDeb, {"-f", deb, "Depends"}, box.dir());
  for (const char* library : {"libsdl2-2.0-0", "libpng16-16", "libx11-6", "libc6"})
    EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;

  ASSERT_EQ(qtest::run(kDpkgDeb, {"-x", deb, box.path("root").string()}, box.dir()).status, 0);
  auto version = qtest::run(box.path("root/usr/bin/qsurvey").string(), {"--version"}, box.dir());
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, std::string("qsurvey ") + QSURVEY_VERSION + "\n");

  // The unpacked qsurvey finds its window device where the package put it: with
  // no display to open, the failure is the display's, not a missing module.
  box.write("q.txt", "Hello.|D\n");
  auto windowed = qtest::run(box.path("root/usr/bin/qsurvey").string(), {"q.txt", "d.txt"}, box.dir(),
                             {{"DISPLAY", ":"}, {"LD_DEBUG", "files"}});
  EXPECT_EQ(windowed.status, 14) << windowed.out;
  EXPECT_EQ(windowed.out.find("not installed"), std::string::npos) << windowed.out;
  EXPECT_NE(windowed.err.find("/qsurvey/qsurvey-window.so"), std::string::npos) << "the module was not loaded";

  ExpectManualPages(paths, commands, box);
  for (const std::string& p : paths)  // the server's are qsurvey-online's
    EXPECT_TRUE(p.find("qsurvey-serve") == std::string::npos && p.find("/examples/online") == std::string::npos) << p;
}

// qsurvey-online: the server, the page and module it serves, the unit, the
// proxy's example and the manual page; it recommends qsurvey of its version
// (whose tools collect the runs). Unpacked, qsurvey-serve without --web serves the page
// and module installed beside it, under share/qsurvey/web.
TEST(Package, OnlineHoldsTheServerItsPageAndItsUnit) {
  if (kDpkgDeb.empty() || kMan.empty()) GTEST_SKIP() << "dpkg-deb or man is not installed";
  qtest::Sandbox box;
  std::string why;
  const std::string& deb = built_packages(why).online;
  ASSERT_FALSE(deb.empty()) << why;

  auto listed = qtest::run(kDpkgDeb, {"-c", deb}, box.dir());
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> paths = contents(listed.out);
  EXPECT_EQ(commands_in(paths), std::vector<std::string>{"qsurvey-serve"});
  for (const char* file : {"/usr/share/qsurvey/web/index.html", "/usr/share/qsurvey/web/qsurvey.js",
                           "/usr/share/qsurvey/web/qsurvey.wasm", "/lib/systemd/system/qsurvey-serve.service",
                           "/usr/share/doc/qsurvey-online/examples/nginx-qsurvey.conf",
                           "/usr/share/doc/qsurvey-online/copyright", "/usr/share/doc/qsurvey-online/changelog.gz"})
    EXPECT_EQ(paths.count(file), 1u) << file;
  auto recommends = qtest::run(kDpkgDeb, {"-f", deb, "Recommends"}, box.dir());
  EXPECT_EQ(recommends.out, std::string("qsurvey (= ") + QSURVEY_VERSION + ")\n");
  auto depends = qtest::run(kDpkgDeb, {"-f", deb, "Depends"}, box.dir());
  EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out;
  EXPECT_EQ(depends.out.find("libcpp-httplib"), std::string::npos)
      << "its HTTP is Boost.Beast's, header-only: no library at run time: " << depends.out;
  EXPECT_EQ(depends.out.find("libsdl2"), std::string::npos) << "no window for a server: " << depends.out;

  ASSERT_EQ(qtest::run(kDpkgDeb, {"-x", deb, box.path("root").string()}, box.dir()).status, 0);
  ExpectManualPages(paths, {"qsurvey-serve"}, box);
  EXPECT_EQ(box.read("root/lib/systemd/system/qsurvey-serve.service"),
            box.read(std::string(QSURVEY_SOURCE_DIR) + "/examples/online/qsurvey-serve.service"));

  box.write("q.txt", "Hello.|D\n");
  std::filesystem::create_directory(box.path("data"));
  const std::string serve = box.path("root/usr/bin/qsurvey-serve").string();
  {
    qtest::Running server(serve, {"q.txt", "data", "--listen", "127.0.0.1:0"}, box.dir());
    ASSERT_TRUE(qtest::eventually([&] { return server.out().find(" on http://127.0.0.1:") != std::string::npos || !server.running(); }))
        << server.err();
    EXPECT_TRUE(server.running()) << server.err();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.err();
  }
  // Without the installed page, the one it looked for is named.
  std::filesystem::rename(box.path("root/usr/share/qsurvey/web"), box.path("web-moved"));
  auto without = qtest::run(serve, {"q.txt", "data", "--listen", "127.0.0.1:0"}, box.dir());
  EXPECT_EQ(without.status, 2);
  EXPECT_NE(without.err.find(box.path("root/usr/share/qsurvey/web/index.html").string()), std::string::npos)
      << without.err;
}

// lintian, Debian's judge of packages, finds no error and no warning: a
// copyright file with the licence, a changelog whose version is the package's,
// no ldconfig for a module that is no shared library, and only the overrides
// the package gives reasons for. A package built as scripts/package builds it
// (Debian's flags) is also hardened as Debian's own: no hardening finding at all.
TEST(Package, LintianFindsNothingWrong) {
  if (kDpkgDeb.empty() || kLintian.empty()) GTEST_SKIP() << "dpkg-deb or lintian is not installed";
  std::string why;
  const Packages& debs = built_packages(why);
  ASSERT_FALSE(debs.station.empty()) << why;
  const std::string& deb = debs.station;
  qtest::Sandbox box;
  auto judged = qtest::run(kLintian, {"--display-level", ">=info", "--fail-on", "error,warning", debs.station, debs.online},
                           box.dir(), {}, 100);
  EXPECT_EQ(judged.status, 0) << judged.out << judged.err;
  for (const std::string& line : lines(judged.out)) {
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
    if (QSURVEY_DEBIAN_FLAGS) {
      EXPECT_EQ(line.find(" hardening-"), std::string::npos) << line;
    }
  }

  ASSERT_EQ(qtest::run(kDpkgDeb, {"-x", deb, box.path("root").string()}, box.dir()).status, 0);
  const std::string doc = box.path("root").string() + "/usr/share/doc/qsurvey/";
  auto changelog = qtest::run("/bin/sh", {"-c", "zcat \"$0\" | dpkg-parsechangelog -l - -S Version", doc + "changelog.gz"},
                              box.dir());
  EXPECT_EQ(changelog.out, std::string(QSURVEY_VERSION) + "\n") << changelog.err;
  std::string copyright = box.read(doc + "copyright");  // an absolute path reads that file
  EXPECT_NE(copyright.find("License: Expat\n Permission is hereby granted"), std::string::npos) << copyright;
}

}  // namespace
