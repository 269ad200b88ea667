// tools/setup.sh, the set-up behind ./play.sh and ./test.sh, run with a PATH of stand-ins:
// apt-get, dpkg-query, sudo and cmake are small scripts that log their calls, so nothing is
// installed or built, and the script's decisions (what to install, when to configure and with
// which tests option, what to build) are read back from their log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/device_fixture.h"
#include "support/program.h"

namespace fs = std::filesystem;

namespace {

// The commands the stand-ins replace; the rest of the system's commands stay reachable.
const std::set<std::string> kStandIns = {"apt-get", "apt", "dpkg-query", "sudo", "cmake"};

void writeScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/bash\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

struct SetupRun {
  int status = -1;
  std::vector<std::string> err;    // standard error's lines
  std::vector<std::string> calls;  // "name args..." per stand-in call
  std::string errText() const {
    std::string all;
    for (const auto& l : err) all += l + "\n";
    return all;
  }
  // The calls of one stand-in command (its name stripped).
  std::vector<std::string> callsOf(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(name + " ", 0) == 0 || c == name) out.push_back(c.substr(name.size()));
    return out;
  }
};

class SetupScript : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    fs::create_directories(dir_ / "system");
    fs::create_directories(dir_ / "standins");
    // Every command of the system except the stand-ins' names.
    for (const char* bin : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(bin, ec)) {
        const std::string name = e.path().filename();
        if (kStandIns.count(name)) continue;
        fs::create_symlink(e.path(), dir_ / "system" / name, ec);
      }
    }
    std::ofstream(dir_ / "dpkg-status") << "";
    fs::last_write_time(dir_ / "dpkg-status",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::ofstream(dir_ / "installed") << "";
    const std::string log = (dir_ / "calls").string();
    writeScript(dir_ / "standins/apt-get", "echo \"apt-get $*\" >>'" + log +
                                               "'\n"
                                               "[ -z \"$FAKE_APT_FAILS\" ] || { echo 'E: Unable to "
                                               "locate package'; exit 100; }\n");
    // Answers like dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' for the packages in
    // the file "installed"; the others are unknown (a line on stderr, status 1).
    writeScript(dir_ / "standins/dpkg-query",
                "echo \"dpkg-query $*\" >>'" + log +
                    "'\nshift 2; rc=0\nfor p; do\n"
                    "  if grep -qx \"$p\" '" +
                    (dir_ / "installed").string() +
                    "'; then echo \"$p ii \"; else echo \"no packages found matching $p\" >&2; "
                    "rc=1; fi\ndone\nexit $rc\n");
    writeScript(dir_ / "standins/sudo", "echo \"sudo $*\" >>'" + log + "'\nexec \"$@\"\n");
    // Configuring writes what CMake's generator would leave; building prints a compiler
    // warning and make's progress, and fails when FAKE_BUILD_FAILS is set.
    writeScript(dir_ / "standins/cmake",
                "echo \"cmake $*\" >>'" + log +
                    "'\n"
                    "if [ \"$1\" = --build ]; then\n"
                    "  if [ -n \"$FAKE_BUILD_NOOP\" ]; then\n"
                    "    for t in a b c d e f g zyrn; do echo \"[100%] Built target $t\"; done\n"
                    "    exit 0\n"
                    "  fi\n"
                    "  echo 'x.cpp:1:1: warning: unused variable'\n"
                    "  echo '[ 50%] Building CXX object game/x.cpp.o'\n"
                    "  [ -z \"$FAKE_BUILD_FAILS\" ] || { echo 'x.cpp:2:1: error: boom'; exit 2; }\n"
                    "  echo '[100%] Built target zyrn'\n"
                    "  exit 0\nfi\n"
                    "while (($#)); do case $1 in -B) b=$2; shift;; -DZYRN_BUILD_TESTS=*) "
                    "t=${1#*=};; esac; shift; done\n"
                    "mkdir -p \"$b\" && : >\"$b/Makefile\" && "
                    "echo \"ZYRN_BUILD_TESTS:BOOL=$t\" >\"$b/CMakeCache.txt\"\n");
  }

  fs::path build() const { return dir_ / "build"; }
  void install(const std::vector<std::string>& packages) {
    std::ofstream out(dir_ / "installed", std::ios::app);
    for (const auto& p : packages) out << p << "\n";
  }
  void installAll(const std::string& set) {
    for (const auto* list : {"play-packages.txt", "test-packages.txt"}) {
      if (set == "play" && std::string(list) == "test-packages.txt") break;
      std::ifstream in(fs::path(ZYRN_SOURCE_DIR) / "tools/setup" / list);
      std::string line, word;
      while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        while (words >> word) install({word});
      }
    }
  }
  // A build folder that was configured with this tests option.
  void configured(const std::string& tests) {
    fs::create_directories(build());
    std::ofstream(build() / "Makefile") << "";
    std::ofstream(build() / "CMakeCache.txt") << "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n"
                                                 "ZYRN_BUILD_TESTS:BOOL="
                                              << tests << "\n";
  }

  // Runs tools/setup.sh SET with the stand-ins first on PATH (or left out: no apt-get at all);
  // on a terminal, standard error (and output) is a pseudo-terminal's, read raw.
  SetupRun run(const std::string& set, bool withStandIns = true, const std::string& env = "",
               bool terminal = false) {
    fs::remove(dir_ / "calls");
    const std::string path =
        (withStandIns ? (dir_ / "standins").string() + ":" : "") + (dir_ / "system").string();
    std::ofstream(dir_ / "run.sh")
        << "cd '" << dir_.string() << "' && exec env -i PATH='" << path << "' HOME='"
        << dir_.string() << "' ZYRN_BUILD_DIR='" << build().string() << "' ZYRN_SETUP_DPKG_STATUS='"
        << (dir_ / "dpkg-status").string() << "' " << env
        << " /bin/bash '" ZYRN_SOURCE_DIR "/tools/setup.sh' " << set << "\n";
    const std::string script = "'" + (dir_ / "run.sh").string() + "'";
    const std::string err = "'" + (dir_ / "err").string() + "'";
    const std::string cmd =
        terminal ? "script -qec \"/bin/bash " + script + "\" /dev/null </dev/null >" + err
                 : "/bin/bash " + script + " </dev/null >/dev/null 2>" + err;
    const int raw = std::system(cmd.c_str());
    SetupRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = readLines((dir_ / "err").string());
    if (fs::exists(dir_ / "calls")) r.calls = readLines((dir_ / "calls").string());
    return r;
  }

  fs::path dir_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Without apt-get it installs and builds nothing, and says what to install and how to build.
