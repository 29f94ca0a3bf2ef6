// The shipped package as an operator gets it: scripts/package builds it from
// this build folder, dpkg-deb lists and unpacks it, the unpacked qsurvey
// answers --version, every command in it has a manual page that renders, and
// lintian finds nothing wrong with it. qsurvey's own --help and --version are
// tested beside it.
#include <gtest/gtest.h>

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

// scripts/package run once on this build folder, for every test here: the
// path of the .deb, or empty when it failed (`why` says how).
const std::string& built_package(std::string& why) {
  static qtest::Sandbox box;
  static std::string deb, failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto built = qtest::run("/bin/bash", {std::string(QSURVEY_SOURCE_DIR) + "/scripts/package", "--build",
                                          QSURVEY_BUILD_DIR, "--out", box.path("dist").string()},
                            box.dir(), {}, 100);
    std::string expected = box.path("dist").string() + "/qsurvey_" + QSURVEY_VERSION + "_" + architecture() + ".deb";
    if (built.status == 0 && built.out == expected + "\n") deb = expected;
    else failure = "scripts/package: status " + std::to_string(built.status) + "\n" + built.out + built.err;
  }
  why = failure;
  return deb;
}

TEST(Package, HoldsEveryCommandWithItsManualPageAndRuns) {
  if (kDpkgDeb.empty() || kMan.empty()) GTEST_SKIP() << "dpkg-deb or man is not installed";
  qtest::Sandbox box;
  std::string why;
  const std::string& deb = built_package(why);
  ASSERT_FALSE(deb.empty()) << why;

  auto listed = qtest::run(kDpkgDeb, {"-c", deb}, box.dir());
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> paths = contents(listed.out);
  std::vector<std::string> commands;
  for (const std::string& p : paths)
    if (p.rfind("/usr/bin/", 0) == 0 && p.size() > 9) commands.push_back(p.substr(9));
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

  // Every command has its page, and each page renders whole and cleanly.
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

// lintian, Debian's judge of packages, finds no error and no warning: a
// copyright file with the licence, a changelog whose version is the package's,
// no ldconfig for a module that is no shared library, and only the overrides
// the package gives reasons for. A package built as scripts/package builds it
// (Debian's flags) is also hardened as Debian's own: no hardening finding at all.
TEST(Package, LintianFindsNothingWrong) {
  if (kDpkgDeb.empty() || kLintian.empty()) GTEST_SKIP() << "dpkg-deb or lintian is not installed";
  std::string why;
  const std::string& deb = built_package(why);
  ASSERT_FALSE(deb.empty()) << why;
  qtest::Sandbox box;
  auto judged = qtest::run(kLintian, {"--display-level", ">=info", "--fail-on", "error,warning", deb}, box.dir(), {}, 100);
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
