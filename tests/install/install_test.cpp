// `cmake --install` into a fresh prefix, then the installed copy as a user gets it: the program
// runs from its prefix with the build still present and reads only its own files; the desktop
// entry, the AppStream metainfo, the manual page and the icons are where the desktop looks and
// pass their own validators. A check whose validator is not installed is skipped, naming it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/process.h"
#include "support/device_fixture.h"
#include "support/png_read.h"
#include "support/program.h"

namespace fs = std::filesystem;

namespace {

const std::string kAppId = "io.github.zyrn.Zyrn";
const std::string kDeviceFolder = "/share/zyrn/device";
const std::string kGameFolder = "/Program Files/Zyrn";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder with symbolic links resolved, as the kernel names the files a process opens.
std::string resolved(const std::string& path) {
  char out[PATH_MAX];
  return realpath(path.c_str(), out) ? std::string(out) : path;
}

bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The program NAME found on PATH, or "".
std::string tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

#define REQUIRE_TOOL(var, name, package) \
  std::string var = tool(name);          \
  if (var.empty()) GTEST_SKIP() << name << " is not installed (Debian package " package ")"

struct Outcome {
  int status = -1;  // the exit status; -1 when it did not exit (killed after 60 s)
  std::string out, err;
};

// Runs argv in folder `cwd` with `env` ("NAME=value") added, its output captured.
Outcome run(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env = {}) {
  static int count = 0;
  std::string out = cwd + "/out" + std::to_string(count) + ".txt";
  std::string err = cwd + "/err" + std::to_string(count++) + ".txt";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (const std::string& v : env) putenv(const_cast<char*>(v.c_str()));
    proc::execProgram(argv[0], {argv.begin() + 1, argv.end()});
  }
  Outcome r;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited > 60000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return r;
    }
    usleep(1000);
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Every double-quoted string of a line of strace's output (its paths, escapes left as they are).
std::vector<std::string> quotedStrings(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    std::string s;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) s += line[i++];
      s += line[i];
    }
    out.push_back(s);
  }
  return out;
}

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // w * h * 3
};

// Decodes a PNG file; false when it is not one.
bool readPng(const std::string& path, Picture* out) {
  unsigned w = 0, h = 0;
  out->rgb = readPngRgb(path, &w, &h);
  out->w = static_cast<int>(w);
  out->h = static_cast<int>(h);
  return !out->rgb.empty();
}

// A fresh prefix with the build installed into it; the build folder stays where it is.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = makeTempDir();
    ASSERT_FALSE(work_.empty());
    prefix_ = resolved(work_) + "/prefix";
    Outcome r = run({ZYRN_CMAKE, "--install", ZYRN_BUILD_DIR, "--prefix", prefix_}, work_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(fs::is_directory(ZYRN_BUILD_DIR)) << "the build folder is still there";
  }
  std::string program() const { return prefix_ + "/bin/zyrn"; }
  std::string gameFolder() const { return prefix_ + kDeviceFolder + kGameFolder; }
  std::string buildTree() const { return resolved(ZYRN_BUILD_DIR); }
  // frame 1's checksum of a headless run of BINARY with these arguments, "" when it failed.
  std::string firstFrame(const std::string& binary, std::vector<std::string> args = {}) {
    std::string trace = work_ + "/trace" + std::to_string(traces_++) + ".txt";
    std::vector<std::string> argv = {binary, "--headless", "--frames", "2", "--trace", trace};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r = run(argv, work_);
    EXPECT_EQ(r.status, 0) << binary << ": " << r.err;
    for (const std::string& line : readLines(trace))
      if (line.rfind("frame 1 ", 0) == 0) return line.substr(line.rfind(' ') + 1);
    return "";
  }

  std::string work_, prefix_;
  int traces_ = 0;
};