TEST_F(SetupScript, WithoutAptGetPrintsThePackagesAndTheBuildCommandsAndExits2) {
  struct Case {
    std::string set;
    std::vector<std::string> named, notNamed;
    std::string configure, build;
  };
  const Case cases[] = {
      {"play",
       {"build-essential", "cmake", "libsdl2-dev", "libxmp-dev", "libpng-dev"},
       {"libgtest-dev", "clang"},
       "-DZYRN_BUILD_TESTS=OFF",
       "--target zyrn"},
      {"test",
       {"libsdl2-dev", "zlib1g-dev", "libgtest-dev", "libbenchmark-dev", "imagemagick"},
       {},
       "-DZYRN_BUILD_TESTS=ON",
       "ctest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    const SetupRun r = run(c.set, /*withStandIns=*/false);
    const std::string err = r.errText();
    EXPECT_EQ(r.status, 2) << err;
    EXPECT_TRUE(has(err, "apt-get not found")) << err;
    for (const auto& p : c.named) EXPECT_TRUE(has(err, " " + p)) << p << "\n" << err;
    for (const auto& p : c.notNamed) EXPECT_FALSE(has(err, " " + p)) << p << "\n" << err;
    EXPECT_TRUE(has(err, "cmake -S " ZYRN_SOURCE_DIR " -B " + build().string())) << err;
    EXPECT_TRUE(has(err, c.configure)) << err;
    EXPECT_TRUE(has(err, "cmake --build " + build().string())) << err;
    EXPECT_TRUE(has(err, c.build)) << err;
    EXPECT_FALSE(fs::exists(build() / "Makefile"));
  }
}

// Only the missing packages of the set are installed, and named; a play set-up leaves the
// test packages alone.
TEST_F(SetupScript, InstallsOnlyTheMissingPackagesOfItsSet) {
  install({"build-essential", "cmake", "libsdl2-dev", "libpng-dev", "zlib1g-dev", "libavcodec-dev",
           "libavformat-dev", "libavutil-dev", "libimagequant-dev", "libgif-dev"});
  const SetupRun r = run("play");
  ASSERT_EQ(r.status, 0) << r.errText();
  const auto apt = r.callsOf("apt-get");
  ASSERT_EQ(apt.size(), 2u) << r.errText();
  EXPECT_TRUE(has(apt[0], " update"));
  EXPECT_TRUE(has(apt[1], " install -y --no-install-recommends pkg-config libxmp-dev libenet-dev"));
  EXPECT_FALSE(has(apt[1], "libgtest-dev"));
  EXPECT_EQ(r.callsOf("sudo").size(), geteuid() == 0 ? 0u : 2u);
  EXPECT_TRUE(
      has(r.errText(), "setup: installing 3 missing packages: pkg-config libxmp-dev libenet-dev\n"))
      << r.errText();
}

TEST_F(SetupScript, AFailedInstallNamesItsLogAndShowsItsEnd) {
  const SetupRun r = run("play", true, "FAKE_APT_FAILS=1");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.errText(), "installing packages failed; full log: " + build().string() +
                                   "/setup/packages.log"))
      << r.errText();
  EXPECT_TRUE(has(r.errText(), "Unable to locate package")) << r.errText();
  EXPECT_TRUE(r.callsOf("cmake").empty());
}

