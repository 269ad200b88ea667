// The headless host: the virtual clock's rule, and what a run leaves behind (trace, dumps,
// recording, WAV), driven frame by frame through the device without the game.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/common/png.h"
#include "host/headless/headless_host.h"
#include "platform/device.h"
#include "platform/win.h"
#include "support/device_fixture.h"
#include "support/png_read.h"

namespace {

TEST(VirtualClock, EveryReadMovesOneMillisecond) {
  headless::VirtualClock c(0, 60);
  EXPECT_EQ(c.read(), 0u);
  EXPECT_EQ(c.read(), 1u);
  EXPECT_EQ(c.read(), 2u);
  EXPECT_EQ(c.peek(), 3u);
  EXPECT_EQ(c.peek(), 3u) << "peeking does not move it";
}

TEST(VirtualClock, FrameKEndsAtStartPlusFloorOfKPeriods) {
  const struct {
    int fps;
    std::vector<uint32_t> ends;
  } cases[] = {
      {60, {16, 33, 50, 66, 83, 100, 116}},
      {30, {33, 66, 100, 133}},
      {50, {20, 40, 60}},
      {1000, {1, 2, 3}},
      {7, {142, 285, 428, 571, 714, 857, 1000}},
  };
  for (auto& c : cases) {
    headless::VirtualClock clock(100, c.fps);
    for (size_t k = 0; k < c.ends.size(); ++k) {
      clock.frame();
      EXPECT_EQ(clock.peek(), 100 + c.ends[k]) << c.fps << " fps, frame " << k + 1;
    }
  }
}

// A frame ends one period after the previous frame's end, or at the counter now when the reads
// since took it further: reads within a period are absorbed, more push the frame's end.
TEST(VirtualClock, AFrameEndsAtTheLaterOfTheCounterAndOnePeriodOn) {
  const struct {
    int reads;
    uint32_t end;
    const char* why;
  } steps[] = {
      {2, 16, "2 reads inside the first period (16 ms)"},
      {5, 33, "5 more: 21, still before 16 + 17"},
      {20, 53, "20 more: 53, past 33 + 17 = 50: the frame ends now"},
      {0, 69, "no reads: one period (16) after 53"},
      {17, 86, "17 reads reach 86 exactly: equal to 69 + 17"},
      {18, 104, "18 reads reach 104: one past 86 + 17"},
  };
  headless::VirtualClock c(0, 60);
  for (auto& s : steps) {
    for (int i = 0; i < s.reads; ++i) c.read();
    c.frame();
    EXPECT_EQ(c.peek(), s.end) << s.why;
  }
  // 600 frames at 60 fps are exactly ten seconds.
  headless::VirtualClock d(0, 60);
  for (int i = 0; i < 600; ++i) d.frame();
  EXPECT_EQ(d.peek(), 10000u);
  // And a frame pushed by reads does not shift the periods that follow: frame k + 1's period is
  // still floor((k + 1) * 1000 / fps) - floor(k * 1000 / fps).
  headless::VirtualClock e(0, 30);
  e.frame();                              // 33
  for (int i = 0; i < 40; ++i) e.read();  // 73
  e.frame();                              // frame 2: max(73, 33 + 33)
  EXPECT_EQ(e.peek(), 73u);
  e.frame();  // frame 3's period is 34
  EXPECT_EQ(e.peek(), 107u);
}

TEST(VirtualClock, SetRelabelsTheCounterWithoutMovingTheFrames) {
  headless::VirtualClock c(0, 60);
  c.frame();  // 16
  c.set(1000);
  EXPECT_EQ(c.read(), 1000u);
  c.frame();  // 17 after the end of frame 1, now 1000 - 16 + 33
  EXPECT_EQ(c.peek(), 1017u);
}

TEST(VirtualClock, UnpacedFramesAddNothing) {
  headless::VirtualClock c(5, 0);
  c.frame();
  c.frame();
  EXPECT_EQ(c.peek(), 5u);
  EXPECT_EQ(c.read(), 5u);
  EXPECT_EQ(c.peek(), 6u);
}

TEST(VirtualClock, WrapsModulo32Bits) {
  headless::VirtualClock c(0xFFFFFFFEu, 60);
  EXPECT_EQ(c.read(), 0xFFFFFFFEu);
  EXPECT_EQ(c.read(), 0xFFFFFFFFu);
  EXPECT_EQ(c.read(), 0u);
  c.frame();  // 16 ms after the start, past the wrap
  EXPECT_EQ(c.peek(), 14u);
  // The later of the two is taken on the counter that does not wrap: reads across the wrap still
  // push the frame's end.
  headless::VirtualClock d(0xFFFFFFF0u, 60);
  for (int i = 0; i < 20; ++i) d.read();
  d.frame();
  EXPECT_EQ(d.peek(), 4u);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A booted device without the game: every peek on an empty queue is one presented frame.
class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    device::Config config;
    config.storageRoot = dir_;
    config.instanceDir = dir_;
    device::boot(config);
    device::setExitHook([](int code) { throw ProcessExit{code}; });
  }
  void TearDown() override {
    device::setExitHook(nullptr);
    host_.reset();
  }
  headless::HeadlessHost& make(const automation::Options& o, automation::SessionHooks hooks = {}) {
    host_ = std::make_unique<headless::HeadlessHost>(o, std::move(hooks));
    auto failure = host_->install();
    EXPECT_FALSE(failure) << failure->message;
    return *host_;
  }
  static void frame() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
  std::unique_ptr<headless::HeadlessHost> host_;
};

