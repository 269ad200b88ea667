// The three modes through the real binary, headless: from the menu's tap on the mode's item, a
// scripted match, the end screen's tap, back to the menu, and EXIT. Frame CRCs are compared with
// tests/references/modes_<mode>.txt and the trace's sound calls are checked.
//
// Script frames are counted from the first presented frame, and where a match starts depends on
// the title, the menu and the intro before it. So each test first runs the program up to the
// mode's start (the load of cycle.wav that follows the intro) and writes the match's input
// relative to that frame; a second run finds where the match ends, and the third adds the end
// screen's tap and EXIT. The references hold frames counted from the mode's start.
//
// The references change only on purpose: after a deliberate change of the pictures or of the
// drawing, run this test with ZYRN_REFRESH_REFERENCES=1 in the environment; it rewrites the files
// from the run and passes. Review the diff before committing it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/device_fixture.h"
#include "support/matches.h"
#include "support/program.h"
#include "support/references.h"

namespace {

using Run = ProgramRun;

Run runZyrn(const std::string& script, long frames) {
  return runHeadless(script, {"--frames", std::to_string(frames)});
}

const std::string kTurnLoad = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycleturn.wav 41 0";
const std::string kTurnPlay = "sound FSOUND_PlaySound -1 cycleturn.wav";

struct ModeCase {
  MenuMatch match;          // the references' file: modes_<name>.txt
  int turnSounds;           // turn sounds played in the match
  bool turnLoadedOnce;      // the two-player mode loads the turn sample once
  std::vector<int> frames;  // frames from the mode's start kept as references
};

std::string script(const ModeCase& c, long start, long endTap, long exitTap) {
  std::string s = "110 tap " + std::string(c.match.item) + "\n";
  if (start > 0)
    for (auto& [r, e] : c.match.input) s += std::to_string(start + r) + " " + e + "\n";
  if (endTap > 0) s += std::to_string(endTap) + " tap 120 160\n";    // no menu item there
  if (exitTap > 0) s += std::to_string(exitTap) + " tap 100 100\n";  // EXIT
  return s;
}

std::string referencePath(const ModeCase& c) {
  return std::string(ZYRN_SOURCE_DIR) + "/tests/references/modes_" + c.match.name + ".txt";
}

void playThroughTheBinary(const ModeCase& c) {
  // 1. Where the match starts: the mode's cycle.wav is the second (the menu loads it first).
  Run first = runZyrn(script(c, 0, 0, 0), 700);
  long start = frameBefore(first.trace, kCycleLoad, 2);
  ASSERT_GT(start, 110) << "the mode never started";

  // 2. Where it ends: the crash sound's load follows the match's last frame.
  Run second = runZyrn(script(c, start, 0, 0), start + 600);
  long end = frameBefore(second.trace, kDeadLoad, 1);
  ASSERT_GT(end, start) << "the match never ended";

  // 3. The whole trip: the end screen for 20 frames, its tap, the menu again, then EXIT.
  long endTap = end + 20, exitTap = endTap + 40;
  Run run = runZyrn(script(c, start, endTap, exitTap), exitTap + 200);
  ASSERT_EQ(run.status, 0);
  ASSERT_FALSE(run.trace.empty());
  EXPECT_EQ(run.trace.back(), "exit 0");
  EXPECT_EQ(run.crcs.rbegin()->first, exitTap) << "EXIT ends the program before its next frame";
  EXPECT_EQ(frameBefore(run.trace, kCycleLoad, 2), start);
  EXPECT_EQ(frameBefore(run.trace, kDeadLoad, 1), end);
  for (long f = start; f <= end; ++f)
    EXPECT_EQ(run.crcs[f], second.crcs[f]) << "runs with the same input differ at frame " << f;

  // The end screen: the explosion moves over its first frames (a burst near an edge may show
  // nothing on the first one or two).
  bool moved = false;
  for (long f = end + 1; f < end + 10; ++f) moved = moved || run.crcs[f] != run.crcs[f + 1];
  EXPECT_TRUE(moved) << "the explosion shows";
  // Back in the menu after the tap: it draws its own frame again (its picture may be off-screen
  // for a while, so not every frame changes).
  bool menu = false;
  for (long f = endTap + 1; f <= exitTap; ++f) menu = menu || run.crcs[f] != run.crcs[endTap];
  EXPECT_TRUE(menu) << "the menu is drawn again";

  // The match's sound calls: its start, the turns, the crash; nothing from the menu in between.
  std::vector<std::string> sounds;
  long frame = 0;
  for (auto& l : run.trace) {
    if (l.rfind("frame ", 0) == 0) frame = std::stol(l.substr(6));
    if (l.rfind("sound ", 0) == 0 && frame >= start && frame <= endTap) sounds.push_back(l);
  }
  ASSERT_GE(sounds.size(), 4u);
  EXPECT_EQ(sounds[0], kCycleLoad);
  EXPECT_EQ(sounds[1], "sound FSOUND_PlaySound -1 cycle.wav");
  EXPECT_EQ(sounds[sounds.size() - 2], kDeadLoad);
  EXPECT_EQ(sounds.back(), "sound FSOUND_PlaySound -1 cycledead.wav");
  int turns = 0, loads = 0;
  for (size_t i = 2; i + 2 < sounds.size(); ++i) {
    if (sounds[i] == kTurnPlay)
      ++turns;
    else if (sounds[i] == kTurnLoad)
      ++loads;
    else
      ADD_FAILURE() << "unexpected sound call: " << sounds[i];
  }
  EXPECT_EQ(turns, c.turnSounds);
  if (c.turnLoadedOnce)
    EXPECT_EQ(loads, 1);
  else
    EXPECT_GT(loads, 1);
  // After the match the menu makes no sound call until EXIT closes the library.
  EXPECT_EQ(run.trace[run.trace.size() - 2], "sound FSOUND_Close");

  // The references: frames of the match, of its end screen and of the menu after it.
  FrameCrcs kept;  // from the mode's start
  for (int r : c.frames) kept[r] = run.crcs[start + r];
  for (long f : {end, end + 1, end + 10, endTap + 1, endTap + 20}) kept[f - start] = run.crcs[f];
  const std::string path = referencePath(c);
  checkReferences(
      path,
      "Frame CRCs of the " + std::string(c.match.name) +
          " match of tests/e2e/modes_test.cpp, by frame counted\n"
          "from the mode's start (its load of cycle.wav after the intro).",
      kept,
      {script(c, start, endTap, exitTap), {"--frames", std::to_string(exitTap + 200)}, start});
}

TEST(ModesTest, TrainingFromTheMenuAndBack) {
  playThroughTheBinary({kTrainingMatch, 6, false, {1, 2, 3, 46, 47, 48, 100, 150, 200}});
}

TEST(ModesTest, VersusComputerFromTheMenuAndBack) {
  playThroughTheBinary({kVersusMatch, 3, false, {1, 2, 3, 50, 97, 98, 117, 118, 150, 190}});
}

TEST(ModesTest, TwoPlayersFromTheMenuAndBack) {
  playThroughTheBinary({kTwoPlayersMatch, 5, true, {1, 2, 3, 4, 5, 6, 7, 30, 50, 70, 90}});
}

// A script's `key press` is down and up in one dispatch: the game reads the keys held at its
// frames and never sees it as a turn. `key tap` holds the key over presented frames (2 unless
// given) and turns the cycle; its recording plays back to the same frames.
TEST(ModesTest, AKeyTapTurnsTheTrainingCycleWhereAPressDoesNot) {
  const std::string menu = "110 tap 100 50\n";
  long start = frameBefore(runZyrn(menu, 700).trace, kCycleLoad, 2);
  ASSERT_GT(start, 110) << "the mode never started";
  const struct {
    const char* event;
    int turns;  // right, then down when it is seen
  } cases[] = {
      {"key press down", 1}, {"key tap down", 2}, {"key tap down 3", 2}, {"key down down", 2}};
  for (auto& c : cases) {
    const std::string script = menu + std::to_string(start + 2) + " key down right\n" +
                               std::to_string(start + 47) + " key up right\n" +
                               std::to_string(start + 47) + " " + c.event + "\n";
    const std::string record = makeTempDir() + "/r.rec";
    ProgramRun run =
        runHeadless(script, {"--frames", std::to_string(start + 150), "--record", record});
    ASSERT_EQ(run.status, 0) << c.event;
    int turns = 0;
    for (auto& l : run.trace) turns += l == kTurnPlay;
    EXPECT_EQ(turns, c.turns) << c.event;
    std::ifstream in(record);
    std::stringstream recorded;
    recorded << in.rdbuf();
    EXPECT_NE(recorded.str().find(std::to_string(start + 47) + " " + c.event + "\n"),
              std::string::npos)
        << recorded.str();
    ProgramRun again = runHeadless(recorded.str(), {"--frames", std::to_string(start + 150)});
    EXPECT_EQ(again.crcs, run.crcs) << c.event << ": the recording plays the same frames";
  }
}

}  // namespace
