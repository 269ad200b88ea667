// The desktop replay viewer under Xvfb, driven by xdotool (tests/e2e/view_replay.sh): pausing,
// stepping both ways, seeks by key and by clicks on the bar, 16x, F9. Every frame it lands on is
// the frame a plain headless --replay shows for that number, with the same tick and checksum.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/process.h"
#include "support/device_fixture.h"
#include "support/program.h"

namespace {

// A plain headless --replay of the recording: frame -> its "frame N TICK CRC" line (none when the
// replay failed, which is then a failure of the test).
std::map<long, std::string> plainReplay(const std::string& recording, const std::string& dir) {
  std::map<long, std::string> plain;
  auto run = proc::run({"--headless", "--replay", recording, "--trace", dir + "/plain.txt"}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  for (auto& l : proc::lines(proc::slurp(dir + "/plain.txt")))
    if (l.rfind("frame ", 0) == 0) plain[std::stol(l.substr(6))] = l;
  return plain;
}

// Runs one of the scripts of tests/e2e that drive the viewer under Xvfb on the recording, within
// `seconds`, its output to `log`; whether it ended with status 0.
bool drive(const std::string& script, int seconds, const std::string& recording,
           const std::string& out, const std::string& log) {
  std::string command = "timeout " + std::to_string(seconds) + " " ZYRN_SOURCE_DIR "/tests/e2e/" +
                        script + " '" ZYRN_BINARY "' '" + recording + "' '" + out + "' > '" + log +
                        "' 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each test drives the viewer under an X server of its own (Xvfb) with xdotool, in a folder of
// its own; it is skipped where either is missing.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    dir_ = makeTempDir();
  }
  // The committed desktop session replayed plainly (headless): plain_, frame -> its line, and
  // end_, its last frame.
  void replayPlainly() {
    plain_ = plainReplay(kRecording, dir_);
    ASSERT_FALSE(plain_.empty());
    end_ = plain_.rbegin()->first;
  }
  const std::string kRecording = ZYRN_SOURCE_DIR "/tests/e2e/desktop/recording.txt";
  std::string dir_;
  std::map<long, std::string> plain_;  // frame -> "frame N TICK CRC"
  long end_ = 0;
};

TEST_F(Viewer, UnderXvfbEveryFrameItLandsOnIsThePlainReplays) {
  ASSERT_NO_FATAL_FAILURE(replayPlainly());

  ASSERT_TRUE(drive("view_replay.sh", 240, kRecording, dir_ + "/actions.txt", dir_ + "/view.log"))
      << proc::slurp(dir_ + "/view.log");
  std::vector<std::pair<std::string, long>> landed;  // action, frame shown after it
  std::vector<std::string> clips;
  long shown = 0;
  for (auto& l : proc::lines(proc::slurp(dir_ + "/actions.txt"))) {
    std::istringstream in(l);
    std::string action, word;
    in >> action >> word;
    if (action == "clip") {
      clips.push_back(word);
      continue;
    }
    if (action == "shown") {
      shown = std::stol(word);
      continue;
    }
    ASSERT_EQ(word, "frame") << l;
    std::string line = l.substr(action.size() + 1);
    long n = std::stol(line.substr(6));
    ASSERT_TRUE(plain_.count(n)) << l;
    EXPECT_EQ(line, plain_[n]) << "after " << action;
    landed.push_back({action, n});
  }
  ASSERT_EQ(landed.size(), 12u) << proc::slurp(dir_ + "/actions.txt");
  const long p = landed[0].second;  // where Space paused it, a second in
  EXPECT_GE(p, 2);
  std::vector<long> want = {
      p, p + 1, p + 2, p + 1, 1, 151, 301, 151, 1 + (end_ - 1) * (120 - 6) / 228, end_, 1};
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(landed[i].second, want[i]) << "after " << landed[i].first << " (action " << i << ")";
  // About a second at 16x from the start: far beyond a second's 30 frames, with frames left out.
  EXPECT_GT(landed[11].second, 120);
  auto trace = proc::lines(proc::slurp(dir_ + "/actions.txt.trace"));
  ASSERT_GE(trace.size(), 2u);
  long last = 0, jumps = 0;
  for (auto& l : trace) {
    long n = std::stol(l.substr(6));
    if (n == 1) jumps = 0;  // the last start: the 16x play from there
    jumps += n > last + 1;
    last = n;
  }
  EXPECT_GT(jumps, 0) << "16x leaves frames unshown";
  EXPECT_EQ(shown, static_cast<long>(trace.size()));
  // F9 made both clips, with one stem.
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].substr(0, clips[0].size() - 4), clips[1].substr(0, clips[1].size() - 4));
}

