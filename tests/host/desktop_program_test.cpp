// The desktop program as the real binary: no display, no sound, a second copy that hands over
// before it opens a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "support/device_fixture.h"

namespace {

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
  auto a =
      proc::start({"--trace", dir + "/a.txt"}, dir, "a",
                  {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "XDG_RUNTIME_DIR=" + dir});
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

}  // namespace
