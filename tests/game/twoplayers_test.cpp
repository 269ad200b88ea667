// Two players played in-process with scripted keys and buttons.
//
// Frames counted from the mode's start: frames 1 to 4 are the instruction screen, then every pass
// presents one frame first, and every step of a phase presents one. The yellow player holding a
// direction from frame 4 on: the first pass (frame 5) only plays the turn sound for that press,
// the second (frame 6) starts the phase, whose step k is frame 6 + k.
#include <gtest/gtest.h>

#include "game/modes.h"
#include "modes_driver.h"
#include "shell/input.h"
#include "support/device_fixture.h"

namespace {

class TwoPlayersTest : public ModeTest {
 protected:
  void play() { playMode(runTwoPlayers); }
};

TEST_F(TwoPlayersTest, InstructionScreenShowsItsLinesInTurnAndPaces) {
  drive().tap(4);  // before any pass: "Joueur bleu GAGNE!" at once
  play();
  Screen s = frame(1);
  EXPECT_FALSE(frame(1) == frame(0)) << "the cycles are drawn on the grid";
  drawTextInto("--------------", 10, 100, 31, s.data(), kScreenW);
  EXPECT_TRUE(frame(2) == s) << firstDifferences(frame(2), s);
  drawTextInto("Mode 2 joueurs ", 10, 110, 31, s.data(), kScreenW);
  EXPECT_TRUE(frame(3) == s) << firstDifferences(frame(3), s);
  drawTextInto("--------------", 10, 120, 31, s.data(), kScreenW);
  drawTextInto(" Joueur bleu direction", 10, 150, 31, s.data(), kScreenW);
  drawTextInto(" avec boutons du PocketPC", 10, 170, 31, s.data(), kScreenW);
  EXPECT_TRUE(frame(4) == s) << firstDifferences(frame(4), s);
  EXPECT_GE(tickOf(2) - tickOf(1), 100u);
  EXPECT_GE(tickOf(3) - tickOf(2), 100u);
  EXPECT_GE(tickOf(4) - tickOf(3), 100u);
  // The tap is taken before the first pass: the end screen follows the instruction screen.
  EXPECT_EQ(drive().end(), 4);
  EXPECT_GE(tickOf(5) - tickOf(4), 800u);
  expectEnd("Joueur bleu GAGNE!", 40, 40, 17, 17, 65000);
  EXPECT_EQ(drive().count("FSOUND_Sample_Load -2 /Program Files/Zyrn/cycleturn.wav 41 0"), 1);
}

// The yellow player holds right: the blue cycle moves right with it. The blue player's left
// button, pressed at x = 12, ends that phase; the next pass takes it and the blue cycle is drawn
// at x = 10, 8, 6, 4 and 2, then crashes at the start of the next step (x < 4).
TEST_F(TwoPlayersTest, BlueCycleCrashesAtTheLeftBound) {
  drive().keyDown(4, device::kKeyRight);
  drive().keyDown(7, device::kButton3);
  play();
  EXPECT_TRUE(frame(8) == frame(7)) << "the pass that takes the button draws nothing";
  EXPECT_EQ(drive().end(), 13);
  expectEnd("Joueur jaune GAGNE!", 40, 40, 9, 207, 31);
  // Turn sounds: the first press of right, the end of its phase, and nothing more before the
  // crash (the crash ends the blue phase without one).
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycleturn.wav"), 2);
}

// The yellow cycle drives right to x = 16, then up: it is drawn at y = 8, 6 and 4 and crashes
// in the following step (y < 5).
TEST_F(TwoPlayersTest, YellowCycleCrashesAtTheTopBound) {
  drive().keyDown(4, device::kKeyRight);
  drive().turn(9, device::kKeyUp, device::kKeyRight);
  play();
  EXPECT_EQ(drive().end(), 12);
  expectEnd("Joueur bleu GAGNE!", 40, 40, 23, 11, 65000);
}

// A blue button pressed while no phase runs is used up by its test: its phase finds that very
// press waiting, plays the turn sound and ends; both cycles stand still.
TEST_F(TwoPlayersTest, BlueButtonWhileStandingOnlyPlaysTheTurnSound) {
  drive().keyDown(6, device::kButton4);
  drive().tap(10);
  play();
  for (int r = 5; r <= 10; ++r) EXPECT_TRUE(frame(r) == frame(4)) << r;
  EXPECT_EQ(drive().count("FSOUND_PlaySound -1 cycleturn.wav"), 1);
  EXPECT_EQ(drive().end(), 10);
  expectEnd("Joueur bleu GAGNE!", 40, 40, 17, 17, 65000);
}

// A key-down of any key ends the running phase; with no command afterwards both cycles stand
// still, until a tap ends the match. The bindings written at the start stay after it.
TEST_F(TwoPlayersTest, AnyKeyEndsAPhaseAndTheBindingsStay) {
  drive().keyDown(4, device::kKeyRight);
  drive().keyUp(20, device::kKeyRight);
  drive().keyDown(20, 0x41);  // a key no slot knows
  drive().tap(30);
  play();
  EXPECT_FALSE(frame(20) == frame(19));
  for (int r = 21; r <= 30; ++r) EXPECT_TRUE(frame(r) == frame(20)) << r;
  EXPECT_EQ(drive().end(), 30);
  // The yellow cycle was drawn at x = 10 + 2 * 14 at frame 20.
  expectEnd("Joueur bleu GAGNE!", 40, 40, 45, 17, 65000);
  EXPECT_EQ(getKeyA(), 193);
  EXPECT_EQ(getKeyB(), 194);
  EXPECT_EQ(getKeyC(), 195);
  EXPECT_EQ(getKeyStart(), 196);
  EXPECT_EQ(getKeyExtra(), 134);
}

// Both cycles drive right side by side; from x = 224 each right probe lies on the next row, on
// the cycle's own first stamp (yellow: columns 17-20 of rows 17-22; blue: columns 18-20 of rows
// 207-212). Both crash in the same step, and the yellow crash, tested first, decides.
TEST_F(TwoPlayersTest, BothCrashingInOneStepIsTheYellowCrash) {
  drive().keyDown(4, device::kKeyRight);
  play();
  // Drawn at x = 12 to 224: frames 7 to 113.
  EXPECT_EQ(drive().end(), 113);
  expectEnd("Joueur bleu GAGNE!", 40, 40, 231, 17, 65000);
}

TEST_F(TwoPlayersTest, MatchesPlayedManyTimesGrowNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocator counts nothing under AddressSanitizer";
#endif
  ModeDriver quiet(nullptr, false);
  quiet.keyDown(4, device::kKeyRight);
  quiet.keyDown(10, device::kButton2);
  quiet.tap(14);
  expectMatchesGrowNoMemory(quiet, runTwoPlayers);
}

}  // namespace
