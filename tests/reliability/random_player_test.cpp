// The whole program driven headless by a seeded random player: every session ends cleanly (a
// quit, EXIT or the frame limit), the same seed plays the same session, and resident memory stays
// flat over a long one.
//
// The long run is a command, not part of the suite:
//   ZYRN_SOAK_FRAMES=1000000 build/tests/test_reliability --gtest_filter='RandomPlayer.Memory*'
// and under the sanitizers, with a binary built with -DZYRN_SANITIZE=ON:
//   ZYRN_FAULT_BINARY=build-asan/host/zyrn ZYRN_SOAK_FRAMES=100000 build/tests/test_reliability
//       --gtest_filter='RandomPlayer.*'
#include "random_player.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "faults.h"
#include "host/process.h"

namespace {

// The sanitizer build's program (ZYRN_SANITIZE=ON builds the tests with the same flags).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

uint64_t soakFrames() {
  const char* given = std::getenv("ZYRN_SOAK_FRAMES");
  return given && *given ? std::strtoull(given, nullptr, 10) : 20000;
}

TEST(RandomPlayer, SeededSessionsEndCleanlyAndReplayTheSame) {
  std::vector<faults::Run> runs;
  const uint32_t seeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 1};  // the first again, for the replay
  for (uint32_t seed : seeds) {
    faults::Run r;
    r.dir = makeTempDir();
    std::ofstream(r.dir + "/script.txt") << randomplayer::script(seed, 4000, true);
    r.args = {"--headless", "--script", r.dir + "/script.txt", "--trace", r.dir + "/trace.txt",
              "--frames",   "4000"};
    runs.push_back(std::move(r));
  }
  faults::runAll(runs, 120);
  for (size_t i = 0; i < runs.size(); ++i) {
    const faults::Run& r = runs[i];
    ASSERT_NE(r.status, -1) << "seed " << seeds[i] << " hangs";
    EXPECT_EQ(r.status, 0) << "seed " << seeds[i] << ": " << r.err;
    EXPECT_FALSE(r.trace.empty() || r.trace.back() != "exit 0") << "seed " << seeds[i];
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(runs.front().trace == runs.back().trace) << "the same seed plays the same session";
}

// Resident memory after a tenth of the run and at its end: two runs of the same session, one
// stopped at a tenth of the frames, their peak resident memory compared (the kernel's count of
// the largest resident set, from wait4). The long run's resident memory is also sampled as it goes.
TEST(RandomPlayer, MemoryStaysFlatOverALongSession) {
  const uint64_t frames = soakFrames();
  const std::string dir = makeTempDir();
  std::ofstream(dir + "/script.txt") << randomplayer::script(2026, frames, false);
  auto start = [&](uint64_t n) {
    const std::string nArg = std::to_string(n), script = dir + "/script.txt";
    const std::string bin = faults::binary();
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout) ||
          !freopen((dir + "/stderr." + nArg).c_str(), "w", stderr))
        _exit(126);
      execl(bin.c_str(), bin.c_str(), "--headless", "--script", script.c_str(), "--frames",
            nArg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  struct Done {
    int status;
    long maxKiB;
  };
  auto finish = [](pid_t pid) {
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    return Done{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), use.ru_maxrss};
  };
  const auto began = std::chrono::steady_clock::now();
  const pid_t tenth = start(frames / 10), whole = start(frames);
  std::vector<long> samples;  // the long run's VmRSS in KiB, every 250 ms
  for (;;) {
    std::ifstream status("/proc/" + std::to_string(whole) + "/status");
    std::string line;
    long rss = -1;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) rss = std::strtol(line.c_str() + 6, nullptr, 10);
    if (rss < 0) break;  // ended (a zombie has no VmRSS)
    samples.push_back(rss);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const Done a = finish(tenth), b = finish(whole);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (uint64_t n : {frames / 10, frames}) {
    const std::string err = proc::slurp(dir + "/stderr." + std::to_string(n));
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }
  EXPECT_EQ(a.status, 0) << proc::slurp(dir + "/stderr." + std::to_string(frames / 10));
  EXPECT_EQ(b.status, 0) << proc::slurp(dir + "/stderr." + std::to_string(frames));
  std::printf(
      "random player, %llu frames in %.1f s: peak resident %ld KiB at frame %llu, %ld KiB "
      "at the end\n",
      static_cast<unsigned long long>(frames), seconds, a.maxKiB,
      static_cast<unsigned long long>(frames / 10), b.maxKiB);
  if (!samples.empty()) {
    std::printf("  sampled resident memory (KiB), %zu samples:", samples.size());
    const size_t step = std::max<size_t>(1, samples.size() / 10);
    for (size_t i = 0; i < samples.size(); i += step) std::printf(" %ld", samples[i]);
    std::printf(" ... %ld\n", samples.back());
  }
  // A sanitizer's binary keeps freed memory in quarantine for a while and grows by design: there
  // the reports above are the check.
  if (std::getenv("ZYRN_FAULT_BINARY") == nullptr && !kSanitizedBuild) {
    EXPECT_LE(b.maxKiB - a.maxKiB, 1024) << "resident memory grows after frame " << frames / 10;
  }
}

}  // namespace
