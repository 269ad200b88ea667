// The two fatal-error screens: the box, the two centred lines, the wait for a fresh tap and the
// shutdown that follows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "gfx/fatal.h"
#include "gfx/font.h"
#include "gfx_support.h"
#include "platform/device.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

// The ink of a text drawn alone on black, for comparison with what the screen shows.
std::vector<Rgb565> textAlone(const char* text, int y) {
  Canvas c(0);
  ScopedDrawTarget target(c.data());
  drawTextCentred(text, y, 0xFFFF);
  return c.pixels();
}

class FatalScreen : public DeviceTest {
 protected:
  void startWithTapAt(uint64_t frame) {
    DeviceOptions o;
    o.script = std::to_string(frame) + " tap 120 200\n";
    o.maxFrames = 100;
    start(o);
  }
  // Runs a screen to its end and checks what it showed.
  void runAndCheck(void (*screenFn)(const char*), const char* heading, const char* detail) {
    // The font goes with the shutdown: the expected lines are drawn first.
    const std::vector<Rgb565> a = textAlone(heading, 110), b = textAlone(detail, 130);
    // A tap already pending when the screen comes up does not end it.
    device::postPenDown(10, 10);
    device::postPenUp();
    pumpFrame(false);
    const uint64_t before = frames();
    int code = -1;
    try {
      screenFn(detail);
    } catch (const ProcessExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_GE(frames(), 10u) << "ended before the scripted tap";
    EXPECT_GT(frames(), before);

    const std::vector<uint16_t> shown = screen();
    auto at = [&](int x, int y) { return shown[y * 240 + x]; };
    // White border on the corners (5, 100) and (235, 150), black inside.
    for (int x = 5; x <= 235; ++x) {
      EXPECT_EQ(at(x, 100), 0xFFFF) << x;
      EXPECT_EQ(at(x, 150), 0xFFFF) << x;
    }
    for (int y = 100; y <= 150; ++y) {
      EXPECT_EQ(at(5, y), 0xFFFF) << y;
      EXPECT_EQ(at(235, y), 0xFFFF) << y;
    }
    // Inside the box, exactly the ink of the two centred lines, in white on black.
    for (int y = 101; y < 150; ++y)
      for (int x = 6; x < 235; ++x) {
        const bool ink = a[y * 240 + x] == 0xFFFF || b[y * 240 + x] == 0xFFFF;
        ASSERT_EQ(at(x, y), ink ? 0xFFFF : 0x0000) << x << "," << y;
      }
  }
};

TEST_F(FatalScreen, TgaFailedWaitsForAFreshTapThenShutsDown) {
  startWithTapAt(10);
  runAndCheck(tgaFailedScreen, "tga failed to load:", "kivleft.tga");
}

TEST_F(FatalScreen, FatalErrorHasItsOwnHeading) {
  startWithTapAt(12);
  runAndCheck(fatalErrorScreen, "fatal error:", "out of memory for the trail map!");
}

}  // namespace
