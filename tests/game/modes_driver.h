// Driving a game mode called in-process. Input is scheduled in frames counted from the mode's own
// start (its load of cycle.wav right after the match intro, so the intro's length does not
// matter): frame 1 is the first frame the mode presents, and an event "at frame r" is posted right
// after frame r is presented, so the mode sees it from its next poll on. The driver keeps every
// screen presented from the start on, the sound calls with the frame they followed, and taps the
// end screen a few frames after the crash sound, so the mode returns.
#pragma once
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "gfx/effects.h"
#include "gfx/font.h"
#include "platform/device.h"
#include "platform/fmod.h"
#include "support/device_fixture.h"

using Screen = std::vector<uint16_t>;

class ModeDriver : public device::Host {
 public:
  struct Event {
    int frame;
    enum Kind { Down, Up, Tap } kind;
    int code;
  };
  struct Sound {
    int frame;
    std::string line;
  };

  // inner: the host that keeps running (the fixture's), or null. record: keep the screens.
  explicit ModeDriver(device::Host* inner, bool record = true) : inner_(inner), record_(record) {
    device::setHost(this);
  }
  ~ModeDriver() override { device::setHost(inner_); }

  void keyDown(int frame, int code) { events_.push_back({frame, Event::Down, code}); }
  void keyUp(int frame, int code) { events_.push_back({frame, Event::Up, code}); }
  void tap(int frame) { events_.push_back({frame, Event::Tap, 0}); }
  // Holds `from` down and lets `to` go at the same frame: a turn.
  void turn(int frame, int to, int from) {
    keyDown(frame, to);
    keyUp(frame, from);
  }
  // Frames into the end screen at which it is tapped (0: never).
  void setEndTap(int frames) { endTap_ = frames; }
  // Forgets the last match, keeps the schedule: the same match can be played again.
  void rewind() {
    start_ = -1;
    end_ = -1;
    screens.clear();
    sounds.clear();
  }

  // Frames presented before the mode's first one; -1 until the mode has started.
  int start() const { return start_; }
  // The frame on screen when the end screen began (the last frame of the match), -1 before.
  int end() const { return end_; }
  // screens[r]: the screen after frame r (screens[0]: the screen when the mode started).
  std::vector<Screen> screens;
  std::vector<Sound> sounds;

  int count(const std::string& part) const {
    int n = 0;
    for (auto& s : sounds) n += s.line.find(part) != std::string::npos;
    return n;
  }

  void onFrame(uint64_t n) override {
    if (inner_) inner_->onFrame(n);
    if (start_ < 0) return;
    int r = static_cast<int>(n) - start_;
    if (record_) screens.push_back(current());
    for (auto& e : events_)
      if (e.frame == r) post(e);
    if (end_ >= 0 && endTap_ > 0 && r == end_ + endTap_) {
      device::postPenDown(120, 160);
      device::postPenUp();
    }
  }
  void onTrace(const std::string& line) override {
    if (inner_) inner_->onTrace(line);
    if (line.rfind("sound ", 0) != 0) return;
    int now = static_cast<int>(device::framesPresented());
    if (start_ < 0 && line.find("FSOUND_Sample_Load") != std::string::npos &&
        line.find("/cycle.wav") != std::string::npos) {
      start_ = now;
      if (record_) screens.push_back(current());
    }
    if (start_ < 0) return;
    sounds.push_back({now - start_, line});
    if (end_ < 0 && line.find("FSOUND_Sample_Load") != std::string::npos &&
        line.find("cycledead.wav") != std::string::npos)
      end_ = now - start_;
  }
  void onExit(int code) override {
    if (inner_) inner_->onExit(code);
  }

 private:
  static Screen current() {
    Screen s(kScreenPixels);
    device::decodeScreen(s.data());
    return s;
  }
  static void post(const Event& e) {
    if (e.kind == Event::Down) device::postKeyDown(e.code);
    if (e.kind == Event::Up) device::postKeyUp(e.code);
    if (e.kind == Event::Tap) {
      device::postPenDown(100, 100);
      device::postPenUp();
    }
  }
  device::Host* inner_;
  bool record_;
  std::vector<Event> events_;
  int start_ = -1;
  int end_ = -1;
  int endTap_ = 3;
};

