// The browser host's clock rule (the virtual counter paced to real time) and its minimum key hold,
// run against a fake real time.
#include "host/web/pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using webhost::KeyHold;
using webhost::PacedClock;

// Real time that moves only when the host sleeps, or when the test says the machine was slow.
struct FakeTime {
  double now = 1000;  // any origin
  std::vector<double> sleeps;
  PacedClock clock(int fps) {
    return PacedClock(
        fps, [this] { return now; },
        [this](double ms) {
          sleeps.push_back(ms);
          now += ms;
        });
  }
};

TEST(PacedClockTest, ReadsAddAMillisecondAndFramesEndAtTheLaterOfTheCounterAndAPeriod) {
  FakeTime t;
  PacedClock c = t.clock(30);
  EXPECT_EQ(c.read(), 0u);
  EXPECT_EQ(c.read(), 1u);
  c.frame();  // 0 + 33 > 2
  EXPECT_EQ(c.counter(), 33u);
  c.frame();  // 33 + 33
  EXPECT_EQ(c.counter(), 66u);
  c.frame();  // 66 + 34: the periods of 30 fps are 33, 33, 34
  EXPECT_EQ(c.counter(), 100u);
  for (int i = 0; i < 50; ++i) c.read();  // a wait on the counter past the next period
  EXPECT_EQ(c.counter(), 150u);
  c.frame();  // the later of 150 and 133
  EXPECT_EQ(c.counter(), 150u);
  c.frame();  // 150 + 33
  EXPECT_EQ(c.counter(), 183u);
}

TEST(PacedClockTest, FpsZeroFramesAddNothing) {
  FakeTime t;
  PacedClock c = t.clock(0);
  c.read();
  c.frame();
  c.frame();
  EXPECT_EQ(c.counter(), 1u);
}

// The counter is the same whatever real time does: a fast machine, a slow one, stalls.
TEST(PacedClockTest, TheCounterNeverDependsOnRealTime) {
  auto run = [](double slowness) {
    FakeTime t;
    PacedClock c = t.clock(30);
    std::vector<uint32_t> seen;
    for (int frame = 0; frame < 40; ++frame) {
      for (int r = 0; r < frame % 7 * 9; ++r) seen.push_back(c.read());
      t.now += slowness * (frame % 5);  // the game's own work
      c.frame();
      c.pace();
      seen.push_back(c.counter());
    }
    return seen;
  };
  EXPECT_EQ(run(0), run(3));
  EXPECT_EQ(run(0), run(250));
}

TEST(PacedClockTest, SleepsUntilRealTimeReachesTheFramesEnd) {
  FakeTime t;
  PacedClock c = t.clock(30);
  double start = t.now;
  c.frame();
  t.now += 10;  // drawing took 10 ms
  c.pace();
  ASSERT_EQ(t.sleeps.size(), 1u);
  EXPECT_DOUBLE_EQ(t.sleeps[0], 23);
  EXPECT_DOUBLE_EQ(t.now - start, 33);
}

TEST(PacedClockTest, ALateFrameStillYieldsOnce) {
  FakeTime t;
  PacedClock c = t.clock(30);
  c.frame();
  t.now += 80;  // past this frame's end and the next one's, within the limit
  c.pace();
  ASSERT_EQ(t.sleeps.size(), 1u);
  EXPECT_DOUBLE_EQ(t.sleeps[0], 0);
  // The next frame ends one period on, and real time is already past it: no sleep either.
  c.frame();
  c.pace();
  EXPECT_DOUBLE_EQ(t.sleeps[1], 0);
}

TEST(PacedClockTest, AStallLongerThanTheLimitRestartsThePacingFromNow) {
  FakeTime t;
  PacedClock c = t.clock(30);
  c.frame();
  t.now += 5000;  // the tab was slowed for five seconds
  c.pace();
  c.frame();  // one period on from the counter: a full period to wait
  c.pace();
  EXPECT_DOUBLE_EQ(t.sleeps.back(), 33);
  EXPECT_EQ(c.counter(), 66u);  // and the counter did not jump
}

