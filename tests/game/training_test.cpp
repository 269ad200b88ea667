// Training played in-process with scripted keys.
//
// Frames counted from the mode's start: frames 1 and 2 show the start picture, then every pass
// of the outer loop presents one frame and every drawn step of a run presents one. A key held
// from frame 2 on starts its run in the first pass: step k is frame 2 + k.
#include <gtest/gtest.h>

#include "game/modes.h"
#include "modes_driver.h"
#include "support/device_fixture.h"

namespace {

class TrainingTest : public ModeTest {
 protected:
  void play() { playMode(runTraining); }
};

// Right from (10, 10): drawn at x = 12 to 224 (frames 3 to 109); from x = 224 the right probe
// (34, 6) lies on the next row, column 18 of row 17, which the first stamp (columns 17-20 of rows
// 17-22, made at x = 12) has filled.
TEST_F(TrainingTest, RightRunFromTheStartCrashesOnItsOwnWrappedTrail) {
  drive().keyDown(2, device::kKeyRight);
  play();
  EXPECT_EQ(drive().end(), 109);
  EXPECT_TRUE(showsScore(frame(109), 107));
  expectEnd(nullptr, 0, 0, 231, 17, 65000);
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycleturn.wav"), 1);
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycledead.wav"), 1);
  // The sounds in their order: the match's start, the pass's load, the turn, the crash.
  std::vector<std::string> lines;
  for (auto& s : drive().sounds) lines.push_back(s.line);
  std::vector<std::string> expected = {
      "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0",
      "sound FSOUND_PlaySound -1 cycle.wav",
      "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycleturn.wav 41 0",
      "sound FSOUND_PlaySound -1 cycleturn.wav",
      "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0",
      "sound FSOUND_PlaySound -1 cycledead.wav",
  };
  EXPECT_EQ(lines, expected);
}

// Until a key is held the cycle stands at (10, 10) and every pass presents the start picture;
// a tap ends the game where it stands, and the explosion is at (17, 17). Every pass loads the
// turn sample, and none plays it.
TEST_F(TrainingTest, TapWhileStandingExplodesAtTheStart) {
  drive().tap(5);
  play();
  EXPECT_EQ(drive().end(), 5);
  for (int r = 2; r <= 5; ++r) EXPECT_TRUE(frame(r) == frame(1)) << r;
  expectEnd(nullptr, 0, 0, 17, 17, 65000);
  EXPECT_EQ(drive().count("FSOUND_Sample_Load -2 /Program Files/Zyrn/cycleturn.wav 41 0"), 3);
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycleturn.wav"), 0);
}

// The tap that chose the mode is taken by the intro: it does not end the training.
TEST_F(TrainingTest, TapBeforeTheModeIsTakenByTheIntro) {
  device::postPenDown(100, 50);
  device::postPenUp();
  drive().tap(8);
  play();
  EXPECT_EQ(drive().end(), 8);
}

// A run that ends at a turn has moved and counted its last step without drawing it: right for
// ten drawn steps (score 10), then down, whose first drawn step shows 12. The down run then goes
// on to y = 310 (its probe below the map reads as free) and ends at y = 312; the pass presents
// its frame, and the next pass ends the game.
TEST_F(TrainingTest, ScoreCountsTheStepThatEndsARunAndTheDownRunEndsAtItsBound) {
  drive().keyDown(2, device::kKeyRight);
  drive().turn(12, device::kKeyDown, device::kKeyRight);
  play();
  EXPECT_TRUE(showsScore(frame(12), 10));
  EXPECT_TRUE(showsScore(frame(13), 12));
  EXPECT_FALSE(showsScore(frame(13), 11));
  // y = 12 at frame 13, y = 310 at frame 162: 150 drawn steps down, one more undrawn.
  EXPECT_TRUE(showsScore(frame(162), 161));
  EXPECT_EQ(drive().end(), 163);
  EXPECT_TRUE(frame(163) == frame(162));
  expectEnd(nullptr, 0, 0, 39, 319, 65000);
}

// Right, down, left, up, right, down: the last down run meets the left run's band (rows 159-164)
// with its probe (3, 34) from (62, 126). A downward crash first shows one step of a burst for
// 150 ms (crashFlash), then the end explosion starts at the same point.
TEST_F(TrainingTest, DownwardCrashFlashesBeforeTheExplosion) {
  drive().keyDown(2, device::kKeyRight);
  drive().turn(47, device::kKeyDown, device::kKeyRight);   // at (100, 10)
  drive().turn(117, device::kKeyLeft, device::kKeyDown);   // at (102, 150)
  drive().turn(147, device::kKeyUp, device::kKeyLeft);     // at (44, 152)
  drive().turn(182, device::kKeyRight, device::kKeyUp);    // at (42, 82)
  drive().turn(192, device::kKeyDown, device::kKeyRight);  // at (60, 80)
  play();
  EXPECT_EQ(drive().end(), 216);
  Screen flash = expectedEndFrame(frame(215), nullptr, 0, 0, 69, 133, 65000);
  EXPECT_TRUE(frame(216) == flash) << "differs at " << firstDifferences(frame(216), flash);
  EXPECT_GE(tickOf(216) - tickOf(215), 150u);
  expectEnd(nullptr, 0, 0, 69, 133, 65000);
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycleturn.wav"), 6);
}

// A tap pending when the downward crash comes is taken by the flash, which then shows nothing:
// the explosion goes on until a further tap.
TEST_F(TrainingTest, TapPendingAtADownwardCrashIsTakenByTheFlash) {
  drive().keyDown(2, device::kKeyRight);
  drive().turn(47, device::kKeyDown, device::kKeyRight);
  drive().turn(117, device::kKeyLeft, device::kKeyDown);
  drive().turn(147, device::kKeyUp, device::kKeyLeft);
  drive().turn(182, device::kKeyRight, device::kKeyUp);
  drive().turn(192, device::kKeyDown, device::kKeyRight);
  drive().tap(210);  // during the down run: a run does not look at taps
  play();
  EXPECT_EQ(drive().end(), 215) << "no flash frame";
  expectEnd(nullptr, 0, 0, 69, 133, 65000);
}

// Turning straight back does not crash: every probe of training lies beside the trail the cycle
// has just laid. Twenty steps one way from (10, 10), then back until the run's own bound ends the
// game where the cycle stands: x = -2 going left, y = 4 going up.
TEST_F(TrainingTest, ACycleTurningBackLeftRunsOverItsOwnTrail) {
  drive().keyDown(2, device::kKeyRight);
  drive().turn(22, device::kKeyLeft, device::kKeyRight);
  play();
  expectEnd(nullptr, 0, 0, 5, 17, 65000);
}

TEST_F(TrainingTest, ACycleTurningBackUpRunsOverItsOwnTrail) {
  drive().keyDown(2, device::kKeyDown);
  drive().turn(22, device::kKeyUp, device::kKeyDown);
  play();
  expectEnd(nullptr, 0, 0, 17, 11, 65000);
}

TEST_F(TrainingTest, MatchesPlayedManyTimesGrowNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocator counts nothing under AddressSanitizer";
#endif
  ModeDriver quiet(nullptr, false);
  quiet.keyDown(2, device::kKeyRight);
  quiet.turn(8, device::kKeyDown, device::kKeyRight);
  quiet.keyUp(10, device::kKeyDown);
  quiet.tap(12);
  expectMatchesGrowNoMemory(quiet, runTraining);
}

}  // namespace
