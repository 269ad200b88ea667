// The cost of one frame of each of the game's loops, unpaced, through the real game code on a
// booted headless device (the generated pictures as its storage, a virtual clock that adds
// nothing per frame), each beside the floor of its unavoidable work. All are reported as
// x_memcpy, a ratio to one screen copy measured in the same run.
//
// The loops block (the menu never returns, a mode returns when its end screen is tapped), so a
// frame is timed from the outside: a host records the time of every presented frame, a mode is
// played with a fixed input schedule, and each benchmark iteration is one interval between two
// consecutive frames of the loop it measures (manual time). The menu frame and presentFrame are
// per-frame functions and are timed directly. The host does nothing else on a frame: the
// single-instance poll and the trace of the real hosts are not part of these figures (the
// whole-program runner, bench/throughput.py, has them).
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio.h"
#include "game/intro.h"
#include "game/menu.h"
#include "game/modes.h"
#include "gfx/backbuffer.h"
#include "gfx/tga.h"
#include "host/common/checksum.h"
#include "host/headless/virtual_clock.h"
#include "platform/device.h"
#include "platform/fmod.h"
#include "shell/present.h"
#include "shell/shell.h"

namespace {

using bench::Clock;
using bench::LoopTimer;
using bench::reportRatio;

struct Stop {};  // thrown by the exit hook or the frame limit: a loop that went astray ends

std::string gameRoot() { return ZYRN_TEST_DEVICE_ROOT; }

// The times of every presented frame and the frames of the mode's markers, and the input of
// a match posted in frames counted from the mode's start (its load of cycle.wav).
class FrameRecorder : public device::Host {
 public:
  struct Event {
    int frame;
    enum Kind { Down, Up, Tap } kind;
    int code;
  };
  std::vector<Clock::time_point> at;  // at[n]: when frame n was presented (at[0]: unused)
  int start = -1;                     // the frame on screen when the mode loaded cycle.wav
  int end = -1;                       // the last frame of the match
  int endTap = 100;                   // frames into the end screen when it is tapped
  std::vector<Event> events;
  uint64_t limit = device::framesPresented() + 5000;

  void onFrame(uint64_t n) override {
    if (at.size() <= n) at.resize(n + 1);
    at[n] = Clock::now();
    if (n >= limit) throw Stop{};
    if (start < 0) return;
    const int r = static_cast<int>(n) - start;
    for (auto& e : events)
      if (e.frame == r) post(e);
    if (end >= 0 && r == end + endTap) {
      device::postPenDown(120, 160);
      device::postPenUp();
    }
    at[n] = Clock::now();  // the input is the host's, not the next frame's
  }
  void onTrace(const std::string& line) override {
    if (line.find("FSOUND_Sample_Load") == std::string::npos) return;
    const int now = static_cast<int>(device::framesPresented());
    if (start < 0 && line.find("/cycle.wav") != std::string::npos) start = now;
    if (start >= 0 && end < 0 && line.find("cycledead.wav") != std::string::npos) end = now - start;
  }
  // Seconds between frame n - 1 and frame n.
  double interval(int n) const {
    return std::chrono::duration<double>(at[static_cast<size_t>(n)] -
                                         at[static_cast<size_t>(n) - 1])
        .count();
  }

 private:
  static void post(const Event& e) {
    if (e.kind == Event::Down) device::postKeyDown(e.code);
    if (e.kind == Event::Up) device::postKeyUp(e.code);
    if (e.kind == Event::Tap) {
      device::postPenDown(100, 100);
      device::postPenUp();
    }
  }
};

// A booted device of this profile with start-up run, a clock that adds nothing per frame and
// an exit that throws; the previous one is released first.
class BootedDevice {
 public:
  explicit BootedDevice(device::Profile profile = device::Profile::Portrait16) {
    instance_ = (std::filesystem::temp_directory_path() / "zyrn-bench-XXXXXX").string();
    if (!mkdtemp(instance_.data())) instance_.clear();
    device::Config config;
    config.profile = profile;
    config.storageRoot = gameRoot();
    config.instanceDir = instance_;
    device::boot(config);
    device::setClock(&clock_);
    device::setHost(nullptr);
    device::setExitHook([](int) { throw Stop{}; });
    ok_ = startUp(nullptr, SW_SHOW);
  }
  ~BootedDevice() {
    if (backBuffer) releaseAll();
    device::setHost(nullptr);
    device::setClock(nullptr);
    device::setExitHook(nullptr);
    std::error_code ec;
    if (!instance_.empty()) std::filesystem::remove_all(instance_, ec);
  }
  bool ok() const { return ok_; }

