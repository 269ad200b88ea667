// Frame dumps never destroy what their path names: a failed write leaves the file, the link or the
// device node as it was, and no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/common/png.h"
#include "host/process.h"
#include "support/device_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint16_t> noise() {
  std::vector<uint16_t> p(240 * 320);
  std::mt19937 random(7);
  for (auto& v : p) v = static_cast<uint16_t>(random());
  return p;
}

std::string contentOf(const std::string& path) { return proc::slurp(path); }

bool isPng(const std::string& path) { return contentOf(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// The names in the folder, links and nodes included.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool isCharDevice(const std::string& path, unsigned major, unsigned minor) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && ::major(st.st_rdev) == major &&
         ::minor(st.st_rdev) == minor;
}

TEST(DumpOutput, FilesAndLinksAreReplacedWholeAndKeepWhatTheyAre) {
  const std::vector<uint16_t> p = noise();
  std::string dir = makeTempDir();
  // A new file.
  ASSERT_TRUE(automation::writePng(dir + "/new.png", p.data()));
  EXPECT_TRUE(isPng(dir + "/new.png"));
  // An existing file keeps its permissions.
  std::ofstream(dir + "/old.png") << "old";
  chmod((dir + "/old.png").c_str(), 0640);
  ASSERT_TRUE(automation::writePng(dir + "/old.png", p.data()));
  EXPECT_TRUE(isPng(dir + "/old.png"));
  EXPECT_EQ(fs::status(dir + "/old.png").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A link stays a link; the file it names is replaced, or made when it is not there yet.
  fs::create_directories(dir + "/sub");
  std::ofstream(dir + "/sub/target.png") << "old";
  fs::create_symlink("sub/target.png", dir + "/link.png");
  fs::create_symlink("sub/later.png", dir + "/dangling.png");
  ASSERT_TRUE(automation::writePng(dir + "/link.png", p.data()));
  ASSERT_TRUE(automation::writePng(dir + "/dangling.png", p.data()));
  EXPECT_TRUE(fs::is_symlink(dir + "/link.png"));
  EXPECT_TRUE(fs::is_symlink(dir + "/dangling.png"));
  EXPECT_TRUE(isPng(dir + "/sub/target.png"));
  EXPECT_TRUE(isPng(dir + "/sub/later.png"));
  EXPECT_EQ(namesIn(dir + "/sub"), (std::vector<std::string>{"later.png", "target.png"}));
  EXPECT_EQ(namesIn(dir),
            (std::vector<std::string>{"dangling.png", "link.png", "new.png", "old.png", "sub"}));
}

TEST(DumpOutput, AWriteThatFailsLeavesTheOldFileAndNoTemporary) {
  const std::vector<uint16_t> p = noise();
  std::string dir = makeTempDir();
  std::ofstream(dir + "/kept.png") << "kept";
  fs::create_symlink("kept.png", dir + "/link.png");
  // Files may not grow past 4 KiB: the picture (noise, about 230 KB) cannot be written.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const bool direct = automation::writePng(dir + "/kept.png", p.data());
  const bool linked = automation::writePng(dir + "/link.png", p.data());
  const bool fresh = automation::writePng(dir + "/fresh.png", p.data());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(direct);
  EXPECT_FALSE(linked);
  EXPECT_FALSE(fresh);
  EXPECT_TRUE(contentOf(dir + "/kept.png") == "kept") << "the old file is kept";
  EXPECT_TRUE(fs::is_symlink(dir + "/link.png"));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"kept.png", "link.png"}));
  // Neither a folder nor a path through a missing one is written, and nothing is made there.
  EXPECT_FALSE(automation::writePng(dir, p.data()));
  EXPECT_FALSE(automation::writePng(dir + "/missing/p.png", p.data()));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"kept.png", "link.png"}));
}

// A device node of the test's own, as /dev/full and /dev/null are: it is written into, and stays.
class DumpToDevice : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    dir = makeTempDir();
    ASSERT_EQ(mknod((dir + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    fs::create_symlink("full", dir + "/link");
  }
  void expectNodesIntact() {
    EXPECT_TRUE(isCharDevice(dir + "/full", 1, 7)) << "the full device is still there";
    EXPECT_TRUE(isCharDevice(dir + "/null", 1, 3));
    EXPECT_TRUE(fs::is_symlink(dir + "/link"));
    EXPECT_EQ(fs::read_symlink(dir + "/link"), "full");
  }
};

TEST_F(DumpToDevice, AFullDeviceFailsAndStays) {
  const std::vector<uint16_t> p = noise();
  EXPECT_FALSE(automation::writePng(dir + "/full", p.data()));
  EXPECT_FALSE(automation::writePng(dir + "/link", p.data()));
  EXPECT_TRUE(automation::writePng(dir + "/null", p.data()));
  expectNodesIntact();
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"full", "link", "null"}));
}

TEST_F(DumpToDevice, TheProgramsDumpLeavesTheDeviceInPlace) {
  proc::Result r = proc::run({"--headless", "--frames", "3", "--dump-frame", "3:" + dir + "/full",
                              "--dump-frame", "2:" + dir + "/link"},
                             dir);
  EXPECT_NE(r.err.find("--dump-frame"), std::string::npos) << "the failed dump is named: " << r.err;
  expectNodesIntact();
}

}  // namespace