// Stages on standard error, one line each; the build's progress lines as plain lines when it
// is not a terminal, its other output in the log only.
TEST_F(SetupScript, PrintsOneLinePerStageAndTheBuildsProgress) {
  install({"cmake"});
  const SetupRun r = run("play");
  ASSERT_EQ(r.status, 0) << r.errText();
  ASSERT_EQ(r.err.size(), 6u) << r.errText();
  EXPECT_EQ(r.err[0], "setup: checking 13 packages");
  EXPECT_EQ(r.err[1].rfind("setup: installing 12 missing packages: build-essential pkg-config", 0),
            0u);
  EXPECT_EQ(r.err[2], "setup: configuring " + build().string() + " (tests off)");
  EXPECT_EQ(r.err[3], "setup: building");
  EXPECT_EQ(r.err[4], "[ 50%] Building CXX object game/x.cpp.o");
  EXPECT_EQ(r.err[5], "[100%] Built target zyrn");
  const auto log = readLines((build() / "setup/build.log").string());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "x.cpp:1:1: warning: unused variable");
}

// A later run whose build has nothing to do prints one line, not make's "Built target" lines
// (they are still in the log).
TEST_F(SetupScript, ABuildWithNothingToDoPrintsOneLine) {
  installAll("play");
  ASSERT_EQ(run("play").status, 0);
  const SetupRun r = run("play", true, "FAKE_BUILD_NOOP=1");
  ASSERT_EQ(r.status, 0) << r.errText();
  EXPECT_EQ(r.err, std::vector<std::string>{"setup: building: up to date"}) << r.errText();
  const auto log = readLines((build() / "setup/build.log").string());
  EXPECT_EQ(log.size(), 8u);
}

