// What the desktop writes in-process under SDL's dummy drivers: --frame-times, F12's screenshots
// and the pictures folder, F9's clips and their names.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/sdl/clips.h"
#include "host/sdl/screenshot.h"
#include "support/device_fixture.h"
#include "support/png_read.h"
#include "tests/desktop/desktop_fixture.h"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;

// The PNG's pixels as 0xRRGGBB; false when it is not one.
bool readPng(const std::string& path, unsigned* w, unsigned* h, std::vector<uint32_t>* rgb) {
  std::vector<unsigned char> bytes = readPngRgb(path, w, h);
  rgb->resize(bytes.size() / 3);
  for (size_t i = 0; i < rgb->size(); ++i)
    (*rgb)[i] = bytes[3 * i] << 16 | bytes[3 * i + 1] << 8 | bytes[3 * i + 2];
  return !bytes.empty();
}

// --frame-times: a line per presented frame, in order, and the time each key-down was received.
// A --frame-times file that cannot be made stops the desktop before its first frame: a usage
// failure naming it, and the window it had opened closed again.
TEST(DesktopFrameTimes, AFileThatCannotBeMadeIsAUsageFailure) {
  useDummyDrivers();
  automation::Options o;
  o.desktop.mute = true;
  o.desktop.scale = 1;
  o.desktop.frameTimes = makeTempDir() + "/no-such-folder/times.txt";
  automation::ExitPath exit;
  sdlhost::SdlHost host(o, &exit);
  auto f = host.open();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status(), 2);
  EXPECT_EQ(f->message, "--frame-times: cannot write '" + o.desktop.frameTimes +
                            "': No such file or directory");
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "the window closed, SDL ended";
}

TEST_F(Desktop, FrameTimesHoldEachPresentedFrameAndEachKeyReceived) {
  std::string path = makeTempDir() + "/times.txt";
  options_.desktop.frameTimes = path;
  open(1);
  pushKey(SDL_SCANCODE_UP, true);
  pumpFrame(true);
  pushKey(SDL_SCANCODE_UP, false);
  pumpFrame(true);
  exit_.run(0);
  std::ifstream in(path);
  std::vector<uint64_t> frames;
  uint64_t key = 0, last = 0;
  for (std::string word; in >> word;) {
    if (word == "#") {
      std::getline(in, word);
    } else if (word == "frame") {
      uint64_t n = 0, t = 0;
      in >> n >> t;
      EXPECT_EQ(n, frames.size() + 1);
      EXPECT_GE(t, last);
      frames.push_back(t);
      last = t;
    } else if (word == "key") {
      int scancode = 0;
      in >> key >> scancode;
      EXPECT_EQ(scancode, SDL_SCANCODE_UP);
    } else {
      ADD_FAILURE() << "unexpected word '" << word << "'";
    }
  }
  ASSERT_EQ(frames.size(), 3u);  // the start-up frame and two more
  EXPECT_GE(key, frames[0]);     // received after the first frame, before the second's
  EXPECT_LE(key, frames[1]);
}

TEST_F(Desktop, F12WritesTheDeviceScreenAndItsScaledCopyWithoutOverwriting) {
  std::string pictures = makeTempDir() + "/Pictures";  // made by the host when missing
  setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
  open(3);
  // A picture of every colour in the device's memory, so the files show what it holds.
  size_t n = 0;
  unsigned char* mem = device::displayMemory(&n);
  for (size_t i = 0; i < n; ++i) mem[i] = static_cast<unsigned char>(i * 7 + i / 480);
  pressKey(SDL_SCANCODE_F1);  // the help is the host's: not in the screenshot
  pumpFrame(false);           // a frame with what the memory holds now
  auto screen = deviceScreen();
  pressKey(SDL_SCANCODE_F12);
  pressKey(SDL_SCANCODE_F12);  // twice within a second: a second pair, nothing overwritten
  pumpFrame(false);
  unsetenv("XDG_PICTURES_DIR");
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(pictures)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 4u);
  for (const std::string& f : files) {
    bool scaled = f.find("-x3.png") != std::string::npos;
    unsigned w = 0, h = 0;
    std::vector<uint32_t> rgb;
    ASSERT_TRUE(readPng(pictures + "/" + f, &w, &h, &rgb)) << f;
    unsigned s = scaled ? 3 : 1;
    ASSERT_EQ(w, 240 * s) << f;
    ASSERT_EQ(h, 320 * s) << f;
    size_t wrong = 0;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x)
        wrong += rgb[size_t(y) * w + x] != widen(screen[(y / s) * 240 + x / s]);
    EXPECT_EQ(wrong, 0u) << f;
  }
  // zyrn-DATE.png, zyrn-DATE-x3.png, then the same with "-2" (unless the second ticked between).
  EXPECT_EQ(files[0].rfind("zyrn-20", 0), 0u) << files[0];
}

