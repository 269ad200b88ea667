// The desktop program as the real binary: no display, no sound, a second copy that hands over
// before it opens a window or shows the first, scripted frames under SDL's dummy drivers, and its
// recording replayed headless frame for frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "support/device_fixture.h"
#include "support/png_read.h"

namespace {

using proc::countPrefix;
using proc::lines;
using proc::slurp;

// putenv of a bare name (no '=') removes it from the child's environment (glibc).
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};

TEST(DesktopStart, WithNoDisplayEndsWithStatusOneAndOneLine) {
  std::string dir = makeTempDir();
  // Unset; set but empty; naming a server that is not there (SDL then falls back to offscreen);
  // each with a runtime folder and without one (where the Wayland library would say so first).
  const std::vector<std::vector<std::string>> displays = {
      {},
      {"WAYLAND_DISPLAY="},
      {"DISPLAY=:987"},
      {"WAYLAND_DISPLAY=zyrn-none"},
      {"DISPLAY=:987", "WAYLAND_DISPLAY=zyrn-none"}};
  for (bool runtimeDir : {true, false})
    for (const auto& display : displays) {
      std::string what = runtimeDir ? "with XDG_RUNTIME_DIR" : "without XDG_RUNTIME_DIR";
      for (const auto& d : display) what += ", " + d;
      SCOPED_TRACE(what);
      auto env = kNoDisplay;
      env.push_back(runtimeDir ? "XDG_RUNTIME_DIR=" + dir : "XDG_RUNTIME_DIR");
      env.insert(env.end(), display.begin(), display.end());
      // SDL's offscreen fallback, tried and refused here, leaves D-Bus memory behind that
      // LeakSanitizer would report on stderr.
      env.push_back("ASAN_OPTIONS=detect_leaks=0");
      auto r = proc::run({"--frames", "1", "--instance-dir", dir + "/instance"}, dir, env, 30);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(lines(r.err), std::vector<std::string>{"zyrn: no display; try --headless"})
          << r.err;
      EXPECT_EQ(r.out, "");
    }
}

TEST(DesktopStart, SoundThatCannotOpenIsOneLineAndTheGamePlaysOnMuted) {
  std::string dir = makeTempDir();
  auto r = proc::run(
      {"--frames", "3", "--fps", "0", "--trace", dir + "/t.txt"}, dir,
      {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=no-such-driver", "XDG_RUNTIME_DIR=" + dir}, 30);
  EXPECT_EQ(r.status, 0) << r.err;
  auto err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("zyrn: no sound (", 0), 0u) << err[0];
  EXPECT_NE(err[0].find("; playing muted"), std::string::npos) << err[0];
  auto t = lines(slurp(dir + "/t.txt"));
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), "exit 0");
}

// The second copy shows the first and ends before it opens any window: with a video driver that
// cannot open it would otherwise end with status 1.
TEST(DesktopStart, ASecondCopyHandsOverBeforeOpeningAWindow) {
  std::string dir = makeTempDir();
  auto a = proc::start({"--trace", dir + "/a.txt"}, dir, "a", proc::dummyDesktop(dir));
  ASSERT_TRUE(
      proc::waitFor([&] { return slurp(dir + "/a.txt").find("frame 2 ") != std::string::npos; }));
  auto b = proc::run({"--trace", dir + "/b.txt"}, dir,
                     {"SDL_VIDEODRIVER=no-such-driver", "XDG_RUNTIME_DIR=" + dir}, 30);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/b.txt")) << "a start that hands over makes no file";
  bool shown =
      proc::waitFor([&] { return slurp(dir + "/a.txt").find("\nshow\n") != std::string::npos; });
  kill(a.pid, SIGTERM);
  EXPECT_EQ(proc::wait(a), 0);
  EXPECT_TRUE(shown);
}

