#include "support/device_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "gfx/backbuffer.h"
#include "shell/shell.h"

namespace {
std::vector<std::string>& tempDirs() {
  static std::vector<std::string> dirs;
  static struct Cleaner {
    ~Cleaner() {
      std::error_code ec;
      for (auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
  } cleaner;
  return dirs;
}
}  // namespace

std::string fixturesDir() { return std::string(ZYRN_SOURCE_DIR) + "/tests/fixtures"; }

std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zyrn-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (!made) return {};
  tempDirs().push_back(made);
  return made;
}

void DeviceTest::start(const DeviceOptions& options) {
  TearDown();
  device::Config config;
  config.profile = options.profile;
  config.storageRoot = options.root;
  config.instanceDir = makeTempDir();
  config.oemInfo = options.oemInfo;
  device::boot(config);

  automation::Options ho;
  ho.fps = options.fps;
  ho.frames = options.maxFrames;
  if (!options.script.empty()) {
    std::string error;
    bool ok = automation::parseScript(options.script, &ho.script, &error);
    EXPECT_TRUE(ok) << error;
  }
  automation::SessionHooks hooks;
  hooks.onFrameLimit = [] { throw FrameLimitReached{device::framesPresented()}; };
  host_ = std::make_unique<headless::HeadlessHost>(ho, std::move(hooks));
  auto failure = host_->install();
  EXPECT_FALSE(failure) << failure->message;
  device::setExitHook([](int code) { throw ProcessExit{code}; });
  started_ = true;
  if (options.runStartUp) {
    bool up = startUp(nullptr, SW_SHOW);
    EXPECT_TRUE(up);
  }
}

void DeviceTest::TearDown() {
  if (!started_) return;
  // What start-up made is released the way shutdown does, without ending the process.
  if (backBuffer) releaseAll();
  device::setExitHook(nullptr);
  device::setHost(nullptr);
  device::setClock(nullptr);
  host_.reset();
  started_ = false;
}

std::vector<std::string> DeviceTest::soundCalls() const {
  std::vector<std::string> out;
  if (!host_) return out;
  for (auto& l : host_->traceLines())
    if (l.rfind("sound ", 0) == 0) out.push_back(l);
  return out;
}

uint64_t DeviceTest::frames() const { return device::framesPresented(); }

std::vector<uint16_t> DeviceTest::screen() const {
  std::vector<uint16_t> s(240 * 320);
  device::decodeScreen(s.data());
  return s;
}

void expectWindowMovedUp() {
  device::WindowInfo w = device::mainWindowInfo();
  EXPECT_EQ(w.left, 0);
  EXPECT_EQ(w.top, -26);
  EXPECT_EQ(w.right - w.left, 240);
  EXPECT_EQ(w.bottom - w.top, 346);
}
