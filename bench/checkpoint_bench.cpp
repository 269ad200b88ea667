// What a checkpoint costs natively (host/headless/fork_checkpoints.h): taking one (the fork, the
// copy then held), running again from it (the copy resumed, K frames of the game in it, its
// records read back, the copy reaped), and the memory a held one keeps for itself: the pages the
// run wrote in the K frames since it, which the copy no longer shares (its Private_Dirty in
// /proc/PID/smaps_rollup, read just before it runs again).
//
// Measured on the training match of the whole-program tests, in this process: a booted headless
// device, a host that takes a checkpoint at every frame and runs the one of K frames before again,
// as --sync-test K does. Times are reported as x_memcpy (ratio.h); memory as held_x_screen, the
// mean bytes held over one screen copy (153,600 bytes), and held_max_x_screen. The fork's cost
// grows with the process's mapped memory: this process (the benchmark library besides the game)
// is of the program's size (about 34 MB resident).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "game/modes.h"
#include "gfx/backbuffer.h"
#include "host/common/checksum.h"
#include "host/headless/fork_checkpoints.h"
#include "host/headless/virtual_clock.h"
#include "platform/device.h"
#include "platform/fmod.h"
#include "shell/shell.h"

namespace {

using bench::Clock;

struct Stop {};

// The training match's input (tests/e2e/modes_test.cpp), frames from the mode's start.
struct Input {
  int frame;
  bool down;
  int code;
};
const std::vector<Input> kTraining = {
    {2, true, device::kKeyRight},   {47, true, device::kKeyDown},   {47, false, device::kKeyRight},
    {117, true, device::kKeyLeft},  {117, false, device::kKeyDown}, {147, true, device::kKeyUp},
    {147, false, device::kKeyLeft}, {182, true, device::kKeyRight}, {182, false, device::kKeyUp},
    {192, true, device::kKeyDown},  {192, false, device::kKeyRight}};

struct Samples {
  std::vector<double> take, again;  // seconds
  std::vector<uint64_t> held;       // bytes
  std::string why;                  // a checkpoint not taken
};

// Takes a checkpoint at every frame of the match and runs the one of K frames before again.
class CheckpointHost : public device::Host {
 public:
  CheckpointHost(int k, Samples* out) : k_(static_cast<uint64_t>(k)), out_(out) {}
  void onFrame(uint64_t n) override {
    if (start_ >= 0) {
      const int r = static_cast<int>(n) - start_;
      if (r > 260) {
        if (!cps_.runningAgain()) throw Stop{};
      }
      for (const Input& i : kTraining)
        if (i.frame == r) i.down ? device::postKeyDown(i.code) : device::postKeyUp(i.code);
    }
    automation::FrameRecord rec;
    rec.frame = n;
    rec.checksum = automation::screenChecksum();
    if (cps_.runningAgain()) return cps_.ranFrame(rec);
    if (start_ < 0) return;
    if (k_ == 0 && first_ != UINT64_MAX) {  // one checkpoint, held ever longer
      out_->held.push_back(cps_.bytesHeld(first_));
      return;
    }
    if (first_ != UINT64_MAX && n >= first_ + k_) {
      out_->held.push_back(cps_.bytesHeld(n - k_));
      std::vector<automation::FrameRecord> again;
      const auto t0 = Clock::now();
      cps_.runAgain(n - k_, n, &again);
      out_->again.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      if (again.size() != k_) throw Stop{};
    }
    const auto t0 = Clock::now();
    if (auto f = cps_.take(n)) {
      out_->why = f->message;
      throw Stop{};
    }
    if (cps_.runningAgain()) return;  // the copy, resumed
    out_->take.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (first_ == UINT64_MAX) first_ = n;
  }
  void onTrace(const std::string& line) override {
    if (start_ < 0 && line.find("FSOUND_Sample_Load") != std::string::npos &&
        line.find("/cycle.wav") != std::string::npos)
      start_ = static_cast<int>(device::framesPresented());
  }

