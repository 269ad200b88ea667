// The clock of the desktop and the browser (the virtual counter paced to real time), run against a
// fake real time: the counter is the headless one whatever the sleeps, the sleeps are what pacing
// asks for.
#include "host/common/paced_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/headless/virtual_clock.h"

namespace {

using automation::PacedClock;

// Real time that moves only when the host sleeps, or when the test says the machine was slow.
struct FakeTime {
  double now = 1000;  // any origin
  std::vector<double> sleeps;
  int pumps = 0;
  PacedClock clock(int fps) {
    return PacedClock(fps,
                      {[this] { return now; },
                       [this](double ms) {
                         sleeps.push_back(ms);
                         now += ms;
                       }},
                      [this] { ++pumps; });
  }
  double slept() const {
    double sum = 0;
    for (double s : sleeps) sum += s;
    return sum;
  }
};

TEST(PacedClockTest, CountsByTheHeadlessRuleWhateverRealTimeDoes) {
  for (double slowness : {0.0, 3.0, 250.0}) {
    FakeTime t;
    PacedClock paced = t.clock(30);
    headless::VirtualClock head(0, 30);
    for (int frame = 0; frame < 40; ++frame) {
      for (int r = 0; r < frame % 7 * 9; ++r) ASSERT_EQ(paced.read(), head.read());
      t.now += slowness * (frame % 5);  // the game's own work
      paced.frame();
      head.frame();
      paced.pace();
      ASSERT_EQ(paced.peek(), head.peek()) << "frame " << frame << ", slowness " << slowness;
    }
  }
}

TEST(PacedClockTest, AFrameSleepsUntilItsEndIsDue) {
  FakeTime t;
  PacedClock c = t.clock(30);
  double start = t.now;
  c.frame();
  t.now += 10;  // drawing took 10 ms
  EXPECT_TRUE(c.pace());
  EXPECT_DOUBLE_EQ(t.now - start, 33);
  EXPECT_DOUBLE_EQ(t.sleeps.back(), 3);  // in steps of at most 10 ms, pumping between
  EXPECT_GE(t.pumps, 1);
}

TEST(PacedClockTest, ALateFrameDoesNotSleep) {
  FakeTime t;
  PacedClock c = t.clock(30);
  c.frame();
  t.now += 80;  // past this frame's end and the next one's, within the limit
  EXPECT_FALSE(c.pace());
  c.frame();  // ends at 66, real time is at 80: late still
  EXPECT_FALSE(c.pace());
  c.frame();  // ends at 100: 20 ms to wait, the lag is made up
  EXPECT_TRUE(c.pace());
  EXPECT_DOUBLE_EQ(t.now - 1000, 100);
}

TEST(PacedClockTest, AStallLongerThanTheLimitRestartsThePacingFromNow) {
  FakeTime t;
  PacedClock c = t.clock(30);
  c.frame();
  t.now += 5000;  // the tab was slowed for five seconds
  EXPECT_FALSE(c.pace());
  double from = t.now;
  c.frame();  // one period on from the counter: a full period to wait
  EXPECT_TRUE(c.pace());
  EXPECT_DOUBLE_EQ(t.now - from, 33);
  EXPECT_EQ(c.peek(), 66u);  // and the counter did not jump
}

TEST(PacedClockTest, ReadsSleepOnlyWhenFurtherAheadThanTheSlack) {
  FakeTime t;
  PacedClock c = t.clock(30);
  t.now += 20;  // real time ahead: reads do not sleep
  for (int i = 0; i < 22; ++i) c.read();
  EXPECT_TRUE(t.sleeps.empty());
  c.read();  // the value read, 22, is due 2 ms from now: within the slack
  EXPECT_TRUE(t.sleeps.empty());
  c.read();  // 23 is 3 ms ahead
  EXPECT_DOUBLE_EQ(t.slept(), 3);
  // A wait of 200 ms on the counter lasts 200 ms of real time.
  double start = t.now;
  uint32_t from = c.read();
  while (c.read() - from < 200) {
  }
  EXPECT_NEAR(t.now - start, 200, PacedClock::kAheadMs + 1);
}

TEST(PacedClockTest, AfterAPauseTheCounterGoesOnFromWhereItWas) {
  FakeTime t;
  PacedClock c = t.clock(30);
  c.frame();
  c.pace();
  t.now += 60000;  // paused for a minute
  c.reanchor();
  double from = t.now;
  c.frame();
  EXPECT_TRUE(c.pace());
  EXPECT_EQ(c.peek(), 66u);
  EXPECT_DOUBLE_EQ(t.now - from, 33);  // paced as if no time had passed
}

// The host answers its window (the pump) at least every kPumpEveryMs of real time through the
// game's long waits: a frame at 1 a second, a wait of a second spun on the counter, and the same
// spin on a slow machine where each read costs a third of a millisecond and nothing sleeps. The
// pump tells the clock it ran, as the desktop's does.
TEST(PacedClockTest, TheHostIsAnsweredEveryTenMillisecondsThroughALongWait) {
  struct Case {
    const char* what;
    int fps;
    double readCost;  // real time each read takes; < 0: a frame's wait, no reads
  };
  const Case cases[] = {{"a frame at 1 a second", 1, -1},
                        {"a second spun on the counter", 30, 0},
                        {"a second spun on a slow machine", 30, 1.0 / 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double now = 1000;
    std::vector<double> answers;
    PacedClock* clock = nullptr;
    PacedClock paced(c.fps, {[&] { return now; }, [&](double ms) { now += ms; }}, [&] {
      answers.push_back(now);
      clock->pumped();
    });
    clock = &paced;
    const double start = now;
    if (c.readCost < 0) {
      paced.frame();
      EXPECT_TRUE(paced.pace());
    } else {
      const uint32_t from = paced.read();
      for (int i = 0; i < 100000 && paced.read() - from < 1000; ++i) now += c.readCost;
    }
    const double end = now;
    ASSERT_GE(end - start, 999);
    ASSERT_FALSE(answers.empty());
    double worst = answers.front() - start;
    for (size_t i = 1; i < answers.size(); ++i)
      worst = std::max(worst, answers[i] - answers[i - 1]);
    worst = std::max(worst, end - answers.back());
    // At most one read's or one sleep step's lateness over the period.
    EXPECT_LE(worst, PacedClock::kPumpEveryMs + 1) << answers.size() << " answers";
    EXPECT_GE(answers.size(), static_cast<size_t>((end - start) / PacedClock::kPumpEveryMs) - 1);
  }
}

TEST(PacedClockTest, UnpacedFramesNeverSleep) {
  FakeTime t;
  PacedClock c = t.clock(0);
  for (int i = 0; i < 10; ++i) {
    c.frame();
    EXPECT_FALSE(c.pace());
  }
  EXPECT_EQ(c.peek(), 0u);
}

}  // namespace

// Catching up with a network session's frames: a second's timed wait in every frame (the intro's,
// say) and the frames themselves go by without any sleep, the counter still the headless one and
// the host still answered as real time passes; once it ends, the next frame is paced from now.
TEST(PacedClockTest, WhileCatchingUpNothingWaitsForRealTime) {
  FakeTime t;
  PacedClock paced = t.clock(30);
  headless::VirtualClock head(0, 30);
  paced.unpaced(true);
  for (int frame = 0; frame < 20; ++frame) {
    auto read = [&] {
      head.read();
      return paced.read();
    };
    const uint32_t from = read();
    for (int i = 0; i < 5000 && read() - from < 1000; ++i) t.now += 0.01;  // the game's own work
    paced.frame();
    head.frame();
    EXPECT_FALSE(paced.pace());
    ASSERT_EQ(paced.peek(), head.peek()) << "frame " << frame;
  }
  EXPECT_TRUE(t.sleeps.empty()) << t.slept() << " ms slept";
  EXPECT_GE(t.pumps, 15) << "answered every 10 ms of the catch-up's real time";
  paced.unpaced(false);
  const double before = t.now;
  paced.frame();
  EXPECT_TRUE(paced.pace());
  EXPECT_NEAR(t.now - before, 33, 1) << "paced again from where real time is";
}