// The first end-screen frame that follows `last`: the winner's text, if any, at (40, 40) in red
// (or at the given place), then the first step of a 170-particle burst at (bx, by) in colour.
inline Screen expectedEndFrame(const Screen& last, const char* text, int tx, int ty, int bx, int by,
                               int colour) {
  Screen s = last;
  if (text) drawTextInto(text, tx, ty, 63488, s.data(), kScreenW);
  ParticleBurst burst(bx, by, 170);
  burst.colour = colour;
  Rgb565* saved = drawTarget();
  setDrawTarget(s.data());
  burst.update();
  setDrawTarget(saved);
  return s;
}

// The pixels of screen a that differ from b, as "(x, y)" for a readable failure.
inline std::string firstDifferences(const Screen& a, const Screen& b, int limit = 8) {
  std::string out;
  int n = 0;
  for (int i = 0; i < kScreenPixels && n < limit; ++i)
    if (a[i] != b[i]) {
      out += "(" + std::to_string(i % kScreenW) + ", " + std::to_string(i / kScreenW) + ") ";
      ++n;
    }
  return out.empty() ? "none" : out;
}

// Whether the five-digit score at (100, 2) reads `value`: its blue (31) pixels in the cells are
// exactly those of the digits.
inline bool showsScore(const Screen& s, int value) {
  Screen digits(kScreenPixels, 0);
  char text[16];
  std::snprintf(text, sizeof text, "%05d", value);
  drawTextInto(text, 100, 2, 31, digits.data(), kScreenW);
  for (int y = 2; y < 9; ++y)
    for (int x = 100; x < 140; ++x) {
      int i = y * kScreenW + x;
      if ((digits[i] == 31) != (s[i] == 31)) return false;
    }
  return true;
}

// A booted device with a driver installed over its host, for the mode tests.
class ModeTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // As the menu does before any mode: the sound library is open.
    FSOUND_Init(22050, 32, 2);
    driver_ = std::make_unique<ModeDriver>(&host());
  }
  void TearDown() override {
    driver_.reset();  // gives the device back to the fixture's host before it goes
    DeviceTest::TearDown();
  }
  ModeDriver& drive() { return *driver_; }
  // The screen after frame r of the mode (throws, so the test fails, when there is none).
  const Screen& frame(int r) const { return driver_->screens.at(static_cast<size_t>(r)); }
  void playMode(void (*mode)()) {
    mode();
    EXPECT_GE(drive().start(), 0) << "the mode never started";
    EXPECT_GE(drive().end(), 0) << "the match never ended";
  }
  // The end screen's first frame is the last frame of the match with the text and the burst.
  void expectEnd(const char* text, int tx, int ty, int bx, int by, int colour) {
    int e = drive().end();
    ASSERT_GE(e, 0);
    ASSERT_GT(static_cast<int>(drive().screens.size()), e + 1);
    Screen expected = expectedEndFrame(frame(e), text, tx, ty, bx, by, colour);
    EXPECT_TRUE(frame(e + 1) == expected)
        << "differs at " << firstDifferences(frame(e + 1), expected);
  }
  // The clock when frame n (counted from the mode's start) was presented, from the trace.
  uint32_t tickOf(int r) {
    std::string prefix = "frame " + std::to_string(drive().start() + r) + " ";
    for (auto& line : host().traceLines())
      if (line.rfind(prefix, 0) == 0)
        return static_cast<uint32_t>(std::stoul(line.substr(prefix.size())));
    ADD_FAILURE() << "no trace line for frame " << r;
    return 0;
  }

 private:
  std::unique_ptr<ModeDriver> driver_;
};

// Plays the scripted match `mode` many times in a row and expects the heap to end where it began:
// every resource a match takes is given back when it returns.
inline void expectMatchesGrowNoMemory(ModeDriver& quiet, void (*mode)()) {
  auto once = [&] {
    quiet.rewind();
    mode();
    ASSERT_GE(quiet.end(), 0);
  };
  for (int i = 0; i < 3; ++i) once();  // the first matches make what lives for the whole run
  size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 50; ++i) once();
  EXPECT_EQ(mallinfo2().uordblks, before);
}
