// Desktop sessions replayed headless: the device's counter is virtual on both hosts, so what the
// desktop showed, frame by frame, is what a headless --replay of its --record shows.
//
// tests/e2e/desktop/ holds a session recorded on the desktop host under Xvfb with real key presses
// and clicks (xdotool) through the menu and one match of each mode, by tests/e2e/record_desktop.sh:
// recording.txt (its --record) and frames.txt (the frame lines of its --trace). Made again with
// that script, both files change together; the test needs no refresh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/process.h"
#include "support/device_fixture.h"
#include "support/program.h"

namespace {

const std::string kSession = ZYRN_SOURCE_DIR "/tests/e2e/desktop";

std::vector<std::string> frameLines(const std::string& path) {
  std::vector<std::string> out;
  for (auto& l : proc::lines(proc::slurp(path)))
    if (l.rfind("frame ", 0) == 0) out.push_back(l);
  return out;
}

// Replays the recording headless; every frame line (number, counter, checksum) must be the
// desktop's, and there must be as many.
void expectSameFrames(const std::string& recording, const std::string& desktopFrames,
                      std::vector<std::string> extra) {
  std::string dir = makeTempDir();
  std::vector<std::string> args = {"--headless", "--replay", recording, "--trace", dir + "/t.txt"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = proc::run(args, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto want = proc::lines(proc::slurp(desktopFrames));
  auto got = frameLines(dir + "/t.txt");
  ASSERT_FALSE(want.empty()) << desktopFrames;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "the replay parts from the desktop at its line " << i + 1;
  EXPECT_EQ(got.size(), want.size());
}

TEST(DesktopReplay, TheCommittedDesktopSessionReplaysFrameForFrame) {
  auto events = proc::lines(proc::slurp(kSession + "/recording.txt"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(
      events[0].rfind("# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 ", 0), 0u);
  // The menu's three modes and EXIT were clicked, and keys were pressed.
  for (const char* tap :
       {" pen down 100 50", " pen down 100 68", " pen down 100 84", " pen down 100 100"}) {
    int n = 0;
    for (auto& l : events) n += l.find(tap) != std::string::npos;
    EXPECT_EQ(n, 1) << tap;
  }
  int keys = 0;
  for (auto& l : events) keys += l.find(" key down ") != std::string::npos;
  EXPECT_GE(keys, 10);
  // It ends on EXIT, as the desktop session did.
  expectSameFrames(kSession + "/recording.txt", kSession + "/frames.txt", {});
}

// A few seconds of the desktop host under Xvfb, driven by xdotool, recorded, then replayed
// headless in the same test: at another scale, another device and another frame rate than the
// committed session.
TEST(DesktopReplay, ALiveDesktopSessionUnderXvfbReplaysHeadless) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  std::string dir = makeTempDir();
  std::string command = "timeout 60 " ZYRN_SOURCE_DIR
                        "/tests/e2e/record_desktop.sh --short '" ZYRN_BINARY "' '" +
                        dir + "/session' > '" + dir + "/record.log' 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << proc::slurp(dir + "/record.log");
  auto events = proc::lines(proc::slurp(dir + "/session/recording.txt"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].rfind("# zyrn-recording 2 clock=paced-virtual-1 fps=60 device=wide16 ", 0),
            0u);
  EXPECT_GE(proc::countPrefix(frameLines(dir + "/session/frames.txt"), "frame "), 240);
  // The clicks and keys reached the window.
  int taps = 0, keys = 0;
  for (auto& l : events) {
    taps += l.find(" pen down ") != std::string::npos;
    keys += l.find(" key down ") != std::string::npos;
  }
  EXPECT_GE(taps, 1);
  EXPECT_GE(keys, 1);
  // The desktop ended at --frames 240, which its recording's end line says: its replay ends there.
  EXPECT_EQ(events.back(), "# zyrn-end frame=240 stop=input");
  expectSameFrames(dir + "/session/recording.txt", dir + "/session/frames.txt", {});
}

}  // namespace
