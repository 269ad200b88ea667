// The desktop's clock counts by the same rule as the headless one: whatever it sleeps, the values
// the game reads and the frames' ends are the virtual counter's.
#include "host/sdl/real_clock.h"

#include <gtest/gtest.h>

#include "host/headless/virtual_clock.h"

namespace {

TEST(RealClock, CountsByTheHeadlessRuleAndPumpsDuringAWait) {
  int pumps = 0;
  sdlhost::RealClock desk(60, [&] { ++pumps; });
  headless::VirtualClock head(0, 60);
  // Reads before each frame: within a period, past one, a wait of 40 ms, none.
  for (int reads : {2, 20, 40, 0, 17}) {
    for (int i = 0; i < reads; ++i) EXPECT_EQ(desk.read(), head.read());
    desk.frame();
    desk.pace();
    head.frame();
    EXPECT_EQ(desk.peek(), head.peek()) << reads << " reads";
  }
  // About 120 ms of counter went by in sleeps of at most 10 ms, each pumping when 10 ms passed.
  EXPECT_GE(pumps, 1);
}

}  // namespace