// The desktop's counter is the headless one paced to real time: a desktop run (its title, the
// menu, a tap into the training's intro and its first timed wait) and the headless replay of its
// recording show the same frames with the same counter.
TEST(DesktopProgram, ItsRecordingReplaysHeadlessFrameForFrame) {
  std::string dir = makeTempDir();
  std::string script = dir + "/s.txt";
  std::ofstream(script) << "40 key press left\n110 tap 100 50\n";
  std::vector<std::string> env = proc::dummyDesktop(dir);
  auto a = proc::run({"--fps", "200", "--frames", "140", "--script", script, "--trace",
                      dir + "/a.txt", "--record", dir + "/r.txt"},
                     dir, env);
  ASSERT_EQ(a.status, 0) << a.err;
  auto rec = lines(slurp(dir + "/r.txt"));
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[0].rfind("# zyrn-recording 2 clock=paced-virtual-1 fps=200 device=portrait16 ", 0),
            0u);
  EXPECT_EQ(rec[3], "# zyrn-end frame=140 stop=input");
  auto b = proc::run(
      {"--headless", "--replay", dir + "/r.txt", "--frames", "140", "--trace", dir + "/b.txt"},
      dir);
  ASSERT_EQ(b.status, 0) << b.err;
  auto frameLines = [](const std::vector<std::string>& t) {
    std::vector<std::string> out;
    for (auto& l : t)
      if (l.rfind("frame ", 0) == 0) out.push_back(l);
    return out;
  };
  auto desk = frameLines(lines(slurp(dir + "/a.txt")));
  EXPECT_EQ(desk.size(), 140u);
  EXPECT_EQ(desk, frameLines(lines(slurp(dir + "/b.txt"))));
}

// The desktop host, with SDL's dummy video and audio drivers: frames, dumps, trace, recording.
TEST(DesktopProgram, RunsScriptedFramesUnderTheDummyDrivers) {
  std::string dir = makeTempDir();
  std::string script = dir + "/s.txt";
  std::ofstream(script) << "0 key down button1\n2 tap 5 6\n4 key press up\n";
  std::vector<std::string> env = proc::dummyDesktop(dir);
  auto r = proc::run({"--frames", "10", "--fps", "0", "--script", script, "--trace", dir + "/t.txt",
                      "--record", dir + "/r.txt", "--dump-frame", "10:" + dir + "/f.png"},
                     dir, env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = lines(slurp(dir + "/t.txt"));
  EXPECT_EQ(countPrefix(t, "frame "), 10);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), "exit 0");
  auto rec = lines(slurp(dir + "/r.txt"));
  ASSERT_EQ(rec.size(), 5u);
  EXPECT_EQ(rec[1], "0 key down button1");
  EXPECT_EQ(rec[2], "2 tap 5 6");
  EXPECT_EQ(rec[3], "4 key press up");
  EXPECT_EQ(rec[4], "# zyrn-end frame=10 stop=input");
  unsigned w = 0, h = 0;
  EXPECT_TRUE(pngSize(dir + "/f.png", &w, &h));
  // The desktop's single-instance folder was made private under $XDG_RUNTIME_DIR.
  struct stat st {};
  ASSERT_EQ(stat((dir + "/zyrn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DesktopProgram, ASecondDesktopCopyShowsTheFirst) {
  std::string dir = makeTempDir();
  std::vector<std::string> env = proc::dummyDesktop(dir);
  auto a = proc::start({"--trace", dir + "/a.txt"}, dir, "a", env);
  ASSERT_TRUE(
      proc::waitFor([&] { return slurp(dir + "/a.txt").find("frame 2 ") != std::string::npos; }));
  auto b = proc::run({"--trace", dir + "/b.txt"}, dir, env, 30);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/b.txt")) << "a start that hands over makes no file";
  bool shown =
      proc::waitFor([&] { return slurp(dir + "/a.txt").find("\nshow\n") != std::string::npos; });
  kill(a.pid, SIGTERM);  // SDL turns it into a quit: the window closes, status 0
  EXPECT_EQ(proc::wait(a), 0);
  EXPECT_TRUE(shown);
  auto t = lines(slurp(dir + "/a.txt"));
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), "exit 0");
}

// No window is a runtime failure (status 1), told in one line that points to --headless.
TEST(DesktopProgram, NoWindowEndsWithStatusOne) {
  std::string dir = makeTempDir();
  auto r = proc::run({"--frames", "1"}, dir,
                     {"SDL_VIDEODRIVER=no-such-driver", "XDG_RUNTIME_DIR=" + dir});
  EXPECT_EQ(r.status, 1);
  auto err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("zyrn: cannot open the window: ", 0), 0u) << err[0];
  EXPECT_NE(err[0].find("(try --headless)"), std::string::npos) << err[0];
}

}  // namespace