// Build options after the set replace its default target; without a set (the older form) it
// sets up for the tests.
TEST_F(SetupScript, BuildOptionsReplaceTheDefaultTargetAndNoSetMeansTheTests) {
  struct Case {
    std::string args, tests, build;
  };
  const Case cases[] = {
      {"play --target zyrn_assets", "OFF", " --build BUILD --target zyrn_assets -j"},
      {"--target zyrn_assets", "ON", " --build BUILD --target zyrn_assets -j"},
      {"", "ON", " --build BUILD -j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(build());
    fs::remove(dir_ / "installed");
    installAll("test");
    const SetupRun r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.errText();
    const auto cmake = r.callsOf("cmake");
    ASSERT_EQ(cmake.size(), 2u);
    EXPECT_TRUE(has(cmake[0], "-DZYRN_BUILD_TESTS=" + c.tests)) << cmake[0];
    std::string build = c.build;
    build.replace(build.find("BUILD"), 5, this->build().string());
    EXPECT_TRUE(has(cmake[1], build)) << cmake[1];
  }
  EXPECT_EQ(run("install").status, 2);
}

// On a terminal the build's progress takes one line, rewritten in place, that ends saying so.
TEST_F(SetupScript, OnATerminalTheBuildsProgressUpdatesOneLine) {
  installAll("play");
  const SetupRun r = run("play", true, "", /*terminal=*/true);
  ASSERT_EQ(r.status, 0) << r.errText();
  const std::string out = r.errText();
  EXPECT_TRUE(has(out,
                  "setup: building\r\x1b[Ksetup: building [ 50%] Building CXX object game/"
                  "x.cpp.o\r\x1b[Ksetup: building [100%] Built target zyrn\r\x1b[K"
                  "setup: building: done in "))
      << out;
  EXPECT_FALSE(has(out, "\n[")) << out;
  EXPECT_FALSE(has(out, "warning")) << out;
}

TEST_F(SetupScript, AFailedBuildNamesItsLogAndShowsItsEnd) {
  installAll("play");
  const SetupRun r = run("play", true, "FAKE_BUILD_FAILS=1");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      has(r.errText(), "building failed; full log: " + build().string() + "/setup/build.log"))
      << r.errText();
  EXPECT_TRUE(has(r.errText(), "x.cpp:2:1: error: boom")) << r.errText();
}

// A second run with nothing changed: no package manager, no configuring, the game's target
// built (finding nothing to do). A change to dpkg's database makes it look again.
TEST_F(SetupScript, ASecondRunCallsNoPackageManagerAndDoesNotReconfigure) {
  installAll("play");
  ASSERT_EQ(run("play").status, 0);
  SetupRun r = run("play");
  ASSERT_EQ(r.status, 0) << r.errText();
  EXPECT_TRUE(r.callsOf("dpkg-query").empty());
  EXPECT_TRUE(r.callsOf("apt-get").empty());
  ASSERT_EQ(r.callsOf("cmake").size(), 1u);
  EXPECT_TRUE(has(r.callsOf("cmake")[0], " --build " + build().string() + " --target zyrn"));

  fs::last_write_time(dir_ / "dpkg-status",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  r = run("play");
  ASSERT_EQ(r.status, 0) << r.errText();
  EXPECT_EQ(r.callsOf("dpkg-query").size(), 1u);
  EXPECT_TRUE(r.callsOf("apt-get").empty());
}

// When to configure and with which tests option, for each state of the build folder: playing
// turns the tests off only in a folder it configures first, and never turns them back off; a
// folder configured for the tests treats warnings as errors.
TEST_F(SetupScript, ConfiguresOnlyWhenNeededAndNeverFlipsTheTestsOptionBack) {
  struct Case {
    std::string before;  // "": never configured; else the cache's ZYRN_BUILD_TESTS
    std::string set;
    std::string configure;  // the expected -DZYRN_BUILD_TESTS value, "" for no configuring
    std::string build;      // the expected end of the build command
  };
  const Case cases[] = {
      {"", "play", "OFF", "--target zyrn -j"},
      {"", "test", "ON", ""},
      {"OFF", "test", "ON", ""},
      {"ON", "play", "", "--target zyrn -j"},
      {"ON", "test", "", ""},
      {"OFF", "play", "", "--target zyrn -j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set + " on a folder with tests '" + c.before + "'");
    fs::remove_all(build());
    fs::remove(dir_ / "installed");
    installAll(c.set);
    if (!c.before.empty()) configured(c.before);
    const SetupRun r = run(c.set);
    ASSERT_EQ(r.status, 0) << r.errText();
    std::vector<std::string> configures, builds;
    for (const auto& call : r.callsOf("cmake"))
      (has(call, " --build ") ? builds : configures).push_back(call);
    if (c.configure.empty()) {
      EXPECT_TRUE(configures.empty()) << configures.front();
    } else {
      ASSERT_EQ(configures.size(), 1u);
      EXPECT_TRUE(has(configures[0], "-DZYRN_BUILD_TESTS=" + c.configure)) << configures[0];
      // The tests' build (CI's) fails on a warning; the game's alone does not.
      EXPECT_EQ(has(configures[0], "-DZYRN_WERROR=ON"), c.set == "test") << configures[0];
    }
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(has(builds[0], "--target"), !c.build.empty()) << builds[0];
    EXPECT_TRUE(has(builds[0], c.build)) << builds[0];
  }
}

}  // namespace
