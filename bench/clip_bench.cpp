// The replay viewer's seeks and the clips' export, timed on whole-program runs of the built
// program (not tests: nothing is asserted). Recordings are made once from bench/sessions/*.txt
// (the title, then 20 matches of one mode from the menu, about 12 minutes at 30 fps each).
//
//   BM_SeekBack/F: a seek back to frame F as the viewer makes it: a new headless run that replays
//     unpaced from the start and sends nothing before F, until frame F has arrived.
//   BM_Export/M/K: a 20 s clip (600 frames from frame 1000: the first match's start) of mode M
//     (0 training, 1 versus, 2 two players) as K (0 MP4, 1 GIF); counters: the clip's bytes and
//     the export's time per second of clip.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/sdl/replay_feed.h"
#include "support/device_fixture.h"

namespace {

const char* const kModes[] = {"training", "versus", "twoplayers"};

// The recording of a session's script (made once per mode).
const std::string& recording(int mode) {
  static std::string made[3];
  if (made[mode].empty()) {
    std::string dir = makeTempDir();
    made[mode] = dir + "/" + kModes[mode] + ".rec";
    std::string cmd = std::string("'") + ZYRN_BINARY +
                      "' --headless --script '" ZYRN_SOURCE_DIR "/bench/sessions/" + kModes[mode] +
                      ".txt' --record '" + made[mode] + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) made[mode].clear();
  }
  return made[mode];
}

void BM_SeekBack(benchmark::State& state) {
  const std::string& rec = recording(0);
  if (rec.empty()) return state.SkipWithError("no recording");
  const uint64_t target = static_cast<uint64_t>(state.range(0));
  sdlhost::ReplayFeed feed(ZYRN_BINARY, rec, "", makeTempDir());
  std::string why;
  if (!feed.scan(&why)) return state.SkipWithError(why.c_str());
  sdlhost::FeedFrame f;
  for (auto _ : state) {
    feed.seek(feed.length());  // after the target: the seek below is one back
    feed.next(&f);
    auto t0 = std::chrono::steady_clock::now();
    feed.seek(target);
    feed.next(&f);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["minutes_before"] = double(target) / 30 / 60;
}
BENCHMARK(BM_SeekBack)
    ->Arg(1)
    ->Arg(1800)
    ->Arg(5400)
    ->Arg(10800)
    ->Arg(18000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const bool gif = state.range(1) == 1;
  const std::string& rec = recording(mode);
  if (rec.empty()) return state.SkipWithError("no recording");
  std::string out = makeTempDir() + "/clip" + (gif ? ".gif" : ".mp4");
  std::string cmd = std::string("'") + ZYRN_BINARY + "' --replay '" + rec + "' --export '" + out +
                    "' --from 1000 --to 1599 2>/dev/null";
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("export failed");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
  }
  struct stat st {};
  stat(out.c_str(), &st);
  state.counters["bytes"] = double(st.st_size);
  state.counters["s_per_clip_s"] = seconds / 20;
}
BENCHMARK(BM_Export)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