TEST_F(HeadlessRun, TracesEveryFrameWithTheClockAndThePictureCrc) {
  automation::Options o;
  o.fps = 60;
  o.tracePath = path("t.txt");
  auto& h = make(o);
  size_t bytes = 0;
  unsigned char* mem = device::displayMemory(&bytes);
  frame();  // all black
  std::memset(mem, 0xFF, bytes);
  frame();  // all white
  GetTickCount();
  GetTickCount();
  frame();  // 35 after the reads, the period takes it to 50
  device::notifyExit(3);
  std::vector<uint16_t> black(240 * 320, 0), white(240 * 320, 0xFFFF);
  char expect[3][64];
  std::snprintf(expect[0], 64, "frame 1 16 %08x", automation::pictureCrc(black.data()));
  std::snprintf(expect[1], 64, "frame 2 33 %08x", automation::pictureCrc(white.data()));
  std::snprintf(expect[2], 64, "frame 3 50 %08x", automation::pictureCrc(white.data()));
  std::vector<std::string> want = {expect[0], expect[1], expect[2], "exit 3"};
  EXPECT_EQ(h.traceLines(), want);
  EXPECT_EQ(lines(slurp(o.tracePath)), want);
}

TEST_F(HeadlessRun, ExitIsWrittenOnceAndTraceLinesPassThrough) {
  auto& h = make(automation::Options{});
  device::trace("sound FSOUND_Init 22050 32 2");
  h.onShowRequest();
  device::notifyExit(0);
  h.onExit(1);  // a second call changes nothing
  std::vector<std::string> want = {"sound FSOUND_Init 22050 32 2", "show", "exit 0"};
  EXPECT_EQ(h.traceLines(), want);
  EXPECT_EQ(h.showRequests(), 1u);
}

TEST_F(HeadlessRun, FrameLimitEndsAfterThatFramesEvents) {
  automation::Options o;
  o.frames = 2;
  o.recordPath = path("r.txt");
  std::string error;
  ASSERT_TRUE(automation::parseScript("2 key down up\n3 key down down\n", &o.script, &error));
  auto& h = make(o);
  frame();
  try {
    frame();
    FAIL() << "no end at the frame limit";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(h.traceLines().back(), "exit 0");
  auto rec = lines(slurp(o.recordPath));
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[0][0], '#');
  EXPECT_EQ(rec[1], "2 key down up") << "frame 2's events come before the end, frame 3's never";
  EXPECT_EQ(rec[2], "# zyrn-end frame=2 stop=input");
}

TEST_F(HeadlessRun, FrameLimitCallbackReplacesTheExit) {
  automation::Options o;
  o.frames = 1;
  make(o, {[] { throw FrameLimitReached{device::framesPresented()}; }, nullptr});
  try {
    frame();
    FAIL();
  } catch (const FrameLimitReached& f) {
    EXPECT_EQ(f.frame, 1u);
  }
}

TEST_F(HeadlessRun, RecordsTheScriptAsPostedFromFrameZeroOn) {
  automation::Options o;
  o.recordPath = path("r.txt");
  const char* script =
      "# comment\n0 key press button2\n0 tap 3 4\n2 pen down 1 2\n2 pen move 2 3\n2 pen up\n"
      "3 settingchange\n";
  std::string error;
  ASSERT_TRUE(automation::parseScript(script, &o.script, &error));
  make(o);
  // Frame-0 events are already recorded before any frame.
  for (int i = 0; i < 4; ++i) frame();
  device::notifyExit(0);
  // Then the end: the run ended after frame 4, outside a frame's input (as the game's EXIT does).
  std::vector<std::string> want = {"0 key press button2",
                                   "0 tap 3 4",
                                   "2 pen down 1 2",
                                   "2 pen move 2 3",
                                   "2 pen up",
                                   "3 settingchange",
                                   "# zyrn-end frame=4 stop=next"};
  auto rec = lines(slurp(o.recordPath));
  ASSERT_FALSE(rec.empty());
  rec.erase(rec.begin());
  EXPECT_EQ(rec, want);
}