 private:
  headless::VirtualClock clock_{0, 0};
  std::string instance_;
  bool ok_ = false;
};

const device::Profile kProfiles[] = {device::Profile::Portrait16, device::Profile::Wide16,
                                     device::Profile::Rotated16,  device::Profile::Grey4,
                                     device::Profile::H3800,      device::Profile::Other8};

// ---- the menu ----

void BM_MenuFrame(benchmark::State& state) {
  BootedDevice booted;
  if (!booted.ok()) return state.SkipWithError("start-up failed");
  playTitleSequence();
  LoopTimer timer;
  for (auto _ : state) drawMenuFrame();
  reportRatio(state, timer.seconds());
  FSOUND_Close();
}
BENCHMARK(BM_MenuFrame);

// One frame of the logo's slide-in: the intervals between frames 2 to 105 of the title sequence.
void BM_SlideInFrame(benchmark::State& state) {
  BootedDevice booted;
  if (!booted.ok()) return state.SkipWithError("start-up failed");
  std::vector<double> intervals;
  double total = 0;
  for (auto _ : state) {
    if (intervals.empty()) {
      state.PauseTiming();
      FrameRecorder rec;
      device::setHost(&rec);
      const int first = static_cast<int>(device::framesPresented()) + 2;
      try {
        playTitleSequence();
      } catch (const Stop&) {
        return state.SkipWithError("the title sequence went astray");
      }
      FSOUND_Close();
      device::setHost(nullptr);
      for (int n = first + 1; n <= first + 103; ++n) intervals.push_back(rec.interval(n));
      state.ResumeTiming();
    }
    state.SetIterationTime(intervals.back());
    total += intervals.back();
    intervals.pop_back();
  }
  reportRatio(state, total);
}
BENCHMARK(BM_SlideInFrame)->UseManualTime()->Iterations(3000);

// ---- the modes ----

using E = FrameRecorder::Event;
// The whole-program tests' matches (tests/e2e/modes_test.cpp).
const std::vector<E> kTrainingInput = {
    {2, E::Down, device::kKeyRight}, {47, E::Down, device::kKeyDown},
    {47, E::Up, device::kKeyRight},  {117, E::Down, device::kKeyLeft},
    {117, E::Up, device::kKeyDown},  {147, E::Down, device::kKeyUp},
    {147, E::Up, device::kKeyLeft},  {182, E::Down, device::kKeyRight},
    {182, E::Up, device::kKeyUp},    {192, E::Down, device::kKeyDown},
    {192, E::Up, device::kKeyRight}};
const std::vector<E> kVersusInput = {{2, E::Down, device::kKeyRight},
                                     {97, E::Down, device::kKeyDown},
                                     {97, E::Up, device::kKeyRight},
                                     {117, E::Down, device::kKeyLeft},
                                     {117, E::Up, device::kKeyDown}};
const std::vector<E> kTwoPlayersInput = {
    {4, E::Down, device::kKeyRight}, {20, E::Down, device::kButton2},
    {20, E::Up, device::kButton2},   {40, E::Down, device::kKeyDown},
    {40, E::Up, device::kKeyRight},  {60, E::Down, device::kButton4},
    {60, E::Up, device::kButton4},   {80, E::Down, device::kKeyLeft},
    {80, E::Up, device::kKeyDown}};

enum class Part { Intro, Steps, Explosion };

struct ModeCase {
  void (*run)();
  const std::vector<E>* input;
  int firstStep;  // frames from the mode's start before its steps (the opening pictures)
};
const ModeCase kTraining = {runTraining, &kTrainingInput, 3};
const ModeCase kVersus = {runVersusComputer, &kVersusInput, 3};
const ModeCase kTwoPlayers = {runTwoPlayers, &kTwoPlayersInput, 3};

// Plays the match once and appends the intervals of the part asked for: the intro's animation
// frames (after the splash and "ZYRN.", before the grid at rest), the match's steps (every frame
// from the first step to the last frame of the match, turns included), or the end screen's
// frames up to its tap.
void playOnce(const ModeCase& mode, Part part, std::vector<double>* intervals) {
  FrameRecorder rec;
  rec.events = *mode.input;
  device::setHost(&rec);
  const int before = static_cast<int>(device::framesPresented());
  try {
    mode.run();
  } catch (const Stop&) {
  }
  device::setHost(nullptr);
  if (rec.start < 0 || rec.end < 0) return;
  int from = 0, to = -1;
  switch (part) {
    case Part::Intro:  // frame before + 1: the splash; + 2: "ZYRN."; + 3 on: the animation
      from = before + 4;
      to = rec.start - 1;
      break;
    case Part::Steps:
      from = rec.start + mode.firstStep + 1;
      to = rec.start + rec.end;
      break;
    case Part::Explosion:
      from = rec.start + rec.end + 2;
      to = rec.start + rec.end + rec.endTap;
      break;
  }
  for (int n = from; n <= to; ++n) intervals->push_back(rec.interval(n));
}

void modeBench(benchmark::State& state, const ModeCase& mode, Part part) {
  BootedDevice booted;
  if (!booted.ok()) return state.SkipWithError("start-up failed");
  FSOUND_Init(22050, 32, 2);  // as the menu does before any mode
  std::vector<double> intervals;
  double total = 0;
  for (auto _ : state) {
    if (intervals.empty()) {
      state.PauseTiming();
      playOnce(mode, part, &intervals);
      state.ResumeTiming();
      if (intervals.empty()) {
        state.SkipWithError("the match did not play");
        break;
      }
    }
    state.SetIterationTime(intervals.back());
    total += intervals.back();
    intervals.pop_back();
  }
  FSOUND_Close();
  reportRatio(state, total);
}

void BM_IntroFrame(benchmark::State& state) { modeBench(state, kTraining, Part::Intro); }
void BM_TrainingStep(benchmark::State& state) { modeBench(state, kTraining, Part::Steps); }
void BM_VersusStep(benchmark::State& state) { modeBench(state, kVersus, Part::Steps); }
void BM_TwoPlayersStep(benchmark::State& state) { modeBench(state, kTwoPlayers, Part::Steps); }
void BM_ExplosionStep(benchmark::State& state) { modeBench(state, kTraining, Part::Explosion); }
// Fixed counts: each refill plays a whole match, so the usual search for a count would play
// hundreds of them.
BENCHMARK(BM_IntroFrame)->UseManualTime()->Iterations(4000);
BENCHMARK(BM_TrainingStep)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_VersusStep)->UseManualTime()->Iterations(10000);
BENCHMARK(BM_TwoPlayersStep)->UseManualTime()->Iterations(10000);
BENCHMARK(BM_ExplosionStep)->UseManualTime()->Iterations(10000);