TEST(PacedClockTest, ReadsSleepOnlyWhileTheCounterIsAheadOfRealTime) {
  FakeTime t;
  PacedClock c = t.clock(30);
  t.now += 20;  // real time ahead: reads do not sleep
  for (int i = 0; i < 20; ++i) c.read();
  EXPECT_TRUE(t.sleeps.empty());
  c.read();  // 21 ms counted, 20 passed
  ASSERT_EQ(t.sleeps.size(), 1u);
  EXPECT_DOUBLE_EQ(t.sleeps[0], 1);
  // A wait of 200 ms on the counter lasts 200 ms of real time.
  double start = t.now;
  uint32_t from = c.read();
  while (c.read() - from < 200) {
  }
  EXPECT_NEAR(t.now - start, 200, 1);
}

TEST(PacedClockTest, APauseLeavesTheCounterWhereItWas) {
  FakeTime t;
  PacedClock c = t.clock(30);
  c.frame();
  c.pace();
  t.now += 60000;  // paused for a minute
  c.skipRealTime(60000);
  c.frame();
  c.pace();
  EXPECT_EQ(c.counter(), 66u);
  EXPECT_DOUBLE_EQ(t.sleeps.back(), 33);  // paced as if no time had passed
}

// The key hold: events as "down 38" / "up 38", with the frames presented when each was given.
struct HoldStep {
  char what;  // 'd' key down, 'u' key up, 'f' a frame presented
  int code;
};
struct HoldCase {
  const char* name;
  std::vector<HoldStep> steps;
  std::vector<std::string> posted;  // "down C" / "up C", with "|" where each frame was presented
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class KeyHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(KeyHoldTest, PostsWhatTheDeviceMustSee) {
  std::vector<std::string> posted;
  KeyHold hold([&](bool down, int code) {
    posted.push_back((down ? "down " : "up ") + std::to_string(code));
  });
  uint64_t frames = 0;
  for (const HoldStep& s : GetParam().steps) {
    if (s.what == 'd') hold.down(s.code, frames);
    if (s.what == 'u') hold.up(s.code, frames);
    if (s.what == 'f') {
      posted.push_back("|");
      hold.framePresented(++frames);
    }
  }
  EXPECT_EQ(posted, GetParam().posted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyHoldTest,
    ::testing::Values(HoldCase{"TapBetweenTwoFramesIsHeldForOne",
                               {{'d', 38}, {'u', 38}, {'f', 0}, {'f', 0}},
                               {"down 38", "|", "up 38", "|"}},
                      HoldCase{"KeyHeldOverAFrameIsReleasedAtOnce",
                               {{'d', 38}, {'f', 0}, {'u', 38}, {'f', 0}},
                               {"down 38", "|", "up 38", "|"}},
                      HoldCase{"RepeatsDoNotProlongTheHold",
                               {{'d', 37}, {'f', 0}, {'d', 37}, {'u', 37}},
                               {"down 37", "|", "down 37", "up 37"}},
                      HoldCase{"TwoTapsOfOneFrameAreOneKeyHeldUntilItIsReleased",
                               {{'d', 39}, {'u', 39}, {'d', 39}, {'f', 0}, {'f', 0}, {'u', 39}},
                               {"down 39", "down 39", "|", "|", "up 39"}},
                      HoldCase{"EachKeyIsHeldOnItsOwn",
                               {{'d', 38}, {'f', 0}, {'d', 193}, {'u', 193}, {'u', 38}, {'f', 0}},
                               {"down 38", "|", "down 193", "up 38", "|", "up 193"}},
                      HoldCase{"AKeyUpWithNoKeyDownPassesAsItIs", {{'u', 40}}, {"up 40"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