TEST_F(HeadlessRun, DumpsThePictureShownAfterItsFrame) {
  automation::Options o;
  o.dumps = {{2, path("a.png")}, {2, path("b.png")}, {9, path("never.png")}};
  make(o);
  size_t bytes = 0;
  unsigned char* mem = device::displayMemory(&bytes);
  frame();
  mem[0] = 0x00;  // pixel (0, 0) = 0xF800, little-endian
  mem[1] = 0xF8;
  frame();
  mem[1] = 0;  // changed after the dump: not in it
  frame();
  for (const char* name : {"a.png", "b.png"}) {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> px = readPngRgb(path(name), &w, &h);
    ASSERT_FALSE(px.empty()) << name;
    EXPECT_EQ(w, 240u);
    EXPECT_EQ(h, 320u);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 0);
  }
  EXPECT_FALSE(std::ifstream(path("never.png")).good());
}

uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

TEST_F(HeadlessRun, AudioOutIsAWavAsLongAsTheVirtualTime) {
  automation::Options o;
  o.fps = 60;
  o.headless.audioOut = path("mix.wav");
  make(o);
  for (int i = 0; i < 60; ++i) frame();         // exactly 1000 ms
  for (int i = 0; i < 10; ++i) GetTickCount();  // and 10 reads
  device::notifyExit(0);
  std::string wav = slurp(o.headless.audioOut);
  const uint32_t frames = 1010 * 22050 / 1000;
  ASSERT_EQ(wav.size(), 44 + frames * 4);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), 36 + frames * 4);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 24), 22050u);
  EXPECT_EQ(le32(wav, 32) & 0xFFFF, 4u) << "stereo 16-bit frames";
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), frames * 4);
}

TEST_F(HeadlessRun, UnwritableOutputsAreRefusedNamingTheOption) {
  const struct {
    const char* option;
    automation::Options o;
  } cases[] = {
      {"--trace",
       [] {
         automation::Options o;
         o.tracePath = "/nonexistent/t.txt";
         return o;
       }()},
      {"--record",
       [] {
         automation::Options o;
         o.recordPath = "/nonexistent/r.txt";
         return o;
       }()},
      {"--audio-out",
       [] {
         automation::Options o;
         o.headless.audioOut = "/nonexistent/a.wav";
         return o;
       }()},
  };
  for (auto& c : cases) {
    headless::HeadlessHost h(c.o);
    auto failure = h.open();
    ASSERT_TRUE(failure) << c.option;
    EXPECT_EQ(failure->kind, automation::Failure::Usage) << c.option;
    EXPECT_EQ(failure->message.rfind(std::string(c.option) + ": cannot write '/nonexistent/", 0),
              0u)
        << failure->message;
  }
}

TEST_F(HeadlessRun, ExitActionsRunAfterTheTraceIsClosed) {
  automation::Options o;
  o.tracePath = path("t.txt");
  auto& h = make(o);
  std::string seen;
  h.exitPath().at(automation::ExitPath::Folder, [&](int) { seen = slurp(o.tracePath); });
  frame();
  device::notifyExit(0);
  EXPECT_NE(seen.find("exit 0\n"), std::string::npos);
}

// The source of a session's input as the network sees it, without the network: what this side
// hands over each frame is posted back as it is (an input delay of 0).
struct EchoLockstep : automation::LockstepSource {
  std::vector<std::string> handed;  // "FRAME: EVENT; ..." for every frame with events
  std::vector<automation::Event> exchange(uint64_t n, uint32_t, uint32_t,
                                          std::vector<automation::Event> local) override {
    std::string line;
    for (const automation::Event& e : local) line += automation::formatEvent(e) + "; ";
    if (!line.empty()) handed.push_back(std::to_string(n) + ": " + line);
    return local;
  }
  void finish(int) override {}
};

// A key tap goes to a session as the key down and key up it stands for, on the frames it has in
// a run of its own (the up first among the frame's events), so no tap ever travels; the
// recording holds the two.
TEST_F(HeadlessRun, AKeyTapReachesTheLockstepAsItsKeyDownAndUp) {
  automation::Options o;
  o.recordPath = path("r.txt");
  std::string error;
  ASSERT_TRUE(automation::parseScript(
      "3 key tap right\n5 key tap up 3\n5 key press button1\n6 key down left\n", &o.script,
      &error));
  auto& h = make(o);
  EchoLockstep echo;
  h.useLockstep(&echo);
  for (int i = 0; i < 10; ++i) frame();
  device::notifyExit(0);
  std::vector<std::string> want = {"3: 3 key down right; ",
                                   "5: 5 key up right; 5 key down up; 5 key press button1; ",
                                   "6: 6 key down left; ", "8: 8 key up up; "};
  EXPECT_EQ(echo.handed, want);
  auto rec = lines(slurp(o.recordPath));
  ASSERT_FALSE(rec.empty());
  rec.erase(rec.begin());
  EXPECT_EQ(rec, (std::vector<std::string>{"3 key down right", "5 key up right", "5 key down up",
                                           "5 key press button1", "6 key down left", "8 key up up",
                                           "# zyrn-end frame=10 stop=next"}));
}

}  // namespace