// F9: the runs that make the clips start from the session's recording, end at the frame on the
// screen and start 20 s before it; the clips appear whole in the pictures folder, both with one
// stem.
TEST_F(Desktop, F9MakesTheLastSecondsIntoAnMp4AndAGifInThePicturesFolder) {
  std::string dir = makeTempDir(), pictures = dir + "/Pictures";
  setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
  open(1, dir + "/r.txt", 100);  // 100 fps: 20 s of frames is 2000, the clip starts at 1
  host_->clipProgram(ZYRN_BINARY);
  for (int i = 0; i < 5; ++i) pumpFrame(true);
  pressKey(SDL_SCANCODE_F9);
  pumpFrame(true);  // F9 is taken at this frame's pump: the clip ends at the frame shown then
  unsetenv("XDG_PICTURES_DIR");
  // The session ends at once and its recording goes (as a private folder's does): the runs read
  // it through the descriptor they were given.
  fs::remove(dir + "/r.txt");
  EXPECT_EQ(host_->clipsRunning(), 2u);
  for (int i = 0; i < 6000 && host_->clipsRunning() > 0; ++i) SDL_Delay(10);
  EXPECT_EQ(host_->clipsRunning(), 0u);
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(pictures)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].substr(0, files[0].size() - 4), files[1].substr(0, files[1].size() - 4));
  std::ifstream gif(pictures + "/" + files[0], std::ios::binary),
      mp4(pictures + "/" + files[1], std::ios::binary);
  std::string head(6, 0), box(12, 0);
  gif.read(head.data(), 6);
  EXPECT_EQ(head, "GIF89a");
  mp4.read(box.data(), 12);
  EXPECT_EQ(box.substr(4, 4), "ftyp");
}

TEST(DesktopClips, StartTwentySecondsBeforeTheFrameShownAndNeverOverwrite) {
  struct Case {
    int fps;
    uint64_t frame, first;
  };
  for (const Case& c : {Case{30, 600, 1}, Case{30, 601, 2}, Case{30, 5000, 4401}, Case{60, 1, 1},
                        Case{60, 1300, 101}}) {
    sdlhost::ClipMaker m("", "", c.fps, "");
    EXPECT_EQ(m.firstFrame(c.frame), c.first) << c.fps << " fps, frame " << c.frame;
  }
  std::string dir = makeTempDir();
  std::time_t when = 1766000000;
  std::string first = sdlhost::clipStem(dir, when);
  std::ofstream(first + ".gif") << "x";  // either file of a pair taken: the stem moves on
  std::string second = sdlhost::clipStem(dir, when);
  EXPECT_EQ(second, first + "-2");
  std::ofstream(second + ".mp4") << "x";
  EXPECT_EQ(sdlhost::clipStem(dir, when), first + "-3");
  // A name another run has reserved (a link to the temporary it will write) is taken as well.
  fs::create_symlink(".x.gif.zyrn-tmp-1", first + "-3.gif");
  EXPECT_EQ(sdlhost::clipStem(dir, when), first + "-4");
}

