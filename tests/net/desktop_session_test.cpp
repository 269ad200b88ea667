// Two desktop copies of the program in one session under Xvfb, driven by xdotool
// (tests/net/desktop_session.sh), their traces compared with each other and with a headless replay.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/device_fixture.h"
#include "support/peer.h"
#include "support/program.h"
#include "tests/net/program_sessions.h"

namespace {

// Two desktop copies under Xvfb, played with real clicks and keys (tests/net/desktop_session.sh):
// the menu, a two-player match with both players' keys, the end screen and the menu; their traces
// are equal and replay headless.
TEST(NetDesktopTest, TwoDesktopCopiesUnderXvfbPlayAMatchFrameForFrame) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  std::string dir = makeTempDir();
  std::string command = "timeout 120 " ZYRN_SOURCE_DIR "/tests/net/desktop_session.sh '" ZYRN_BINARY
                        "' '" +
                        dir + "' > '" + dir + "/session.log' 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << slurp(dir + "/session.log") << slurp(dir + "/host.err") << slurp(dir + "/guest.err");
  auto a = readLines(dir + "/host.trace"), b = readLines(dir + "/guest.trace");
  ASSERT_FALSE(a.empty());
  EXPECT_SAME_TRACE(a, b);
  EXPECT_EQ(a.back(), "exit 0");
  EXPECT_GT(frameBefore(a, kDeadLoad, 1), 0) << "the match ended in a crash";
  // Both players' keys are in the merged input: yellow's arrows, blue's buttons.
  std::string rec = slurp(dir + "/host.rec");
  EXPECT_NE(rec.find(" key down right"), std::string::npos) << rec;
  EXPECT_NE(rec.find(" key down button2"), std::string::npos) << rec;
  EXPECT_EQ(rec, slurp(dir + "/guest.rec"));
  std::string trace = dir + "/replay.trace";
  std::string replayCmd = std::string(ZYRN_BINARY) + " --headless --replay '" + dir +
                          "/host.rec' --trace '" + trace + "' --frames 1000 2>/dev/null";
  EXPECT_EQ(std::system(replayCmd.c_str()), 0);
  EXPECT_SAME_TRACE(readLines(trace), a);
}

}  // namespace
