// The stand-ins' own contracts: device files, the runtime's generator, text conversion, windows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/crt.h"
#include "platform/device.h"
#include "platform/gx.h"
#include "platform/win.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace fs = std::filesystem;

namespace {

class DeviceFiles : public DeviceTest {
 protected:
  std::string root, outside;
  void SetUp() override {
    root = makeTempDir();
    outside = makeTempDir();
    fs::create_directories(root + "/Program Files/Zyrn");
    std::ofstream(root + "/Program Files/Zyrn/grid.tga") << "grid";
    std::ofstream(outside + "/secret.txt") << "secret";
    fs::create_symlink(outside, root + "/Program Files/Zyrn/out");
    DeviceOptions o;
    o.root = root;
    o.runStartUp = false;
    start(o);
  }
  static std::string read(const char* devicePath) {
    std::FILE* f = ce::fopen(devicePath, "rb");
    if (!f) return "<none>";
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
  }
};

TEST_F(DeviceFiles, DevicePathsMapIntoTheStorageFolderOnly) {
  struct Case {
    const char* path;
    const char* content;
  };
  const Case cases[] = {
      {"\\Program Files\\Zyrn\\grid.tga", "grid"},
      {"/Program Files/Zyrn/grid.tga", "grid"},
      {"Program Files\\Zyrn\\.\\grid.tga", "grid"},
      {"\\\\Program Files//Zyrn\\grid.tga", "grid"},
      {"\\Program Files\\Zyrn\\missing.tga", "<none>"},
      {"\\Program Files\\Zyrn\\..\\Zyrn\\grid.tga", "<none>"},  // never a ".." step
      {"/../../etc/passwd", "<none>"},
      {"\\Program Files\\Zyrn\\out\\secret.txt", "<none>"},  // a link out of the folder
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.path), c.content) << c.path;
  EXPECT_STREQ(ce::hostPath("/../x"), "");
  EXPECT_EQ(std::string(ce::hostPath("\\a\\b.wav")), root + "/a/b.wav");
}

TEST(Runtime, RandIsTheDevicesGeneratorInItsRange) {
  ce::srand(1);
  const int first[] = {41, 18467, 6334, 26500, 19169};
  for (int v : first) EXPECT_EQ(ce::rand(), v);
  ce::srand(12345);
  int a = ce::rand();
  ce::srand(12345);
  EXPECT_EQ(ce::rand(), a);
  for (int i = 0; i < 10000; ++i) {
    int r = ce::rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

TEST(SystemServices, ModuleFileNameAndConversion) {
  WCHAR path[100];
  DWORD n = GetModuleFileNameW(nullptr, path, 100);
  EXPECT_EQ(std::u16string(path), u"\\Program Files\\Zyrn\\zyrn.exe");
  EXPECT_EQ(n, 28u);
  WCHAR shortBuf[8];
  GetModuleFileNameW(nullptr, shortBuf, 8);
  EXPECT_EQ(std::u16string(shortBuf), u"\\Progra");

  char out[64];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab\u00e9\u4e2d", -1, out, 64, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(out), std::string("ab\xe9?"));
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
}

TEST_F(DeviceTest, OemStringNeedsRoomForItsTerminator) {
  WCHAR buf[100];
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, 200, buf, 0));
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETOEMINFO, 4, buf, 0));
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETOEMINFO + 1, 200, buf, 0));
}

TEST_F(DeviceTest, InputBeforeTheWindowIsHeldUntilItExists) {
  DeviceOptions o;
  o.runStartUp = false;
  start(o);
  device::postPenDown(12, 34);
  MSG m;
  EXPECT_EQ(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE), 0);
  startUp(nullptr, SW_SHOW);
  ASSERT_EQ(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE), 1);
  EXPECT_EQ(m.message, WM_LBUTTONDOWN);
  EXPECT_EQ(m.lParam, MAKELPARAM(12, 34));
}

TEST_F(DeviceTest, DisplayLibraryDrawsOnlyWhileOpen) {
  EXPECT_NE(GXBeginDraw(), nullptr);
  EXPECT_EQ(GXEndDraw(), 1);
  EXPECT_EQ(GXEndDraw(), 0);
  GXCloseDisplay();
  EXPECT_EQ(GXBeginDraw(), nullptr);
  GXKeyList k = GXGetDefaultKeys(GX_NORMALKEYS);
  EXPECT_EQ(k.vkUp, device::kKeyUp);
  EXPECT_EQ(k.vkRight, device::kKeyRight);
}

TEST_F(DeviceTest, SingleInstanceEndpointIsPrivate) {
  // The endpoint of the running copy lives in the instance folder, closed to other users.
  std::string dir = device::config().instanceDir;
  struct stat st {};
  ASSERT_EQ(stat((dir + "/ZYRN.window").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // A folder open to others turns single instance off rather than expose the endpoint.
  DeviceOptions o;
  o.runStartUp = false;
  start(o);
  std::string open = device::config().instanceDir;
  chmod(open.c_str(), 0755);
  testing::internal::CaptureStderr();
  startUp(nullptr, SW_SHOW);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "zyrn: instance folder '" + open +
                     "': open to other users (needs mode 0700); single instance is off\n");
  EXPECT_NE(stat((open + "/ZYRN.window").c_str(), &st), 0);
}

}  // namespace