// Two F9s within one second: each pair of clips gets a name of its own, reserved as its runs
// start (before either has written a byte), and all four come out whole, with nothing hidden left.
TEST(DesktopClips, TwoStartedInOneSecondGetTwoNamesAndAllComeOutWhole) {
  const std::string dir = makeTempDir(), pictures = dir + "/Pictures", scratch = dir + "/scratch";
  fs::create_directories(scratch);
  const std::string recording = std::string(ZYRN_SOURCE_DIR) + "/tests/e2e/desktop/recording.txt";
  sdlhost::ClipMaker m(recording, ZYRN_TEST_DEVICE_ROOT, 30, scratch);
  m.useProgram(ZYRN_BINARY);
  const std::time_t when = 1766000000;
  m.make(60, pictures, when);
  m.make(90, pictures, when);
  EXPECT_EQ(m.running(), 4u);
  for (int i = 0; i < 12000 && m.running() > 0; ++i) {  // at most 2 min
    m.poll();
    if (m.running() > 0) SDL_Delay(10);
  }
  ASSERT_EQ(m.running(), 0u);
  const std::string stem = sdlhost::clipStem(dir, when).substr(dir.size() + 1);  // the date's
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(pictures)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{stem + "-2.gif", stem + "-2.mp4", stem + ".gif",
                                             stem + ".mp4"}));
  for (const std::string& f : files) {
    std::ifstream in(pictures + "/" + f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() > 4 && f.substr(f.size() - 4) == ".gif") {
      EXPECT_EQ(bytes.substr(0, 6), "GIF89a") << f;
      EXPECT_EQ(bytes.empty() ? 0 : bytes.back(), ';') << f << ": the GIF's trailer";
    } else {
      EXPECT_EQ(bytes.substr(4, 4), "ftyp") << f;
      EXPECT_NE(bytes.find("moov"), std::string::npos) << f << ": the MP4's index";
    }
  }
}

TEST(DesktopScreenshot, FindsThePicturesFolder) {
  std::string home = makeTempDir();
  fs::create_directories(home + "/.config");
  struct Case {
    const char* env;       // XDG_PICTURES_DIR, nullptr: unset
    const char* userDirs;  // the line in user-dirs.dirs, nullptr: no file
    std::string expected;
  } cases[] = {
      {"/elsewhere/shots", "XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/elsewhere/shots"},
      {nullptr, "XDG_PICTURES_DIR=\"$HOME/Bilder\"", home + "/Bilder"},
      {nullptr, "XDG_PICTURES_DIR=\"/srv/pics\"", "/srv/pics"},
      {nullptr, "XDG_MUSIC_DIR=\"$HOME/Music\"", home + "/Pictures"},
      {nullptr, nullptr, home + "/Pictures"},
      {"relative", nullptr, home + "/Pictures"},  // not an absolute path: ignored
  };
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  for (const Case& c : cases) {
    if (c.env)
      setenv("XDG_PICTURES_DIR", c.env, 1);
    else
      unsetenv("XDG_PICTURES_DIR");
    fs::remove(home + "/.config/user-dirs.dirs");
    if (c.userDirs)
      std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      << c.userDirs << "\n";
    EXPECT_EQ(sdlhost::picturesFolder(), c.expected) << (c.userDirs ? c.userDirs : "no file");
  }
  unsetenv("XDG_PICTURES_DIR");
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(DesktopScreenshot, NeverOverwritesEitherFileOfAPair) {
  std::string dir = makeTempDir();
  std::time_t when = 1800000000;
  std::string stem = sdlhost::screenshotStem(dir, when, 2);
  EXPECT_EQ(stem.substr(0, dir.size() + 6), dir + "/zyrn-");
  std::ofstream(stem + "-x2.png") << "x";  // only the scaled one of the pair is there
  EXPECT_EQ(sdlhost::screenshotStem(dir, when, 2), stem + "-2");
  std::ofstream(stem + "-2.png") << "x";
  EXPECT_EQ(sdlhost::screenshotStem(dir, when, 2), stem + "-3");
  EXPECT_EQ(sdlhost::screenshotStem(dir, when, 1), stem);  // scale 1 writes no -x file
}

}  // namespace