// F12 under a file-size limit (tests/e2e/screenshot_limit.sh): the screenshot that cannot be
// written is one line saying why, the viewer goes on (it ends as SIGTERM closes its window, status
// 0), and the pictures folder holds nothing: no picture cut short, no temporary.
TEST_F(Viewer, AScreenshotPastTheFileSizeLimitIsOneLineAndLeavesNothing) {
  std::ofstream(dir_ + "/quit.txt") << "3 quit\n";
  auto made = proc::run(
      {"--headless", "--script", dir_ + "/quit.txt", "--record", dir_ + "/rec.txt"}, dir_);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(
      drive("screenshot_limit.sh", 120, dir_ + "/rec.txt", dir_ + "/out.txt", dir_ + "/script.log"))
      << proc::slurp(dir_ + "/script.log");
  auto lines = proc::lines(proc::slurp(dir_ + "/out.txt"));
  EXPECT_EQ(lines, (std::vector<std::string>{"status 0", "names"}))
      << "the viewer's end and what the pictures folder holds";
  const std::string err = proc::slurp(dir_ + "/out.txt.stderr");
  EXPECT_EQ(proc::lines(err).size(), 1u) << err;
  EXPECT_EQ(err.rfind("zyrn: screenshot: cannot write '", 0), 0u) << err;
  EXPECT_NE(err.find(".png': File too large"), std::string::npos) << err;
}

// Holding `,` steps back while it is held and stops when it comes up: the X server's repeats are
// taken together while a seek runs, so at most one more seek follows the key's release (each
// repeat was a whole replay of its own, queued: 8 more frames after the release on this
// recording, tens on a long one).
TEST_F(Viewer, UnderXvfbAHeldStepBackStopsWhenTheKeyComesUp) {
  ASSERT_NO_FATAL_FAILURE(replayPlainly());
  ASSERT_TRUE(drive("hold_key.sh", 120, kRecording, dir_ + "/hold.txt", dir_ + "/hold.log"))
      << proc::slurp(dir_ + "/hold.log");
  struct State {
    long lines = 0, frame = 0;
    std::string line;
  };
  std::map<std::string, State> at;  // before, released, settled
  for (auto& l : proc::lines(proc::slurp(dir_ + "/hold.txt"))) {
    std::istringstream in(l);
    std::string when;
    State s;
    in >> when >> s.lines;
    std::getline(in >> std::ws, s.line);
    if (s.line.rfind("frame ", 0) == 0) s.frame = std::stol(s.line.substr(6));
    at[when] = s;
  }
  ASSERT_EQ(at.size(), 3u) << proc::slurp(dir_ + "/hold.txt");
  EXPECT_EQ(at["before"].frame, end_);
  EXPECT_LT(at["released"].frame, end_ - 5) << "it stepped back while the key was held";
  EXPECT_LE(at["settled"].lines - at["released"].lines, 2)
      << "frames shown after the key came up: " << at["released"].line << " to "
      << at["settled"].line;
  EXPECT_LT(at["settled"].frame, at["released"].frame + 1);
  ASSERT_TRUE(plain_.count(at["settled"].frame));
  EXPECT_EQ(at["settled"].line, plain_[at["settled"].frame]);
}

}  // namespace
