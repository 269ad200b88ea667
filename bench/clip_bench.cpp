// The replay viewer's seeks and the clips' export, timed on whole-program runs of the built
// program (not tests: nothing is asserted). Recordings are made once from bench/sessions/*.txt
// (the title, then 20 matches of one mode from the menu, about 12 minutes at 30 fps each).
//
//   BM_Seek/R/F: a seek back to frame F as the viewer makes it, on a 13-minute or a one-hour
//     recording: a copy resumed from the nearest checkpoint, until frame F has arrived; the
//     checkpoints held and their memory.
//   BM_Export/M/K: a 20 s clip (600 frames from frame 1000: the first match's start) of mode M
//     (0 training, 1 versus, 2 two players) as K (0 MP4, 1 GIF); counters: the clip's bytes and
//     the export's time per second of clip.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// One hour at 30 fps, the title and the menu left to themselves (108,000 frames): a long
// recording made in no time.
const std::string& hourRecording() {
  static std::string made;
  if (made.empty()) {
    made = makeTempDir() + "/hour.rec";
    std::ofstream(made) << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 "
                           "version=1.0.0\n5 key press right\n# zyrn-end frame=108000 stop=input\n";
  }
  return made;
}

// The pages the checkpoints keep for themselves (each one's Private_Dirty: those no other process
// shares), and their share of every written page they map (Pss_Dirty), in bytes.
uint64_t heldBytes(pid_t server, size_t* count, uint64_t* pss) {
  uint64_t total = 0;
  *pss = 0;
  *count = 0;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    const std::string proc = std::string("/proc/") + e->d_name;
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    int ppid = 0;
    if (close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1, " %*c %d", &ppid) != 1 || ppid != server)
      continue;
    ++*count;
    std::ifstream in(proc + "/smaps_rollup");
    for (std::string l; std::getline(in, l);) {
      unsigned long long kb = 0;
      if (std::sscanf(l.c_str(), "Private_Dirty: %llu kB", &kb) == 1) total += kb * 1024;
      if (std::sscanf(l.c_str(), "Pss_Dirty: %llu kB", &kb) == 1) *pss += kb * 1024;
    }
  }
  closedir(d);
  return total;
}

// BM_Seek/R/F: a seek back to frame F as the viewer makes it, on recording R (0: the training
// session's, 23,670 frames, about 13 minutes; 1: the one-hour one), until frame F has arrived:
// a copy resumed from the nearest checkpoint at or before F runs to it. Counters: the checkpoints
// held, the memory they keep for themselves and their share of what they map (MB), the spacing,
// and the time of the first pass (s).
void BM_Seek(benchmark::State& state) {
  const std::string& rec = state.range(0) == 0 ? recording(0) : hourRecording();
  if (rec.empty()) return state.SkipWithError("no recording");
  const uint64_t target = static_cast<uint64_t>(state.range(1));
  sdlhost::ReplayFeed feed(ZYRN_BINARY, rec, "", makeTempDir());
  std::string why;
  auto s0 = std::chrono::steady_clock::now();
  if (!feed.scan(&why)) return state.SkipWithError(why.c_str());
  const double scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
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
  size_t count = 0;
  uint64_t pss = 0;
  state.counters["held_MB"] = double(heldBytes(feed.server(), &count, &pss)) / 1e6;
  state.counters["pss_MB"] = double(pss) / 1e6;
  state.counters["held"] = double(count);
  state.counters["spacing"] = double(feed.spacing());
  state.counters["scan_s"] = scan;
}
// The training session: the start, 1, 3, 6 and 10 minutes, and the worst: a frame before a
// checkpoint (spacing 300). The hour: the start, 15, 30, 59 minutes, and a frame before a
// checkpoint (spacing 1,200).
BENCHMARK(BM_Seek)
    ->Args({0, 1})
    ->Args({0, 1800})
    ->Args({0, 5400})
    ->Args({0, 10800})
    ->Args({0, 17999})
    ->Args({0, 23669})
    ->Args({0, 18000})
    ->Args({1, 1})
    ->Args({1, 27000})
    ->Args({1, 54000})
    ->Args({1, 107999})
    ->Args({1, 106799})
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
