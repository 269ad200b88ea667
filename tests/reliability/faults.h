// Whole-program runs in bulk for the reliability tests: many headless runs of the binary at once,
// each in a storage folder of its own, each bounded in time.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fixture.h"
#include "support/program.h"

extern char** environ;

namespace faults {
namespace fs = std::filesystem;

struct Run {
  std::vector<std::string> args;  // after the binary
  std::string dir;                // its folder: script, trace and output files go here
  // Filled in:
  int status = -1;  // exit status; 128 + signal when killed; -1 on time-out
  std::map<long, std::string> crcs;
  std::vector<std::string> trace;
  std::string err;  // its standard error
};

// The binary under test: $ZYRN_FAULT_BINARY (for instance the sanitizer build's), else the build's.
inline std::string binary() {
  const char* given = std::getenv("ZYRN_FAULT_BINARY");
  return given && *given ? given : ZYRN_BINARY;
}

namespace detail {
inline pid_t spawn(const Run& r) {
  std::vector<std::string> argv = {binary()};
  argv.insert(argv.end(), r.args.begin(), r.args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string err = r.dir + "/stderr";
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void collect(Run& r) {
  r.trace = readLines(r.dir + "/trace.txt");
  for (auto& l : r.trace) {
    std::istringstream in(l);
    std::string word, tick, crc;
    long n = 0;
    if (in >> word >> n >> tick >> crc && word == "frame") r.crcs[n] = crc;
  }
  std::ifstream e(r.dir + "/stderr");
  std::ostringstream s;
  s << e.rdbuf();
  r.err = s.str();
}
}  // namespace detail

// Runs them all, as many at once as the machine has processors, each killed after `seconds`.
inline void runAll(std::vector<Run>& runs, double seconds) {
  const size_t width = std::max(2u, std::thread::hardware_concurrency());
  struct Live {
    pid_t pid;
    size_t index;
    std::chrono::steady_clock::time_point until;
    bool timedOut;
  };
  std::vector<Live> live;
  size_t next = 0;
  while (next < runs.size() || !live.empty()) {
    while (next < runs.size() && live.size() < width) {
      const pid_t pid = detail::spawn(runs[next]);
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
      if (pid < 0)
        runs[next].status = -2;
      else
        live.push_back({pid, next, until, false});
      ++next;
    }
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done <= 0) {
      const auto now = std::chrono::steady_clock::now();
      for (auto& l : live) {
        if (!l.timedOut && now > l.until) {
          kill(l.pid, SIGKILL);
          l.timedOut = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    for (size_t i = 0; i < live.size(); ++i) {
      if (live[i].pid != done) continue;
      Run& r = runs[live[i].index];
      if (live[i].timedOut)
        r.status = -1;
      else if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        r.status = 128 + WTERMSIG(status);
      detail::collect(r);
      live.erase(live.begin() + static_cast<long>(i));
      break;
    }
  }
}

// A copy of the generated storage folder (hard links where possible: damage replaces a file,
// it never writes into one) in a fresh folder under `under`; returns the copy's root.
inline std::string copyOfDeviceRoot(const std::string& under) {
  std::string pattern = under + "/root-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  const fs::path from = ZYRN_TEST_DEVICE_ROOT;
  for (auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path to = fs::path(pattern) / fs::relative(e.path(), from);
    if (e.is_directory()) {
      fs::create_directories(to);
    } else {
      std::error_code ec;
      fs::create_hard_link(e.path(), to, ec);
      if (ec) fs::copy_file(e.path(), to);
    }
  }
  return pattern;
}

}  // namespace faults