 private:
  uint64_t k_;
  Samples* out_;
  headless::ForkCheckpoints cps_;
  int start_ = -1;
  uint64_t first_ = UINT64_MAX;
};

// One match played with checkpoints: its samples.
Samples play(int k) {
  Samples s;
  const std::string root = ZYRN_TEST_DEVICE_ROOT;
  std::string instance = (std::filesystem::temp_directory_path() / "zyrn-bench-XXXXXX").string();
  if (!mkdtemp(instance.data())) instance.clear();
  device::Config config;
  config.storageRoot = root;
  config.instanceDir = instance;
  device::boot(config);
  headless::VirtualClock clock(0, 30);
  device::setClock(&clock);
  device::setExitHook([](int) { throw Stop{}; });
  if (startUp(nullptr, SW_SHOW)) {
    FSOUND_Init(22050, 32, 2);
    {
      CheckpointHost host(k, &s);
      device::setHost(&host);
      try {
        runTraining();
      } catch (const Stop&) {
      }
      device::setHost(nullptr);
    }
    FSOUND_Close();
    if (backBuffer) releaseAll();
  }
  device::setClock(nullptr);
  device::setExitHook(nullptr);
  std::error_code ec;
  if (!instance.empty()) std::filesystem::remove_all(instance, ec);
  return s;
}

const Samples& samples(int k) {
  static std::map<int, Samples> made;
  auto it = made.find(k);
  if (it == made.end()) it = made.emplace(k, play(k)).first;
  return it->second;
}

void report(benchmark::State& state, const Samples& s, const std::vector<double>& times) {
  if (!s.why.empty()) return state.SkipWithError(s.why.c_str());
  if (times.empty()) return state.SkipWithError("the match did not play");
  double total = 0;
  size_t i = 0;
  for (auto _ : state) {
    const double t = times[i++ % times.size()];
    state.SetIterationTime(t);
    total += t;
  }
  bench::reportRatio(state, total);
}

// The fork of a checkpoint, as the run sees it (the copy's own start runs beside it).
void BM_CheckpointTake(benchmark::State& state) {
  const Samples& s = samples(static_cast<int>(state.range(0)));
  report(state, s, s.take);
}
BENCHMARK(BM_CheckpointTake)->Arg(7)->UseManualTime()->Iterations(200);

// A run again of K frames from the checkpoint of K frames before, and what it held meanwhile.
void BM_CheckpointRunAgain(benchmark::State& state) {
  const Samples& s = samples(static_cast<int>(state.range(0)));
  report(state, s, s.again);
  if (s.held.empty()) return;
  double sum = 0;
  uint64_t most = 0;
  for (uint64_t b : s.held) {
    sum += static_cast<double>(b);
    most = std::max(most, b);
  }
  const double screen = static_cast<double>(bench::kScreenCopyBytes);
  state.counters["held_x_screen"] = sum / static_cast<double>(s.held.size()) / screen;
  state.counters["held_max_x_screen"] = static_cast<double>(most) / screen;
}
BENCHMARK(BM_CheckpointRunAgain)->Arg(1)->Arg(2)->Arg(7)->UseManualTime()->Iterations(200);

// What one checkpoint taken at the match's first frame holds D frames later (1 s, 5 s and the
// match's end at 30 fps): the pages the run has written since, which grow with the distance until
// they are every page the match writes. No time: held_x_screen only.
void BM_CheckpointHeldAfter(benchmark::State& state) {
  const Samples& s = samples(0);
  const size_t d = static_cast<size_t>(state.range(0));
  if (!s.why.empty()) return state.SkipWithError(s.why.c_str());
  if (s.held.size() < d) return state.SkipWithError("the match ended before");
  for (auto _ : state) benchmark::DoNotOptimize(s.held[d - 1]);
  state.counters["held_x_screen"] =
      static_cast<double>(s.held[d - 1]) / static_cast<double>(bench::kScreenCopyBytes);
}
BENCHMARK(BM_CheckpointHeldAfter)->Arg(1)->Arg(30)->Arg(150)->Arg(250)->Iterations(1);

}  // namespace