TEST_F(InstallTest, PutsEveryFileInItsUsualPlace) {
  for (const std::string& file : std::vector<std::string>{
           "/bin/zyrn", "/share/applications/" + kAppId + ".desktop",
           "/share/metainfo/" + kAppId + ".metainfo.xml", "/share/man/man6/zyrn.6",
           "/share/icons/hicolor/32x32/apps/" + kAppId + ".png",
           "/share/icons/hicolor/64x64/apps/" + kAppId + ".png",
           "/share/icons/hicolor/128x128/apps/" + kAppId + ".png"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ + file)) << file;
  EXPECT_EQ(access(program().c_str(), X_OK), 0);
  // The device storage is the build's, file for file (the 32-pixel BMP the window uses included).
  std::set<std::string> built, installed;
  for (auto& e : fs::recursive_directory_iterator(ZYRN_TEST_DEVICE_ROOT))
    if (e.is_regular_file()) built.insert(fs::relative(e.path(), ZYRN_TEST_DEVICE_ROOT).string());
  for (auto& e : fs::recursive_directory_iterator(prefix_ + kDeviceFolder))
    if (e.is_regular_file())
      installed.insert(fs::relative(e.path(), prefix_ + kDeviceFolder).string());
  EXPECT_EQ(installed, built);
  EXPECT_TRUE(installed.count("Program Files/Zyrn/zyrn-icon.bmp"));
  for (const std::string& name : built)
    EXPECT_EQ(slurp(prefix_ + kDeviceFolder + "/" + name),
              slurp(std::string(ZYRN_TEST_DEVICE_ROOT) + "/" + name))
        << name;
}

// The picture test needs no tool: the installed title picture is swapped for another, so the
// first frame tells which folder the program read. Installed into a folder of its own and into
// one inside the build tree (cmake --install build --prefix build/stage), where the program lies
// in the build tree too but is an installed copy all the same.
TEST_F(InstallTest, InstalledCopyShowsItsOwnPicturesWhileTheBuildIsThere) {
  std::string builds = firstFrame(ZYRN_BINARY);
  ASSERT_FALSE(builds.empty());
  std::string stage = std::string(ZYRN_BUILD_DIR) + "/install-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(stage.data()));
  struct Remove {
    std::string dir;
    ~Remove() { fs::remove_all(dir); }
  } removeStage{stage};
  Outcome staged = run({ZYRN_CMAKE, "--install", ZYRN_BUILD_DIR, "--prefix", stage}, work_);
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;

  for (const std::string& prefix : {prefix_, resolved(stage)}) {
    SCOPED_TRACE(prefix);
    std::string program = prefix + "/bin/zyrn", folder = prefix + kDeviceFolder + kGameFolder;
    EXPECT_EQ(firstFrame(program), builds) << "an untouched install shows what the build shows";
    fs::copy_file(folder + "/Qel.tga", folder + "/zyrn.tga", fs::copy_options::overwrite_existing);
    std::string installed = firstFrame(program);
    ASSERT_FALSE(installed.empty());
    EXPECT_NE(installed, builds) << "the installed copy read the build's title picture";
    EXPECT_EQ(firstFrame(program, {"--root", ZYRN_TEST_DEVICE_ROOT}), builds)
        << "--root still comes first";
  }
  EXPECT_EQ(firstFrame(ZYRN_BINARY), builds) << "the build's program keeps the build's folder";
}

