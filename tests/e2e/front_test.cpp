// The game's front half through the real binary, headless: the title, the logo's slide-in and the
// menu in that order (frame CRCs against tests/references/front.txt), the music before the
// slide-in, EXIT, and a trip into a mode item and back.
//
// The references change only on purpose: after a deliberate change of the pictures or of the
// drawing, run this test with ZYRN_REFRESH_REFERENCES=1 in the environment; it rewrites the file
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
#include "support/program.h"
#include "support/references.h"

namespace {

const char* const kReferences = ZYRN_SOURCE_DIR "/tests/references/front.txt";

// Runs the binary headless with this script and these extra arguments.
ProgramRun runZyrn(const std::string& script, std::vector<std::string> args) {
  return runHeadless(script, args);
}

// Index of the first trace line that starts with prefix, or -1.
long indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
  return -1;
}

// frame number -> CRC, from the "frame N TICK CRC" lines.
std::map<uint64_t, std::string> frameCrcs(const std::vector<std::string>& lines) {
  std::map<uint64_t, std::string> out;
  for (auto& l : lines) {
    std::istringstream in(l);
    std::string word, tick, crc;
    uint64_t n = 0;
    if (in >> word >> n >> tick >> crc && word == "frame") out[n] = crc;
  }
  return out;
}

uint64_t lastFrame(const std::vector<std::string>& lines) {
  auto crcs = frameCrcs(lines);
  return crcs.empty() ? 0 : crcs.rbegin()->first;
}

// The frames kept as references: the title (1), the slide-in (2 to 105), the menu (106 on).
const uint64_t kReferenceFrames[] = {1, 2, 40, 80, 105, 106, 107, 140, 200};

TEST(FrontTest, TitleSlideInAndMenuAppearInOrder) {
  ProgramRun r = runZyrn("", {"--frames", "200"});
  ASSERT_EQ(r.status, 0);
  auto crcs = frameCrcs(r.trace);
  ASSERT_EQ(crcs.size(), 200u);

  // The title stands still while the sound starts; the slide moves the logo every frame; the
  // menu's first frame is none of the slide's.
  EXPECT_NE(crcs[1], crcs[2]);
  for (uint64_t f = 2; f < 105; ++f) EXPECT_NE(crcs[f], crcs[f + 1]) << "slide frame " << f;
  EXPECT_NE(crcs[105], crcs[106]);

  FrameCrcs kept;
  for (uint64_t f : kReferenceFrames) kept[static_cast<long long>(f)] = crcs[f];
  checkReferences(
      kReferences,
      "Frame CRCs of `zyrn --headless --frames 200` with no input: the title (frame 1),\n"
      "the logo's slide-in (2 to 105) and the menu (106 on).",
      kept, {"", {"--frames", "200"}});
}

TEST(FrontTest, TheMusicStartsOnTheTitleBeforeTheSlideIn) {
  ProgramRun r = runZyrn("", {"--frames", "3"});
  ASSERT_EQ(r.status, 0);
  long title = indexOf(r.trace, "frame 1 "), slide = indexOf(r.trace, "frame 2 ");
  long init = indexOf(r.trace, "sound FSOUND_Init 22050 32 2");
  long play = indexOf(r.trace, "sound FMUSIC_PlaySong ");
  ASSERT_GE(title, 0);
  ASSERT_GE(slide, 0);
  EXPECT_LT(title, init);
  EXPECT_LT(init, play);
  EXPECT_LT(play, slide);
}

void expectCleanExit(const ProgramRun& r) {
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.trace.size(), 2u);
  EXPECT_EQ(r.trace.back(), "exit 0");
  EXPECT_EQ(r.trace[r.trace.size() - 2], "sound FSOUND_Close");
  EXPECT_EQ(indexOf(r.trace, "sound FSOUND_Close"), static_cast<long>(r.trace.size()) - 2);
}

TEST(FrontTest, ATapOnExitEndsTheProgram) {
  ProgramRun r = runZyrn("110 tap 100 100\n", {"--frames", "1000"});
  expectCleanExit(r);
  // EXIT is hit while frame 111 is composed, before it is shown.
  EXPECT_EQ(lastFrame(r.trace), 110u);
}

TEST(FrontTest, IntoAModeItemAndBackToTheMenu) {
  // Training from the menu; then taps on no item every 30 frames (the mode's intro, its game and
  // its end screen take them, and it returns to the menu), and from frame 1100 taps on EXIT.
  std::string script = "110 tap 100 50\n";
  for (int f = 140; f <= 1000; f += 30) script += std::to_string(f) + " tap 20 200\n";
  for (int f = 1100; f <= 2000; f += 30) script += std::to_string(f) + " tap 100 100\n";
  ProgramRun r = runZyrn(script, {"--frames", "3000"});
  expectCleanExit(r);

  // The mode started after the tap (its own start sound, a second load of cycle.wav) and ended
  // (its crash sound); then the menu went on for frames until EXIT.
  long chosen = indexOf(r.trace, "frame 110 ");
  long startSound = -1, endSound = -1;
  for (size_t i = static_cast<size_t>(chosen) + 1; i < r.trace.size(); ++i) {
    if (startSound < 0 &&
        r.trace[i] == "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0")
      startSound = static_cast<long>(i);
    if (r.trace[i] == "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0")
      endSound = static_cast<long>(i);
  }
  ASSERT_GT(startSound, chosen);
  ASSERT_GT(endSound, startSound);
  long menuFramesAfter = 0;
  for (size_t i = static_cast<size_t>(endSound); i < r.trace.size(); ++i)
    if (r.trace[i].rfind("frame ", 0) == 0) ++menuFramesAfter;
  EXPECT_GT(menuFramesAfter, 10);
  EXPECT_EQ(lastFrame(r.trace), 1100u);  // the first EXIT tap ends it
}

}  // namespace
