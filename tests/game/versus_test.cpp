// One player against the computer: the computer's steering as a pure function, and the mode
// played in-process with scripted keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/modes.h"
#include "game/steering.h"
#include "modes_driver.h"
#include "support/device_fixture.h"

namespace {

// ---- steering alone ----------------------------------------------------------------------------

struct Turn {
  int step, x, y, heading;
};
struct SteeringTrace {
  const char* name;
  int phase;
  int x, y, heading;        // the start
  std::vector<Turn> turns;  // every change of heading, with the position after that step
  int leavesAfter;          // the step after which the computer is outside; 0: never
  int leaveX, leaveY;
};

// Steps the computer as the mode does: step, steer, then test the arena's bounds.
void play(const SteeringTrace& t, int maxSteps, std::vector<Turn>* turns, int* leftAfter, int* x,
          int* y) {
  *x = t.x;
  *y = t.y;
  int heading = t.heading;
  *leftAfter = 0;
  for (int step = 1; step <= maxSteps; ++step) {
    stepCycle(heading, x, y);
    int steered = steerComputer(*x, *y, heading, t.phase);
    if (steered != heading) turns->push_back({step, *x, *y, steered});
    heading = steered;
    if (computerOutside(*x, *y)) {
      *leftAfter = step;
      return;
    }
  }
}

TEST(ComputerSteering, FollowsTheTracesOfEachPhase) {
  const SteeringTrace traces[] = {
      {"phase left",
       HeadingLeft,
       30,
       200,
       HeadingRight,
       {{91, 212, 200, HeadingDown}, {137, 212, 292, HeadingRight}},
       152,
       242,
       292},
      {"phase right",
       HeadingRight,
       30,
       200,
       HeadingRight,
       {{91, 212, 200, HeadingDown}, {137, 212, 292, HeadingRight}, {144, 226, 292, HeadingUp}},
       290,
       226,
       0},
  };
  for (const SteeringTrace& t : traces) {
    std::vector<Turn> turns;
    int left = 0, x = 0, y = 0;
    play(t, 1000, &turns, &left, &x, &y);
    ASSERT_EQ(turns.size(), t.turns.size()) << t.name;
    for (size_t i = 0; i < turns.size(); ++i) {
      EXPECT_EQ(turns[i].step, t.turns[i].step) << t.name << " turn " << i;
      EXPECT_EQ(turns[i].x, t.turns[i].x) << t.name << " turn " << i;
      EXPECT_EQ(turns[i].y, t.turns[i].y) << t.name << " turn " << i;
      EXPECT_EQ(turns[i].heading, t.turns[i].heading) << t.name << " turn " << i;
    }
    EXPECT_EQ(left, t.leavesAfter) << t.name;
    EXPECT_EQ(x, t.leaveX) << t.name;
    EXPECT_EQ(y, t.leaveY) << t.name;
  }
}

// With the phase at down, a computer at (212, 6) heading up turns down at y = 4 and up again at
// y = 6, for ever.
TEST(ComputerSteering, DownPhaseOscillatesWithoutEnd) {
  SteeringTrace t{"phase down", HeadingDown, 212, 6, HeadingUp, {}, 0, 0, 0};
  std::vector<Turn> turns;
  int left = 0, x = 0, y = 0;
  play(t, 10000, &turns, &left, &x, &y);
  EXPECT_EQ(left, 0);
  ASSERT_EQ(turns.size(), 10000u);
  for (size_t i = 0; i < turns.size(); ++i) {
    bool odd = i % 2 == 0;  // steps 1, 3, 5, ...: to (212, 4), turning down
    EXPECT_EQ(turns[i].x, 212);
    EXPECT_EQ(turns[i].y, odd ? 4 : 6) << "step " << turns[i].step;
    ASSERT_EQ(turns[i].heading, odd ? HeadingDown : HeadingUp) << "step " << turns[i].step;
  }
}

TEST(ComputerSteering, LastZoneThatHoldsDecidesAndNoZoneKeepsTheHeading) {
  struct Case {
    int x, y, heading, phase, expected;
  };
  const Case cases[] = {
      {100, 100, HeadingLeft, HeadingUp, HeadingLeft},    // no zone
      {100, 100, HeadingLeft, 0, HeadingLeft},            // no phase: nothing changes
      {211, 100, HeadingRight, HeadingUp, HeadingLeft},   // zone 1 only
      {221, 100, HeadingRight, HeadingUp, HeadingUp},     // zones 1 and 2
      {226, 100, HeadingRight, HeadingUp, HeadingRight},  // zones 1, 2 and 3
      {100, 9, HeadingLeft, HeadingDown, HeadingUp},      // zone 1 by the top
      {100, 4, HeadingLeft, HeadingDown, HeadingDown},    // zones 1 and 2
      {100, 3, HeadingLeft, HeadingDown, HeadingRight},   // all three
      {2, 100, HeadingUp, HeadingLeft, HeadingRight},
      {100, 296, HeadingDown, HeadingRight, HeadingUp},
      {210, 280, HeadingLeft, HeadingRight, HeadingLeft},  // the edges themselves are inside
  };
  for (const Case& c : cases)
    EXPECT_EQ(steerComputer(c.x, c.y, c.heading, c.phase), c.expected) << c.x << ", " << c.y;
  EXPECT_TRUE(computerOutside(242, 100));
  EXPECT_TRUE(computerOutside(-2, 100));
  EXPECT_TRUE(computerOutside(100, 312));
  EXPECT_TRUE(computerOutside(100, 0));
  EXPECT_FALSE(computerOutside(240, 310));
  EXPECT_FALSE(computerOutside(0, 1));
}

// ---- the mode, in-process ----------------------------------------------------------------------
//
// Frames counted from the mode's start: frames 1 and 2 show the opening picture, then every pass
// presents one frame, and every step of a phase that is drawn presents one. A key held from frame
// 2 on starts its phase in the first pass, whose first step is frame 3.

class VersusTest : public ModeTest {
 protected:
  void play() { playMode(runVersusComputer); }
};

TEST_F(VersusTest, TapWhileStandingEndsTheMatchWithNoText) {
  drive().tap(5);
  play();
  EXPECT_EQ(drive().end(), 5);
  for (int r = 2; r <= 5; ++r) EXPECT_TRUE(frame(r) == frame(1)) << r;
  expectEnd(nullptr, 0, 0, 17, 17, 65000);
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycleturn.wav"), 0);
  EXPECT_EQ(drive().count("FSOUND_Sample_Load -2 /Program Files/Zyrn/cycleturn.wav 41 0"), 3);
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycledead.wav"), 1);
}

// Left and up held together: every pass runs one step of each phase, each step ends its phase, so
// the player moves diagonally, nothing is drawn, and at (4, 4) the pass bounds (y < 5) crash it.
TEST_F(VersusTest, TwoKeysMoveDiagonallyWithoutDrawingUntilTheBounds) {
  drive().keyDown(2, device::kKeyLeft);
  drive().keyDown(2, device::kKeyUp);
  play();
  EXPECT_EQ(drive().end(), 5);
  for (int r = 2; r <= 5; ++r) EXPECT_TRUE(frame(r) == frame(1)) << r;
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycleturn.wav"), 6);
  expectEnd(nullptr, 0, 0, 11, 11, 65000);
}

// Right and down held for five passes (score 10, nothing drawn), then down let go: the right phase
// draws from (22, 20) with the score 11, and at x = 234 its probe finds, on the next row, its own
// first stamp (columns 27-30 of rows 27-32).
TEST_F(VersusTest, DiagonalScoreCountsAndTheDrawnPhaseGoesOnFromThere) {
  drive().keyDown(2, device::kKeyRight);
  drive().keyDown(2, device::kKeyDown);
  drive().keyUp(7, device::kKeyDown);
  play();
  for (int r = 2; r <= 7; ++r) EXPECT_TRUE(frame(r) == frame(1)) << r;
  // Sounds are counted by the frame they follow: the passes that present frames 3 to 7 begin
  // after frames 2 to 6, two turn sounds each; the right phase alone begins after frame 7.
  int turns[9] = {};
  for (auto& s : drive().sounds)
    if (s.frame < 9 && s.line == "sound FSOUND_PlaySound -1 cycleturn.wav") ++turns[s.frame];
  for (int r = 2; r <= 6; ++r) EXPECT_EQ(turns[r], 2) << r;
  EXPECT_EQ(turns[7], 1);
  EXPECT_EQ(turns[8], 0);
  EXPECT_FALSE(frame(8) == frame(7));
  EXPECT_TRUE(showsScore(frame(8), 11));
  EXPECT_TRUE(showsScore(frame(114), 117));
  EXPECT_EQ(drive().end(), 114);
  expectEnd(nullptr, 0, 0, 241, 27, 65000);
}

// Right for 95 drawn steps (the computer turns down at (212, 200)), down for 20 (it turns up),
// then left: in the left phase it turns down, then right at the bottom, and leaves the arena at
// (242, 292) after the 194th step: "GAGNER!" at the left phase's place, the burst in blue.
TEST_F(VersusTest, ComputerLeavingTheArenaIsAWin) {
  drive().keyDown(2, device::kKeyRight);
  drive().turn(97, device::kKeyDown, device::kKeyRight);
  drive().turn(117, device::kKeyLeft, device::kKeyDown);
  play();
  EXPECT_TRUE(showsScore(frame(97), 95));
  EXPECT_TRUE(showsScore(frame(194), 193));
  EXPECT_EQ(drive().end(), 194);
  expectEnd("GAGNER!", 70, 50, 249, 299, 31);
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycleturn.wav"), 3);
}

// The computer's trail is an obstacle like any other: the player turns down at x = 92 across the
// band it left along row 200 (rows 207-212); its down probe (10, 32) reaches row 208 from y = 176.
TEST_F(VersusTest, PlayerCrashesIntoTheComputersTrailThroughItsDownProbe) {
  drive().keyDown(2, device::kKeyRight);
  drive().turn(42, device::kKeyDown, device::kKeyRight);
  play();
  EXPECT_EQ(drive().end(), 125);
  expectEnd(nullptr, 0, 0, 99, 183, 65000);
}

// The up probe is (10, -1): driving up at x = 10 it meets the first band (columns 17-108 of rows
// 17-22) at y = 22, where a probe three columns in (training's) would still find the grid.
TEST_F(VersusTest, UpProbeLiesTenColumnsIn) {
  drive().keyDown(2, device::kKeyRight);
  drive().turn(47, device::kKeyDown, device::kKeyRight);  // at (100, 10)
  drive().turn(72, device::kKeyLeft, device::kKeyDown);   // at (102, 60)
  drive().turn(118, device::kKeyUp, device::kKeyLeft);    // at (12, 62)
  play();
  EXPECT_EQ(drive().end(), 138);
  expectEnd(nullptr, 0, 0, 17, 29, 65000);
}

// A tap during a phase is seen only at the next pass; when the phase ends in a crash first, the
// tap is still pending and closes the end screen before its first frame.
TEST_F(VersusTest, TapDuringAPhaseWaitsAndThenClosesTheEndScreenAtOnce) {
  drive().keyDown(2, device::kKeyRight);
  drive().keyDown(2, device::kKeyDown);
  drive().keyUp(7, device::kKeyDown);
  drive().tap(100);
  drive().setEndTap(0);
  play();
  EXPECT_EQ(drive().end(), 114);
  EXPECT_EQ(static_cast<int>(drive().screens.size()), 115) << "no end-screen frame";
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycledead.wav"), 1);
}

// Every match takes the same memory back: a scripted match played many times in a row.
TEST_F(VersusTest, MatchesPlayedManyTimesGrowNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocator counts nothing under AddressSanitizer";
#endif
  ModeDriver quiet(nullptr, false);
  quiet.keyDown(2, device::kKeyRight);
  quiet.turn(10, device::kKeyDown, device::kKeyRight);
  quiet.keyUp(10, device::kKeyDown);
  quiet.tap(12);
  expectMatchesGrowNoMemory(quiet, runVersusComputer);
}

}  // namespace