// Every file-name system call of a run through the title, the menu and into a match, traced:
// nothing names the build tree, and every device file comes from the prefix.
TEST_F(InstallTest, InstalledCopyReadsOnlyItsOwnFiles) {
  REQUIRE_TOOL(strace, "strace", "strace");
  std::ofstream(work_ + "/script.txt") << "110 tap 100 50\n";  // training
  std::string log = work_ + "/strace.txt";
  // -y: a descriptor's path beside it, so a file opened beneath the held storage folder
  // (openat2 with a relative name) shows its whole path in the result.
  Outcome r = run({strace, "-f", "-qq", "-y", "-s", "4096", "-e", "trace=%file", "-o", log,
                   program(), "--headless", "--frames", "450", "--script", work_ + "/script.txt"},
                  work_);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string build = buildTree(), device = prefix_ + kDeviceFolder + "/";
  std::set<std::string> opened;
  int lines = 0;
  std::istringstream in(slurp(log));
  for (std::string line; std::getline(in, line); ++lines) {
    std::vector<std::string> paths = quotedStrings(line);
    size_t result = line.rfind("= ");
    size_t open = result == std::string::npos ? result : line.find('<', result);
    size_t close = open == std::string::npos ? open : line.find('>', open);
    if (close != std::string::npos) paths.push_back(line.substr(open + 1, close - open - 1));
    for (const std::string& path : paths) {
      if (inside(path, build) && !inside(path, resolved(work_)))
        ADD_FAILURE() << "the installed copy looked into the build: " << line;
      if (path.find(kGameFolder + "/") != std::string::npos && path.rfind(device, 0) != 0)
        ADD_FAILURE() << "a device file from outside the prefix: " << line;
      bool open = line.find("open") != std::string::npos && line.find("= -1") == std::string::npos;
      if (open && path.rfind(device, 0) == 0) opened.insert(fs::path(path).filename().string());
    }
  }
  ASSERT_GT(lines, 0) << "strace wrote nothing";
  for (const char* file : {"zyrn.tga", "Qel.tga", "zyrn1.tga", "zyrn2.tga", "quindo-zyrne.s3m",
                           "grid.tga", "cycle.wav"})
    EXPECT_TRUE(opened.count(file)) << file << " was read from the prefix";
}

// A copy of the program outside the build with no storage beside it is neither the build's
// program nor an installed one: it never takes the build's folder.
TEST_F(InstallTest, LooseCopyDoesNotTakeTheBuildsFolder) {
  std::string loose = resolved(work_) + "/loose/bin/zyrn";
  fs::create_directories(fs::path(loose).parent_path());
  fs::copy_file(ZYRN_BINARY, loose);
  Outcome r = run({loose, "--headless", "--frames", "1"}, work_);
  if (!fs::is_directory(ZYRN_CONFIGURED_DEVICE_ROOT)) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("zyrn: no device storage folder: '") +
                         ZYRN_CONFIGURED_DEVICE_ROOT +
                         "' is missing (install the program again, or give --root DIR)\n");
  }
  REQUIRE_TOOL(strace, "strace", "strace");
  std::string log = work_ + "/strace.txt";
  run({strace, "-f", "-qq", "-e", "trace=%file", "-o", log, loose, "--headless", "--frames", "1"},
      work_);
  std::string trace = slurp(log);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.find(std::string(ZYRN_TEST_DEVICE_ROOT) + "/"), std::string::npos) << trace;
}

