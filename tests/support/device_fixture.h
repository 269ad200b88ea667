// A booted emulated handheld for in-process tests: headless host, virtual clock, the generated
// pictures and sounds as its storage, and start-up run up to the hand-over to the menu.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/headless/headless_host.h"
#include "platform/device.h"

// Thrown by the test host when the frame limit is reached: a blocking game loop ends there.
struct FrameLimitReached {
  uint64_t frame;
};
// Thrown by ce::exit inside tests.
struct ProcessExit {
  int code;
};

struct DeviceOptions {
  std::string script;           // the --script format
  uint64_t maxFrames = 200000;  // then FrameLimitReached is thrown
  device::Profile profile = device::Profile::Portrait16;
  std::string root = ZYRN_TEST_DEVICE_ROOT;  // the device's storage folder
  // 60, not the program's 30: the in-process tests were written against a 60 Hz virtual clock
  // (a frame of 16 or 17 ms), and the intro's ticker test counts on it; the whole-program tests
  // run the binary at its own default.
  int fps = 60;
  bool runStartUp = true;  // run start-up (all but the menu)
  std::u16string oemInfo;  // empty: the profile's own
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { start(DeviceOptions{}); }
  void TearDown() override;
  // Boots (again) with these options.
  void start(const DeviceOptions& options);
  headless::HeadlessHost& host() { return *host_; }
  // The trace lines that start with "sound ".
  std::vector<std::string> soundCalls() const;
  uint64_t frames() const;
  // The displayed picture now, 240x320 RGB565.
  std::vector<uint16_t> screen() const;

 private:
  std::unique_ptr<headless::HeadlessHost> host_;
  bool started_ = false;
};

// The main window as a setting change leaves it: moved up over the taskbar's 26 rows, 240 wide
// and 346 high (a test's expectations, each a failure of it when not so).
void expectWindowMovedUp();

// The folder of the test fixtures in the source tree (tests/fixtures).
std::string fixturesDir();
// A fresh empty temporary folder, removed at exit.
std::string makeTempDir();
