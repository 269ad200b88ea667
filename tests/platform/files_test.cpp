// Device files beneath the storage folder: what a device path reaches, through links and not,
// reading and writing, and what in place of a file counts as missing. Every case runs twice: with
// the kernel's openat2 and with the component walk older kernels get.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/crt.h"
#include "platform/device.h"
#include "platform/internal.h"
#include "support/device_fixture.h"

namespace fs = std::filesystem;

namespace {

class StorageFiles : public DeviceTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::string root, outside, zyrn;
  void SetUp() override {
    root = makeTempDir();
    outside = makeTempDir();
    zyrn = root + "/Program Files/Zyrn";
    fs::create_directories(zyrn + "/sub");
    std::ofstream(zyrn + "/grid.tga") << "grid";
    std::ofstream(zyrn + "/sub/deep.wav") << "deep";
    std::ofstream(outside + "/secret.txt") << "secret";
    fs::create_symlink(outside, zyrn + "/out");                         // a folder out
    fs::create_symlink(outside + "/secret.txt", zyrn + "/secret.tga");  // a file out
    fs::create_symlink(outside + "/new.txt", zyrn + "/dangling-out");   // nothing, out
    fs::create_symlink("../../../" + fs::path(outside).filename().string() + "/secret.txt",
                       zyrn + "/climb-out");              // relative, but out
    fs::create_symlink("grid.tga", zyrn + "/alias.tga");  // a file beside it
    fs::create_symlink("sub", zyrn + "/inner");           // a folder inside
    fs::create_symlink("../Zyrn/sub/../grid.tga", zyrn + "/roundabout.tga");
    fs::create_symlink("made.tga", zyrn + "/dangling-in");           // nothing yet, inside
    fs::create_symlink(zyrn + "/grid.tga", zyrn + "/absolute.tga");  // inside, but absolute
    fs::create_symlink("loop2", zyrn + "/loop1");
    fs::create_symlink("loop1", zyrn + "/loop2");
    fs::create_directories(zyrn + "/folder.tga");
    mkfifo((zyrn + "/pipe.tga").c_str(), 0644);
    device::internal::walkDevicePaths(GetParam());
    DeviceOptions o;
    o.root = root;
    o.runStartUp = false;
    start(o);
  }
  void TearDown() override {
    device::internal::walkDevicePaths(false);
    DeviceTest::TearDown();
  }
  // The file's bytes through ce::fopen, "<none>" when it does not open. A named pipe whose open
  // waits for a writer would hang the test: after 5 s a writer is opened to let it go.
  std::string read(const std::string& devicePath) {
    auto pending = std::async(std::launch::async, [devicePath] {
      std::FILE* f = ce::fopen(devicePath.c_str(), "rb");
      if (!f) return std::string("<none>");
      char buf[64] = {};
      size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      return std::string(buf, n);
    });
    if (pending.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      int w = open((zyrn + "/pipe.tga").c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);  // the read then ends at once
      return "<blocked, then " + pending.get() + ">";
    }
    return pending.get();
  }
  // Writes through ce::fopen; true when it opened and wrote.
  static bool write(const char* devicePath, const char* text) {
    std::FILE* f = ce::fopen(devicePath, "wb");
    if (!f) return false;
    bool ok = std::fputs(text, f) >= 0;
    return std::fclose(f) == 0 && ok;
  }
};

TEST_P(StorageFiles, ReadingReachesRegularFilesBeneathTheFolderOnly) {
  struct Case {
    const char* path;
    const char* content;
  };
  const Case cases[] = {
      {"\\Program Files\\Zyrn\\grid.tga", "grid"},
      {"/Program Files/Zyrn/grid.tga", "grid"},
      {"Program Files\\Zyrn\\.\\grid.tga", "grid"},
      {"\\\\Program Files//Zyrn\\grid.tga", "grid"},
      {"\\Program Files\\Zyrn\\sub\\deep.wav", "deep"},
      {"\\program files\\zyrn\\GRID.TGA", "<none>"},  // names keep their case
      {"\\Program Files\\Zyrn\\missing.tga", "<none>"},
      {"\\Program Files\\Zyrn\\..\\Zyrn\\grid.tga", "<none>"},  // never a ".." step
      {"\\Program Files\\Zyrn\\sub\\..\\grid.tga", "<none>"},
      {"/../../etc/passwd", "<none>"},
      // Links: anywhere inside, never out, never by an absolute host path.
      {"\\Program Files\\Zyrn\\alias.tga", "grid"},
      {"\\Program Files\\Zyrn\\inner\\deep.wav", "deep"},
      {"\\Program Files\\Zyrn\\roundabout.tga", "grid"},
      {"\\Program Files\\Zyrn\\out\\secret.txt", "<none>"},
      {"\\Program Files\\Zyrn\\secret.tga", "<none>"},
      {"\\Program Files\\Zyrn\\climb-out", "<none>"},
      {"\\Program Files\\Zyrn\\absolute.tga", "<none>"},
      {"\\Program Files\\Zyrn\\loop1", "<none>"},
      {"\\Program Files\\Zyrn\\grid.tga\\x", "<none>"},  // a file is not a folder
      // Not regular files: missing, at once.
      {"\\Program Files\\Zyrn\\folder.tga", "<none>"},
      {"\\Program Files\\Zyrn", "<none>"},
      {"\\", "<none>"},
      {"\\Program Files\\Zyrn\\pipe.tga", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.path), c.content) << c.path;
}

