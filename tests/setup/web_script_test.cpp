// ./web.sh's own decisions, without building anything: the port it serves on, and the apt sources
// it fetches libxmp's source package from, made from the system's own (tools/setup/deb_src.py on
// an apt folder of the test's).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/device_fixture.h"

namespace fs = std::filesystem;

namespace {

struct ShellRun {
  int status = -1;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ShellRun shell(const std::string& command, const fs::path& dir) {
  const std::string cmd = command + " </dev/null >/dev/null 2>'" + (dir / "err").string() + "'";
  const int raw = std::system(cmd.c_str());
  ShellRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = slurp(dir / "err");
  return r;
}

// A port is decimal, 1 to 65535, no leading zero: anything else is refused with one line and
// status 2 before anything is installed or built (the build folder is never made).
TEST(WebScript, ServeTakesADecimalPortFrom1To65535Only) {
  const fs::path dir = makeTempDir();
  const fs::path build = dir / "web";
  auto run = [&](const std::string& args) {
    return shell("ZYRN_WEB_BUILD_DIR='" + build.string() +
                     "' /bin/bash '" ZYRN_SOURCE_DIR "/web.sh' " + args,
                 dir);
  };
  for (const char* bad : {"08080", "00080", "0", "65536", "70000", "4294967376",
                          "99999999999999999999", "8080x", "x", "+80", "1e3", "0x50"}) {
    SCOPED_TRACE(bad);
    ShellRun r = run(std::string("--serve ") + bad);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, std::string("web.sh: --serve: bad port '") + bad +
                         "' (a decimal number, 1 to 65535)\n");
    EXPECT_FALSE(fs::exists(build));
  }
  // Taken: the --help after it stops the run before the build.
  for (const char* good : {"1", "8080", "65535"}) {
    SCOPED_TRACE(good);
    ShellRun r = run(std::string("--serve ") + good + " --help");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// Installing what is missing waits for another apt or dpkg at work, as tools/setup.sh does, rather
// than failing at once on the lock; a failed install names its log. (apt-get, dpkg-query and sudo
// are stand-ins that log their calls; apt-get fails, so nothing is built.)
TEST(WebScript, InstallingWaitsForTheAptLockAndAFailureNamesItsLog) {
  const fs::path dir = makeTempDir();
  fs::create_directories(dir / "bin");
  const std::string log = (dir / "calls").string();
  auto standIn = [&](const char* name, const std::string& body) {
    std::ofstream(dir / "bin" / name)
        << "#!/bin/bash\necho \"" << name << " $*\" >>'" << log << "'\n"
        << body;
    fs::permissions(dir / "bin" / name, fs::perms::owner_all);
  };
  standIn("dpkg-query", "exit 1\n");  // nothing installed
  standIn("apt-get", "echo 'E: Could not get lock /var/lib/dpkg/lock-frontend' >&2; exit 100\n");
  standIn("sudo", "exec \"$@\"\n");
  ShellRun r = shell("PATH='" + (dir / "bin").string() + ":/usr/bin:/bin' ZYRN_WEB_BUILD_DIR='" +
                         (dir / "web").string() + "' /bin/bash '" ZYRN_SOURCE_DIR "/web.sh'",
                     dir);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("web.sh: installing emscripten", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("web.sh: installing failed; full log: " + (dir / "web").string() +
                       "/packages.log"),
            std::string::npos)
      << r.err;
  std::vector<std::string> apt;
  std::istringstream calls(slurp(log));
  for (std::string line; std::getline(calls, line);)
    if (line.rfind("apt-get ", 0) == 0) apt.push_back(line);
  ASSERT_EQ(apt.size(), 1u) << slurp(log);  // the update failed: no install after it
  EXPECT_NE(apt[0].find("-o DPkg::Lock::Timeout=300 update"), std::string::npos) << apt[0];
}

struct Sources {
  const char* what;
  const char* sourcesList;                                 // /etc/apt/sources.list, or nullptr
  std::vector<std::pair<std::string, std::string>> parts;  // sources.list.d's files
  std::string list;                                        // the one-line deb-src entries written
  std::string stanzas;                                     // the deb822 deb-src stanzas written
};

// Two archives of the deb822 case after their Types line (a key file, then a key written inline):
// their deb-src stanzas keep these lines as they are.
const std::string kMirrorArchive =
    "URIs: http://mirror.example.test/debian\n"
    "Suites: bookworm bookworm-updates\n"
    "Components: main contrib\n"
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n";
const std::string kSecurityArchive =
    "URIs: http://proxy.example.test:3142/security\n"
    "Suites: bookworm-security\n"
    "Components: main\n"
    "Signed-By:\n"
    " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
    " .\n"
    " mQINBGO\n";

// The system's archives become source archives with their own options, keys and suites; what is
// disabled, commented out or not a binary archive is left out.
TEST(WebScript, TheSourcePackagesComeFromTheSystemsOwnArchives) {
  const Sources cases[] = {
      {"deb822, a mirror",
       nullptr,
       {{"debian.sources",
         "Types: deb\n"
         "# a comment\n" +
             kMirrorArchive +
             "\n"
             "Types: deb deb-src\n" +
             kSecurityArchive +
             "\n"
             "Types: deb\n"
             "Enabled: no\n"
             "URIs: http://off.example.test/\n"
             "Suites: bookworm\n"
             "Components: main\n"
             "\n"
             "Types: deb-src\n"
             "URIs: http://sources-only.example.test/\n"
             "Suites: bookworm\n"
             "Components: main\n"},
        {"old.sources.disabled", "Types: deb\nURIs: http://not-a-sources-file.example.test/\n"}},
       "",
       "Types: deb-src\n" + kMirrorArchive + "\nTypes: deb-src\n" + kSecurityArchive},
      {"one-line",
       "# deb http://commented.example.test/ bookworm main\n"
       "deb [signed-by=/k.gpg arch=amd64] http://mirror.example.test/debian bookworm main\n"
       "deb-src http://already.example.test/ bookworm main\n"
       "\n"
       "deb http://other.example.test/ bookworm-updates main # the updates\n",
       {{"extra.list", "deb cdrom:[Debian 12]/ bookworm main\n"}},
       "deb-src [signed-by=/k.gpg arch=amd64] http://mirror.example.test/debian bookworm main\n"
       "deb-src http://other.example.test/ bookworm-updates main\n"
       "deb-src cdrom:[Debian 12]/ bookworm main\n",
       ""},
  };
  for (const Sources& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = makeTempDir();
    fs::create_directories(dir / "etc/sources.list.d");
    if (c.sourcesList) std::ofstream(dir / "etc/sources.list") << c.sourcesList;
    for (const auto& [name, text] : c.parts)
      std::ofstream(dir / "etc/sources.list.d" / name) << text;
    ShellRun r = shell("python3 '" ZYRN_SOURCE_DIR "/tools/setup/deb_src.py' '" +
                           (dir / "etc").string() + "' '" + (dir / "out").string() + "'",
                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(dir / "out/system.list"), c.list);
    EXPECT_EQ(slurp(dir / "out/system.sources"), c.stanzas);
  }
}

// No binary archive at all (none, only a disabled one, only comments): one line saying what to
// do, status 1, nothing written.
TEST(WebScript, NoArchiveInTheSystemsSourcesIsOneClearLine) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, nullptr},
      {"# deb http://x.example.test/ bookworm main\n", nullptr},
      {nullptr, "Types: deb\nEnabled: no\nURIs: http://x.example.test/\nSuites: b\n"},
  };
  for (const auto& [list, sources] : cases) {
    const fs::path dir = makeTempDir();
    fs::create_directories(dir / "etc/sources.list.d");
    if (list) std::ofstream(dir / "etc/sources.list") << list;
    if (sources) std::ofstream(dir / "etc/sources.list.d/d.sources") << sources;
    ShellRun r = shell("python3 '" ZYRN_SOURCE_DIR "/tools/setup/deb_src.py' '" +
                           (dir / "etc").string() + "' '" + (dir / "out").string() + "'",
                       dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("web.sh: no package archive in the system's apt sources", 0), 0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

}  // namespace
