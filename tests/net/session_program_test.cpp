// Network sessions through the real binary: headless peers on 127.0.0.1, each with its own script,
// trace, recording and --instance-dir, talking through the suite's UDP fault proxy. Every frame is
// equal on every peer and equal to --replay of any one's recording; what goes wrong (a desync, a
// blackout, a peer that dies or comes back, a hostile one) ends or resumes as the README says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fixture.h"
#include "support/program.h"
#include "support/udp_proxy.h"

namespace {

using namespace std::chrono_literals;

const std::string kCycleLoad = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0";
const std::string kDeadLoad = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0";

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One copy of the program: --headless, its script, trace, recording and instance folder in dir.
struct Peer {
  std::string name, dir;
  pid_t pid = -1;
  int status = -1;
  std::string err() const { return slurp(dir + "/" + name + ".err"); }
  std::string tracePath() const { return dir + "/" + name + ".trace"; }
  std::string recordPath() const { return dir + "/" + name + ".rec"; }
  std::vector<std::string> trace() const { return readLines(tracePath()); }
};

Peer start(const std::string& dir, const std::string& name, const std::string& script,
           std::vector<std::string> args) {
  Peer p;
  p.name = name;
  p.dir = dir;
  std::string scriptPath = dir + "/" + name + ".script";
  std::ofstream(scriptPath) << script;
  std::vector<std::string> argv = {ZYRN_BINARY, "--headless", "--script", scriptPath,
                                   "--trace", p.tracePath(), "--record", p.recordPath(),
                                   "--instance-dir", dir + "/" + name + ".instance"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string errPath = dir + "/" + name + ".err";
  p.pid = fork();
  if (p.pid == 0) {
    FILE* err = std::freopen(errPath.c_str(), "w", stderr);
    (void)err;
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  return p;
}

// Waits for the copy to end, at most `seconds`; one still running then is killed (status -1).
int finish(Peer& p, int seconds = 90) {
  if (p.pid <= 0) return p.status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (true) {
    pid_t r = waitpid(p.pid, &status, WNOHANG);
    if (r == p.pid) {
      p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, &status, 0);
      p.status = -1;
      ADD_FAILURE() << p.name << " did not end within " << seconds << " s";
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  p.pid = -1;
  return p.status;
}

// Waits until the copy's stderr holds a line matching `pattern`; its first group, or "".
std::string waitForLine(const Peer& p, const std::string& pattern, int seconds = 20) {
  std::regex re(pattern);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::smatch m;
    std::string text = p.err();
    if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << p.name << " never said /" << pattern << "/; it said:\n" << p.err();
  return "";
}

// Waits until the copy's trace reaches frame n.
void waitForFrame(const Peer& p, long n, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    auto lines = p.trace();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->rfind("frame ", 0) == 0) {
        if (std::stol(it->substr(6)) >= n) return;
        break;
      }
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << p.name << " never reached frame " << n;
}

uint16_t hostPort(const Peer& host) {
  std::string port = waitForLine(host, "UDP port ([0-9]+)");
  return port.empty() ? 0 : static_cast<uint16_t>(std::stoi(port));
}

long frameBefore(const std::vector<std::string>& trace, const std::string& prefix, int nth) {
  long frame = 0;
  for (auto& l : trace) {
    if (l.rfind("frame ", 0) == 0) frame = std::stol(l.substr(6));
    if (l.rfind(prefix, 0) == 0 && --nth == 0) return frame;
  }
  return -1;
}

// --replay of the copy's recording up to `frames`.
std::vector<std::string> replay(const std::string& dir, const Peer& p, long frames) {
  std::string trace = dir + "/" + p.name + ".replay";
  std::string cmd = std::string(ZYRN_BINARY) + " --headless --replay '" + p.recordPath() +
                    "' --trace '" + trace + "' --frames " + std::to_string(frames) + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return readLines(trace);
}

// The first index where the traces differ (the shorter one's size when one is a prefix).
size_t firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

#define EXPECT_SAME_TRACE(a, b)                                                           \
  do {                                                                                    \
    size_t at_ = firstDifference(a, b);                                                   \
    EXPECT_TRUE(at_ == (a).size() && at_ == (b).size())                                   \
        << "line " << at_ << ": '" << (at_ < (a).size() ? (a)[at_] : "(end)") << "' vs '" \
        << (at_ < (b).size() ? (b)[at_] : "(end)") << "'";                               \
  } while (0)

// A match of the two-player mode as one machine plays it, to learn where it starts and ends: the
// menu's tap at 110, yellow (the host) turns and blue (the guest) turns.
struct Match {
  long start = 0, end = 0;   // the mode's start (its cycle.wav) and its last frame
  std::string host, guest;   // the scripts of each side, the guest's blue keys as its arrows
};

Match twoPlayerMatch() {
  Match m;
  ProgramRun first = runHeadless("110 tap 100 84\n", {"--frames", "700"});
  m.start = frameBefore(first.trace, kCycleLoad, 2);
  EXPECT_GT(m.start, 110);
  auto at = [&](long r) { return std::to_string(m.start + r); };
  m.host = "110 tap 100 84\n" + at(4) + " key down right\n" + at(40) + " key down down\n" + at(40) +
           " key up right\n" + at(80) + " key down left\n" + at(80) + " key up down\n";
  // The guest's "down" and "right" are the device's buttons 2 and 4; its tap is not sent.
  m.guest = at(10) + " tap 50 50\n" + at(20) + " key press down\n" + at(60) + " key press right\n";
  std::string local = "110 tap 100 84\n" + at(4) + " key down right\n" + at(20) +
                      " key press button2\n" + at(40) + " key down down\n" + at(40) +
                      " key up right\n" + at(60) + " key press button4\n" + at(80) +
                      " key down left\n" + at(80) + " key up down\n";
  ProgramRun second = runHeadless(local, {"--frames", std::to_string(m.start + 600)});
  m.end = frameBefore(second.trace, kDeadLoad, 1);
  EXPECT_GT(m.end, m.start) << "the match never ended";
  return m;
}

// The menu, a whole two-player match and the menu again, host and guest through the fault
// proxy (10 % loss, 100 +- 20 ms, 2 % duplicates, reordering): every trace line equal on both
// and equal to --replay of either recording.
TEST(NetProgramTest, EveryFrameEqualThroughABadNetwork) {
  Match m = twoPlayerMatch();
  std::string dir = makeTempDir();
  long endTap = m.end + 20, frames = endTap + 60;
  Peer host = start(dir, "host", m.host + std::to_string(endTap) + " tap 120 160\n",
                    {"--host", "0", "--frames", std::to_string(frames)});
  uint16_t port = hostPort(host);
  ASSERT_NE(port, 0);
  UdpProxy proxy(port, {0.10, 100, 20, 0.02, 19});
  Peer guest = start(dir, "guest", m.guest,
                     {"--join", "127.0.0.1:" + std::to_string(proxy.port()), "--frames",
                      std::to_string(frames)});
  EXPECT_EQ(finish(host, 120), 0) << host.err();
  EXPECT_EQ(finish(guest, 30), 0) << guest.err();
  auto a = host.trace(), b = guest.trace();
  ASSERT_FALSE(a.empty());
  EXPECT_SAME_TRACE(a, b);
  EXPECT_EQ(a.back(), "exit 0");
  // The whole trip happened: the mode's start, its end, the menu after.
  long d = std::stol(waitForLine(host, "input delay ([0-9]) frame"));
  EXPECT_GE(d, 4) << "100 ms each way at 30 fps";
  EXPECT_EQ(frameBefore(a, kCycleLoad, 2), m.start + d);
  EXPECT_EQ(frameBefore(a, kDeadLoad, 1), m.end + d);
  EXPECT_NE(guest.err().find("not sent"), std::string::npos) << "its tap is not sent, said once";
  auto ra = replay(dir, host, frames), rb = replay(dir, guest, frames);
  EXPECT_SAME_TRACE(ra, a);
  EXPECT_SAME_TRACE(rb, a);
}

}  // namespace