TEST_P(StorageFiles, ADeviceNodeIsMissing) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ASSERT_EQ(mknod((zyrn + "/zero.tga").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
  EXPECT_EQ(read("\\Program Files\\Zyrn\\zero.tga"), "<none>");
  EXPECT_FALSE(write("\\Program Files\\Zyrn\\zero.tga", "x"));
}

TEST_P(StorageFiles, WritingStaysBeneathTheFolder) {
  EXPECT_TRUE(write("\\Program Files\\Zyrn\\new.tga", "new"));
  EXPECT_EQ(read("/Program Files/Zyrn/new.tga"), "new");
  EXPECT_TRUE(write("\\Program Files\\Zyrn\\inner\\new.wav", "inner"));
  EXPECT_EQ(read("/Program Files/Zyrn/sub/new.wav"), "inner");
  // A dangling link inside the folder makes its target, inside too.
  EXPECT_TRUE(write("\\Program Files\\Zyrn\\dangling-in", "made"));
  EXPECT_EQ(read("/Program Files/Zyrn/made.tga"), "made");

  const char* const out[] = {
      "\\Program Files\\Zyrn\\dangling-out",  // would make outside/new.txt
      "\\Program Files\\Zyrn\\out\\new.txt",  // through the linked folder
      "\\Program Files\\Zyrn\\secret.tga",    // would replace outside/secret.txt
      "\\Program Files\\Zyrn\\..\\new.txt",
      "\\Program Files\\Zyrn\\missing\\new.txt",  // no such folder
      "\\Program Files\\Zyrn\\folder.tga",
      "\\Program Files\\Zyrn\\pipe.tga",  // no reader: refused, never waits
  };
  for (const char* p : out) EXPECT_FALSE(write(p, "escaped")) << p;
  EXPECT_FALSE(fs::exists(outside + "/new.txt"));
  EXPECT_FALSE(fs::exists(root + "/Program Files/new.txt"));
  std::ifstream secret(outside + "/secret.txt");
  std::string text;
  secret >> text;
  EXPECT_EQ(text, "secret");
}

TEST_P(StorageFiles, HostPathsAreGivenForFilesBeneathTheFolderOnly) {
  EXPECT_EQ(std::string(ce::hostPath("\\Program Files\\Zyrn\\grid.tga")),
            root + "/Program Files/Zyrn/grid.tga");
  EXPECT_EQ(std::string(ce::hostPath("\\a\\b.wav")), root + "/a/b.wav") << "missing: by name";
  EXPECT_EQ(std::string(ce::hostPath("\\Program Files\\Zyrn\\alias.tga")),
            root + "/Program Files/Zyrn/alias.tga");
  for (const char* p : {"/../x", "\\Program Files\\Zyrn\\out\\secret.txt",
                        "\\Program Files\\Zyrn\\out\\missing.txt",
                        "\\Program Files\\Zyrn\\secret.tga", "\\Program Files\\Zyrn\\dangling-out",
                        "\\Program Files\\Zyrn\\pipe.tga", "\\Program Files\\Zyrn\\folder.tga"})
    EXPECT_STREQ(ce::hostPath(p), "") << p;
}

TEST_P(StorageFiles, AnotherBootFindsItsOwnFolder) {
  std::string other = makeTempDir();
  fs::create_directories(other + "/Program Files/Zyrn");
  std::ofstream(other + "/Program Files/Zyrn/grid.tga") << "other";
  EXPECT_EQ(read("\\Program Files\\Zyrn\\grid.tga"), "grid");
  DeviceOptions o;
  o.root = other;
  o.runStartUp = false;
  start(o);
  EXPECT_EQ(read("\\Program Files\\Zyrn\\grid.tga"), "other");
}

INSTANTIATE_TEST_SUITE_P(Resolvers, StorageFiles, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

}  // namespace
