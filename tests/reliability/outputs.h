// What the tests of the program's outputs and inputs share: a run of the program with a file-size
// limit, an environment and a bound, and what an honest output holds (whole lines, a WAV whose
// header is its size). ZYRN_TEST_BINARY runs another build's program against the same cases.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/process.h"

namespace reliability {

// The sanitizer build's program keeps freed memory in quarantine (256 MB): its peaks say nothing
// of what the program holds, and the memory checks are left to the normal build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryChecked = false;
#else
inline constexpr bool kMemoryChecked = true;
#endif

struct Outcome {
  int status = -1;  // -1: killed after the time-out
  std::string err;
  long peakKiB = 0;  // the child's peak resident memory
};

inline std::string binary() {
  const char* other = std::getenv("ZYRN_TEST_BINARY");
  return other && *other ? other : ZYRN_BINARY;
}

// Runs the program with the arguments; fileLimit > 0 sets RLIMIT_FSIZE in the child. SIGXFSZ is
// left at its default, as a shell's `ulimit -f` leaves it: the program itself must turn a write
// past the limit into a failed write (EFBIG) rather than be ended by the signal. With `stopOnLine`
// the run is sent SIGTERM once it has told a line on standard error (a desktop viewer, which
// runs until its window closes).
inline Outcome runZyrn(const std::vector<std::string>& args, const std::string& dir,
                       rlim_t fileLimit = 0, double seconds = 60,
                       const std::vector<std::string>& env = {}, bool stopOnLine = false) {
  const std::string err = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(e, 2);
    for (auto& v : env) putenv(const_cast<char*>(v.c_str()));
    signal(SIGXFSZ, SIG_DFL);
    if (fileLimit) {
      struct rlimit r = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    proc::execProgram(binary(), args);
  }
  Outcome r;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool stopped = false;
  for (;;) {
    if (stopOnLine && !stopped && proc::slurp(err).find('\n') != std::string::npos) {
      kill(pid, SIGTERM);
      stopped = true;
    }
    int status = 0;
    struct rusage usage {};
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.peakKiB = usage.ru_maxrss;
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.err = proc::slurp(err);
  return r;
}

// The trace's frame lines.
inline int countFrames(const std::string& text) {
  int n = 0;
  for (auto& l : proc::lines(text)) n += l.rfind("frame ", 0) == 0;
  return n;
}

inline uint32_t le32(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
         static_cast<unsigned char>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// A WAV holds what its header says: the RIFF and data sizes match the file's, whole frames only.
inline void expectHonestWav(const std::string& path) {
  std::string w = proc::slurp(path);
  if (w.empty()) return;  // nothing went in: no header either
  ASSERT_GE(w.size(), 44u) << path;
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(w, 4), w.size() - 8) << "the RIFF size is the file's";
  EXPECT_EQ(le32(w, 40), w.size() - 44) << "the data size is the samples the file holds";
  EXPECT_EQ((w.size() - 44) % 4, 0u) << "whole stereo frames";
}

// A trace holds whole lines only.
inline void expectWholeLines(const std::string& path) {
  std::string t = proc::slurp(path);
  EXPECT_TRUE(t.empty() || t.back() == '\n')
      << path << " ends mid-line: " << t.substr(t.size() - 40);
}

// The menu, then a few taps and keys so that the recording has lines to write.
inline std::string busyScript(const std::string& dir) {
  std::string path = dir + "/busy.txt";
  std::ofstream s(path);
  for (int f = 1; f <= 280; ++f) s << f << " key press " << (f % 2 ? "up" : "down") << "\n";
  return path;
}

inline std::vector<std::string> with(std::vector<std::string> a,
                                     const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

}  // namespace reliability