// ---- presentation and the trace's checksum, on each device profile ----

void fillPattern() {
  for (int i = 0; i < kScreenPixels; ++i) backBuffer[i] = static_cast<Rgb565>(i * 2654435761u >> 7);
}

void BM_PresentFrame(benchmark::State& state) {
  const device::Profile profile = kProfiles[state.range(0)];
  state.SetLabel(device::profileName(profile));
  BootedDevice booted(profile);
  if (!booted.ok()) return state.SkipWithError("start-up failed");
  fillPattern();
  LoopTimer timer;
  for (auto _ : state) {
    presentFrame();
    benchmark::ClobberMemory();
  }
  reportRatio(state, timer.seconds());
}
BENCHMARK(BM_PresentFrame)->DenseRange(0, 5);

// The checksum the trace writes for the frame on screen now; Plain: zlib's own CRC.
void BM_TraceChecksum(benchmark::State& state) {
  const device::Profile profile = kProfiles[state.range(0)];
  state.SetLabel(device::profileName(profile));
  BootedDevice booted(profile);
  if (!booted.ok()) return state.SkipWithError("start-up failed");
  fillPattern();
  presentFrame();
  automation::setCrcPath(state.range(1) ? automation::CrcPath::Plain : automation::CrcPath::Best);
  LoopTimer timer;
  for (auto _ : state) benchmark::DoNotOptimize(automation::screenChecksum());
  reportRatio(state, timer.seconds());
  automation::setCrcPath(automation::CrcPath::Best);
}
BENCHMARK(BM_TraceChecksum)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0}})->Args({0, 1});

// ---- the floors ----

