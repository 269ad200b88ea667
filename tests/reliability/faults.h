// Whole-program runs in bulk for the reliability tests: many headless runs of the binary at once,
// each in a storage folder of its own, each bounded in time.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
  // Run as the unprivileged user kUnprivileged (when the test runs as root): a file made
  // unreadable is unreadable to it, as to any player. Its folders must be its own.
  bool unprivileged = false;
  std::string program;  // the binary to run; "": binary()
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

// nobody's user and group ids on Debian, the usual unprivileged account.
constexpr uid_t kUnprivileged = 65534;

namespace detail {
// Starts the run's program with its privileges dropped to kUnprivileged's (groups, group, user,
// in that order, each checked): status 126 when one cannot be dropped.
inline pid_t spawnUnprivileged(char** argv, const std::string& err) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || e < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(e, 2) < 0)
    _exit(126);
  // LeakSanitizer's suppressions, copied beside the binary (the build's may be out of reach).
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string copy = fs::path(argv[0]).parent_path().string() + "/lsan.supp";
  if (lsan && std::strstr(lsan, "suppressions=") && access(copy.c_str(), R_OK) == 0) {
    std::string options = lsan;
    const size_t from = options.find("suppressions=") + std::strlen("suppressions=");
    options.replace(from, options.find(':', from) - from, copy);
    setenv("LSAN_OPTIONS", options.c_str(), 1);
  }
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kUnprivileged) != 0 ||
                         setuid(kUnprivileged) != 0 || setuid(0) == 0))
    _exit(126);
  execve(argv[0], argv, environ);
  _exit(127);
}

inline pid_t spawn(const Run& r) {
  std::vector<std::string> argv = {r.program.empty() ? binary() : r.program};
  argv.insert(argv.end(), r.args.begin(), r.args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  if (r.unprivileged) return spawnUnprivileged(raw.data(), r.dir + "/stderr");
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

// A folder for runs as kUnprivileged, when the test runs as root: in the temporary folder (the
// build may lie in root's home, where that user cannot go), with a copy of the binary that user
// may run; "" when it cannot be made. Runs' folders go in it by copyOfDeviceRoot, then handOver.
inline std::string unprivilegedFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zyrn-faults-XXXXXX";
  if (!mkdtemp(pattern.data()) || chmod(pattern.c_str(), 0711) != 0) return {};
  std::error_code ec;
  fs::copy_file(binary(), pattern + "/zyrn", ec);
  if (ec || chmod((pattern + "/zyrn").c_str(), 0755) != 0) return {};
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const char* at = lsan ? std::strstr(lsan, "suppressions=") : nullptr;
  if (at) {
    std::string from = at + std::strlen("suppressions=");
    from = from.substr(0, from.find(':'));
    fs::copy_file(from, pattern + "/lsan.supp", ec);
    if (ec || chmod((pattern + "/lsan.supp").c_str(), 0644) != 0) return {};
  }
  return pattern;
}

// Makes the run's folders (not its files: they may be hard links to the generated ones) the
// unprivileged user's, to run it in them as that user.
inline bool handOver(Run& r, const std::string& folder) {
  r.unprivileged = true;
  r.program = folder + "/zyrn";
  std::error_code ec;
  if (chown(r.dir.c_str(), kUnprivileged, kUnprivileged) != 0) return false;
  for (auto& e : fs::recursive_directory_iterator(r.dir, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec) &&
        chown(e.path().c_str(), kUnprivileged, kUnprivileged) != 0)
      return false;
  return !ec;
}

}  // namespace faults