// zyrn-relay and its system service: the service names the installed program and passes
// systemd's own check.
TEST_F(InstallTest, TheRelayAndItsServiceAreInstalled) {
#ifndef ZYRN_HAS_RELAY
  GTEST_SKIP() << "zyrn-relay is not built (Debian package libwebsockets-dev)";
#endif
  const std::string relay = prefix_ + "/bin/zyrn-relay",
                    service = prefix_ + "/lib/systemd/system/zyrn-relay.service";
  ASSERT_EQ(access(relay.c_str(), X_OK), 0);
  Outcome r = run({relay, "--version"}, work_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "zyrn-relay " ZYRN_VERSION "\n");
  const std::string text = slurp(service);
  EXPECT_NE(text.find("ExecStart=" + relay + " --listen 127.0.0.1:8080 --site " + prefix_ +
                      "/share/zyrn/site\n"),
            std::string::npos)
      << text;
  for (const char* line : {"DynamicUser=yes", "ProtectSystem=strict", "NoNewPrivileges=yes",
                           "CapabilityBoundingSet=\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  REQUIRE_TOOL(analyze, "systemd-analyze", "systemd");
  r = run({analyze, "verify", "--man=no", service}, work_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(InstallTest, MetainfoValidates) {
  REQUIRE_TOOL(appstreamcli, "appstreamcli", "appstream");
  std::string file = prefix_ + "/share/metainfo/" + kAppId + ".metainfo.xml";
  Outcome r = run({appstreamcli, "validate", "--no-net", "--no-color", file}, work_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("W: "), std::string::npos) << r.out;
  // One id for the component, its desktop entry and its icon.
  std::string xml = slurp(file);
  EXPECT_NE(xml.find("<id>" + kAppId + "</id>"), std::string::npos);
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(xml.find("<binary>zyrn</binary>"), std::string::npos);
  EXPECT_NE(xml.find("trail-racing arcade game"), std::string::npos) << "its summary";
}

TEST_F(InstallTest, DesktopEntryValidates) {
  REQUIRE_TOOL(validate, "desktop-file-validate", "desktop-file-utils");
  std::string file = prefix_ + "/share/applications/" + kAppId + ".desktop";
  Outcome r = run({validate, file}, work_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "") << "no warnings or hints";
  std::string entry = slurp(file);
  for (const std::string& line : std::vector<std::string>{
           "Name=ZYRN", "Exec=zyrn", "Icon=" + kAppId, "Terminal=false", "StartupWMClass=zyrn"})
    EXPECT_NE(entry.find("\n" + line + "\n"), std::string::npos) << line;
}

// The page renders without a warning and carries every option the program's --help lists.
TEST_F(InstallTest, ManPageRendersTheHelpText) {
  std::string page = prefix_ + "/share/man/man6/zyrn.6";
  std::string man = tool("man"), groff = tool("groff");
  if (man.empty() && groff.empty()) GTEST_SKIP() << "neither man (man-db) nor groff (groff-base)";
  std::vector<std::string> env = {"LC_ALL=C", "MANWIDTH=100", "MAN_KEEP_FORMATTING="};
  Outcome text = !man.empty() ? run({man, "-l", page}, work_, env)
                              : run({groff, "-man", "-Tascii", "-P", "-cbou", page}, work_, env);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("ZYRN(6)"), std::string::npos) << text.out;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES"})
    EXPECT_NE(text.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  Outcome help = run({program(), "--help"}, work_);
  ASSERT_EQ(help.status, 0);
  int options = 0, keys = 0;
  std::istringstream lines(help.out);
  bool inKeys = false;
  for (std::string line; std::getline(lines, line);) {
    // The host's keys (from their one table) are in the page too.
    if (line == "Desktop keys:")
      inKeys = true;
    else if (line.empty())
      inKeys = false;
    else if (inKeys) {
      std::string key = line.substr(2, line.find("  ", 2) - 2);
      ++keys;
      EXPECT_NE(text.out.find(key), std::string::npos) << key << " is in the man page";
    }
    if (line.rfind("  -", 0) != 0) continue;
    std::string option = line.substr(2, line.find(' ', 2) - 2);
    ++options;
    EXPECT_NE(text.out.find(option), std::string::npos) << option << " is in the man page";
  }
  EXPECT_GT(options, 10);
  EXPECT_GT(keys, 6);
  if (!groff.empty()) {
    Outcome lint = run({groff, "-man", "-ww", "-z", page}, work_, env);
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.err, "") << "groff's warnings";
  }
}

// The 32-pixel icon is the device's own; the 64 and 128 pixel ones are the same design rendered
// at their size, so shrunk to 32 pixels they come close to it.
TEST_F(InstallTest, IconsArePngsOfTheirSizesAndOneDesign) {
  std::string icons = prefix_ + "/share/icons/hicolor/";
  EXPECT_EQ(slurp(icons + "32x32/apps/" + kAppId + ".png"), slurp(gameFolder() + "/zyrn-icon.png"));
  Picture small;
  ASSERT_TRUE(readPng(icons + "32x32/apps/" + kAppId + ".png", &small));
  for (int size : {32, 64, 128}) {
    std::string name =
        std::to_string(size) + "x" + std::to_string(size) + "/apps/" + kAppId + ".png";
    Picture p;
    ASSERT_TRUE(readPng(icons + name, &p)) << name << " is a PNG";
    EXPECT_EQ(p.w, size) << name;
    EXPECT_EQ(p.h, size) << name;
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
      colours.insert(uint32_t(p.rgb[i]) << 16 | p.rgb[i + 1] << 8 | p.rgb[i + 2]);
    EXPECT_GT(colours.size(), 32u) << name << " is a picture, not a flat square";
    // Box-filtered down to 32 pixels, against the 32-pixel icon.
    int k = size / 32;
    double error = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (int dy = 0; dy < k; ++dy)
            for (int dx = 0; dx < k; ++dx) sum += p.rgb[((y * k + dy) * size + x * k + dx) * 3 + c];
          error += std::abs(sum / (k * k) - small.rgb[(y * 32 + x) * 3 + c]);
        }
    EXPECT_LT(error / (32 * 32 * 3), 12.0) << name << " is the 32-pixel icon's design";
  }
}

}  // namespace

// The page generator on a help text in every layout it meets: roff's special characters stay
// text, an entry's deeper lines continue it, a line at the margin after the entries leaves them,
// and "Heading: text" becomes a section.
TEST(ManPageGenerator, KeepsEveryLayoutOfAHelpText) {
  REQUIRE_TOOL(groff, "groff", "groff-base");
  std::string dir = makeTempDir();
  std::ofstream(dir + "/help.txt") << "Usage: fake [OPTION]... FILE\n"
                                      "Fake, a program with a help text in every layout.\n"
                                      "\n"
                                      ".dot starts this line; a \\backslash and\n"
                                      "'quote [with brackets]; semicolons;\n"
                                      "\n"
                                      "Options:\n"
                                      "  -x, --extra-long-name VALUE   first line of text\n"
                                      "                                continued here\n"
                                      "  --flag\n"
                                      "                                text on the next line only\n"
                                      "  F1                            a key\n"
                                      "\n"
                                      "  --after-blank                 text\n"
                                      "\n"
                                      "Text at the margin after the entries.\n"
                                      "Exit status: 0 always.\n";
  std::ofstream(dir + "/fake") << "#!/bin/sh\n"
                                  "if [ \"$1\" = --version ]; then echo 'fake 2.0'; exit 0; fi\n"
                                  "cat '"
                               << dir << "/help.txt'\n";
  fs::permissions(dir + "/fake", fs::perms::owner_all);
  Outcome made = run({ZYRN_CMAKE, "-DZYRN=" + dir + "/fake", "-DOUT=" + dir + "/fake.6",
                      "-DDATE=2000-01-02", "-P", ZYRN_SOURCE_DIR "/dist/manpage.cmake"},
                     dir);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::vector<std::string> env = {"LC_ALL=C"};
  Outcome lint = run({groff, "-man", "-ww", "-z", dir + "/fake.6"}, dir, env);
  EXPECT_EQ(lint.err, "") << slurp(dir + "/fake.6");
  Outcome text =
      run({groff, "-man", "-Tascii", "-P", "-cbou", "-rLL=100n", dir + "/fake.6"}, dir, env);
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string& t = text.out;
  for (const char* expected :
       {"FAKE(6)", "2000-01-02", "fake 2.0",
        "\nNAME\n       fake - Fake, a program with a help text in every layout\n",
        "\nSYNOPSIS\n       fake [OPTION]... FILE\n",
        "       .dot starts this line; a \\backslash and 'quote [with brackets]; semicolons;\n",
        "\n       -x, --extra-long-name VALUE\n              first line of text continued here\n",
        "\n       --flag text on the next line only\n", "\n       F1     a key\n",
        "\n       --after-blank\n              text\n",
        "\n       Text at the margin after the entries.\n", "\nEXIT STATUS\n       0 always.\n"})
    EXPECT_NE(t.find(expected), std::string::npos) << "missing: " << expected << "\n" << t;
}