// A menu frame's unavoidable work: open and read the backdrop file (from the page cache), turn
// its 76,800 indices into pixels (through a ready table of pixel pairs, eight pixels a step,
// the fastest conversion we have), and one screen copy into the display.
void BM_FloorMenuFrame(benchmark::State& state) {
  const std::string path = gameRoot() + "/Program Files/Zyrn/zyrn2.tga";
  std::vector<unsigned char> file(786 + kScreenPixels);
  std::vector<Rgb565> picture(kScreenPixels), display(kScreenPixels);
  std::vector<uint32_t> pairs(65536);
  for (uint32_t i = 0; i < 65536; ++i) pairs[i] = (i & 0xFF) * 257u | ((i >> 8) * 257u) << 16;
  LoopTimer timer;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("no zyrn2.tga");
    const ssize_t got = ::read(fd, file.data(), file.size());
    ::close(fd);
    benchmark::DoNotOptimize(got);
    const unsigned char* in = file.data() + 786;
    for (int i = 0; i < kScreenPixels; i += 8) {
      uint64_t w;
      std::memcpy(&w, in + i, 8);
      const uint64_t p0 = pairs[w & 0xFFFF] | static_cast<uint64_t>(pairs[(w >> 16) & 0xFFFF])
                                                  << 32;
      const uint64_t p1 = pairs[(w >> 32) & 0xFFFF] | static_cast<uint64_t>(pairs[w >> 48]) << 32;
      std::memcpy(&picture[i], &p0, 8);
      std::memcpy(&picture[i + 4], &p1, 8);
    }
    std::memcpy(display.data(), picture.data(), kScreenBytes);
    benchmark::ClobberMemory();
  }
  reportRatio(state, timer.seconds());
}
BENCHMARK(BM_FloorMenuFrame);

// A training step's: the trail map into the back buffer, the back buffer into the display.
void BM_FloorTwoCopies(benchmark::State& state) {
  std::vector<Rgb565> a(kScreenPixels, 3), b(kScreenPixels), c(kScreenPixels);
  LoopTimer timer;
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kScreenBytes);
    benchmark::ClobberMemory();
    std::memcpy(c.data(), b.data(), kScreenBytes);
    benchmark::ClobberMemory();
  }
  reportRatio(state, timer.seconds());
}
BENCHMARK(BM_FloorTwoCopies);

// An intro frame: its 76,800 texel reads, one load each, along a walk that costs nothing to
// step and stays in the first-level cache (three texels on from the last, along the texture's
// rows), each loaded into its lane of an eight-pixel store as the intro does, and one screen
// copy to present it.
void BM_FloorIntroFrame(benchmark::State& state) {
  std::vector<Rgb565> texture(kGridTexels), frame(kScreenPixels), display(kScreenPixels);
  for (int i = 0; i < kGridTexels; ++i) texture[i] = static_cast<Rgb565>(i * 7);
  LoopTimer timer;
  for (auto _ : state) {
    uint32_t at = 0;
    for (int i = 0; i < kScreenPixels; i += 8, at += 8 * 3) {
      __m128i eight = _mm_cvtsi32_si128(texture[at & 0xFFFF]);
      eight = _mm_insert_epi16(eight, texture[(at + 3) & 0xFFFF], 1);
      eight = _mm_insert_epi16(eight, texture[(at + 6) & 0xFFFF], 2);
      eight = _mm_insert_epi16(eight, texture[(at + 9) & 0xFFFF], 3);
      eight = _mm_insert_epi16(eight, texture[(at + 12) & 0xFFFF], 4);
      eight = _mm_insert_epi16(eight, texture[(at + 15) & 0xFFFF], 5);
      eight = _mm_insert_epi16(eight, texture[(at + 18) & 0xFFFF], 6);
      eight = _mm_insert_epi16(eight, texture[(at + 21) & 0xFFFF], 7);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(frame.data() + i), eight);
    }
    benchmark::ClobberMemory();
    std::memcpy(display.data(), frame.data(), kScreenBytes);
    benchmark::ClobberMemory();
  }
  reportRatio(state, timer.seconds());
}
BENCHMARK(BM_FloorIntroFrame);

// A versus step's: the two copies and the computer's cycle picture read from its file.
void BM_FloorVersusStep(benchmark::State& state) {
  const std::string path = gameRoot() + "/Program Files/Zyrn/airight.tga";
  std::vector<unsigned char> file(786 + 640);
  std::vector<Rgb565> a(kScreenPixels, 3), b(kScreenPixels), c(kScreenPixels);
  LoopTimer timer;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("no airight.tga");
    benchmark::DoNotOptimize(::read(fd, file.data(), file.size()));
    ::close(fd);
    std::memcpy(b.data(), a.data(), kScreenBytes);
    benchmark::ClobberMemory();
    std::memcpy(c.data(), b.data(), kScreenBytes);
    benchmark::ClobberMemory();
  }
  reportRatio(state, timer.seconds());
}
BENCHMARK(BM_FloorVersusStep);

// The checksum's: one pass reading 153,600 bytes.
void BM_FloorOnePass(benchmark::State& state) {
  std::vector<uint64_t> words(kScreenBytes / 8, 0x0123456789ABCDEFull);
  LoopTimer timer;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint64_t w : words) sum += w;
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  reportRatio(state, timer.seconds());
}
BENCHMARK(BM_FloorOnePass);

}  // namespace
