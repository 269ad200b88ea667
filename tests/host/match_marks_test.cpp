// The matches' marks on the viewers' bars (host/common/match_marks.h), from real runs' traces:
// a match marked where its intro begins and where its cycle explodes, the title's cycle sound no
// match's.
#include "host/common/match_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"

namespace {

// `matches` training matches, each chosen from the menu, ended by a tap and left by another.
// The tap that chooses one comes after frame `base`, so its intro's splash is frame base + 1.
struct Played {
  std::string script;
  long frames = 0;
  std::vector<uint64_t> starts, ends;
};
Played training(int matches) {
  Played p;
  long base = 110;
  for (int i = 0; i < matches; ++i, base += 290) {
    p.script += std::to_string(base) + " tap 100 45\n" + std::to_string(base + 190) +
                " tap 120 160\n" + std::to_string(base + 220) + " tap 120 160\n";
    p.starts.push_back(base + 1);
    p.ends.push_back(base + 190);  // the tap ends the match: the explosion on that frame
  }
  p.frames = base + 100;
  return p;
}

TEST(MatchMarks, EachMatchHasOneStartAtItsIntroAndOneEndAndTheTitleNone) {
  for (int matches : {0, 1, 3}) {
    Played p = training(matches);
    ProgramRun run = runHeadless(p.script, {"--frames", std::to_string(p.frames)});
    ASSERT_EQ(run.status, 0);
    automation::MatchMarker m;
    for (const auto& l : run.trace) m.line(l);
    EXPECT_EQ(m.marks().starts, p.starts) << matches << " matches";
    EXPECT_EQ(m.marks().ends, p.ends) << matches << " matches";
    EXPECT_EQ(m.frame(), uint64_t(p.frames)) << "the last frame traced";
  }
}

// The rule on made-up traces: a start is the intro's splash (a frame kept 500 ms, the next a
// second), or without one the frame its sound began on; the title's sound (after the music
// starts) is none.
TEST(MatchMarks, TheRuleOnItsOwnLines) {
  const std::string cycle = "sound FSOUND_PlaySound -1 cycle.wav";
  const std::string dead = "sound FSOUND_PlaySound -1 cycledead.wav";
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<uint64_t> starts, ends;
  } cases[] = {
      {"the title only",
       {"frame 1 33 0", "sound FMUSIC_PlaySong quindo-zyrne.s3m", "frame 2 66 0", cycle,
        "frame 3 99 0"},
       {},
       {}},
      {"a match with its intro",
       {"frame 1 33 0", "sound FMUSIC_PlaySong quindo-zyrne.s3m", cycle, "frame 7 300 0",
        "frame 8 801 0", "frame 9 1804 0", "frame 10 1834 0", cycle, "frame 11 1867 0", dead},
       {7},
       {11}},
      {"a start without an intro: where its sound began",
       {"frame 4 100 0", cycle, "frame 5 133 0", dead},
       {4},
       {5}},
      {"short waits are no intro",
       {"frame 1 0 0", "frame 2 499 0", "frame 3 1499 0", "frame 4 1500 0", cycle},
       {4},
       {}},
  };
  for (const auto& c : cases) {
    automation::MatchMarker m;
    for (const auto& l : c.lines) m.line(l);
    EXPECT_EQ(m.marks().starts, c.starts) << c.what;
    EXPECT_EQ(m.marks().ends, c.ends) << c.what;
  }
}

}  // namespace
