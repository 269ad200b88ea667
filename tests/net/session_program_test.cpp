// Network sessions through the real binary: headless peers on 127.0.0.1, each with its own script,
// trace, recording and --instance-dir, talking through the suite's UDP fault proxy. Every frame is
// equal on every peer and equal to --replay of any one's recording; what goes wrong (a desync, a
// blackout, a peer that dies or comes back, a hostile one) ends or resumes as the README says.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/common/local_addresses.h"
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

// A recording's last event: its last line that is not a comment (the end line is one).
std::string lastEvent(const std::string& path) {
  std::string last;
  for (const std::string& l : readLines(path))
    if (!l.empty() && l[0] != '#') last = l;
  return last;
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

// (instance: the name of another copy whose instance folder this one takes, as a program started
// again does.)
// (desktop: the desktop host, paced, under SDL's dummy drivers, instead of --headless.)
Peer start(const std::string& dir, const std::string& name, const std::string& script,
           std::vector<std::string> args, const std::string& instance = "", bool desktop = false) {
  Peer p;
  p.name = name;
  p.dir = dir;
  std::string scriptPath = dir + "/" + name + ".script";
  std::ofstream(scriptPath) << script;
  std::vector<std::string> argv = {
      ZYRN_BINARY,      desktop ? "--mute" : "--headless",
      "--script",       scriptPath,
      "--trace",        p.tracePath(),
      "--record",       p.recordPath(),
      "--instance-dir", dir + "/" + (instance.empty() ? name : instance) + ".instance"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string errPath = dir + "/" + name + ".err";
  p.pid = fork();
  if (p.pid == 0) {
    if (desktop) {
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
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
        << (at_ < (b).size() ? (b)[at_] : "(end)") << "'";                                \
  } while (0)

// A match of the two-player mode as one machine plays it, to learn where it starts and ends: the
// menu's tap at 110, yellow (the host) turns and blue (the guest) turns.
struct Match {
  long start = 0, end = 0;  // the mode's start (its cycle.wav) and its last frame
  std::string host, guest;  // the scripts of each side, the guest's blue keys as its arrows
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
  Peer guest = start(
      dir, "guest", m.guest,
      {"--join", "127.0.0.1:" + std::to_string(proxy.port()), "--frames", std::to_string(frames)});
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
  // Both recordings are the same to their last line: where the session ended.
  EXPECT_EQ(slurp(host.recordPath()), slurp(guest.recordPath()));
  EXPECT_EQ(readLines(host.recordPath()).back(),
            "# zyrn-end frame=" + std::to_string(frames) + " stop=input");
}

}  // namespace

namespace {

// A fresh copy of the build's device files (a test may change one).
std::string copyOfTheDevice() {
  std::string dir = makeTempDir() + "/device";
  std::filesystem::copy(ZYRN_TEST_DEVICE_ROOT, dir, std::filesystem::copy_options::recursive);
  return dir;
}

long lastFrame(const std::vector<std::string>& trace) {
  for (auto it = trace.rbegin(); it != trace.rend(); ++it)
    if (it->rfind("frame ", 0) == 0) return std::stol(it->substr(6));
  return -1;
}

// The first frame whose trace lines differ (the frame line or the calls after it).
long firstDifferingFrame(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t at = firstDifference(a, b);
  long frame = 0;
  for (size_t i = 0; i <= at && i < a.size(); ++i)
    if (a[i].rfind("frame ", 0) == 0) frame = std::stol(a[i].substr(6));
  return frame;
}

std::string joinArg(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Paints over part of the arena's grid in a copy of the device's files.
void changeTheGrid(const std::string& root) {
  std::fstream grid(root + "/Program Files/Zyrn/grid.tga",
                    std::ios::in | std::ios::out | std::ios::binary);
  grid.seekp(40000);
  for (int i = 0; i < 2000; ++i) grid.put(static_cast<char>(0xFF));
}

// Every file under root, by path, with its bytes.
std::map<std::string, std::string> filesOf(const std::string& root) {
  std::map<std::string, std::string> all;
  for (auto& f : std::filesystem::recursive_directory_iterator(root))
    if (f.is_regular_file())
      all[std::filesystem::relative(f.path(), root).generic_string()] = slurp(f.path().string());
  return all;
}

// A copy started with one variable of its environment set.
Peer startWith(const char* name, const char* value, const std::string& dir, const std::string& who,
               const std::string& script, std::vector<std::string> args) {
  setenv(name, value, 1);
  Peer p = start(dir, who, script, std::move(args));
  unsetenv(name);
  return p;
}

// The guest's device shows the arena's grid other than the host's (one of its pictures differs,
// and the guest is made to play on its own files, which a session never does but a fault could):
// both stop at once with "out of sync at frame N", N the first frame the traces differ, status 4,
// each trace and recording kept where the line says.
TEST(NetProgramTest, ADesyncStopsBothAtItsFirstFrame) {
  std::string root = copyOfTheDevice();
  changeTheGrid(root);
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "110 tap 100 84\n",
                    {"--host", "0", "--input-delay", "2", "--frames", "600"});
  uint16_t port = hostPort(host);
  Peer guest = startWith("ZYRN_TEST_OWN_DEVICE_FILES", "1", dir, "guest", "",
                         {"--join", joinArg(port), "--root", root, "--frames", "600"});
  EXPECT_EQ(finish(host), 4) << host.err();
  EXPECT_EQ(finish(guest), 4) << guest.err();
  auto a = host.trace(), b = guest.trace();
  long first = firstDifferingFrame(a, b);
  ASSERT_GT(first, 110) << "the menu is the same on both";
  std::string line = "out of sync at frame " + std::to_string(first);
  EXPECT_NE(host.err().find(line), std::string::npos) << host.err();
  EXPECT_NE(guest.err().find(line), std::string::npos) << guest.err();
  EXPECT_NE(host.err().find(host.tracePath()), std::string::npos) << "the line says where";
  EXPECT_NE(guest.err().find(guest.recordPath()), std::string::npos);
  // Found as the other side's check of that frame came: a few frames on at most (2 D + 1).
  EXPECT_LE(lastFrame(a), first + 5);
  EXPECT_LE(lastFrame(b), first + 5);
  EXPECT_EQ(a.back(), "exit 4");
  EXPECT_EQ(b.back(), "exit 4");
  EXPECT_GT(readLines(host.recordPath()).size(), 1u) << "the recording is kept";
}

// The guest's device files differ from the host's (the arena's grid changed, a cycle's picture
// missing): it gets the host's, plays on a private copy frame for frame with the host, and its own
// folder is as it was; the copy is gone when it ends.
TEST(NetProgramTest, TheGuestPlaysOnTheHostsDeviceFiles) {
  std::string root = copyOfTheDevice();
  changeTheGrid(root);
  std::filesystem::remove(root + "/Program Files/Zyrn/kivleft.tga");
  std::ofstream(root + "/Program Files/Zyrn/only-here.txt") << "the guest's own";
  const auto before = filesOf(root);
  std::string dir = makeTempDir();
  std::string temp = dir + "/tmp";
  std::filesystem::create_directory(temp);
  Peer host = start(dir, "host", "110 tap 100 84\n",
                    {"--host", "0", "--input-delay", "2", "--frames", "600"});
  uint16_t port = hostPort(host);
  Peer guest = startWith("TMPDIR", temp.c_str(), dir, "guest", "300 key press down\n",
                         {"--join", joinArg(port), "--root", root, "--frames", "600"});
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(guest), 0) << guest.err();
  auto a = host.trace(), b = guest.trace();
  ASSERT_FALSE(a.empty());
  EXPECT_GT(lastFrame(a), 500);
  EXPECT_SAME_TRACE(a, b);
  EXPECT_NE(guest.err().find("2 device files differ here"), std::string::npos) << guest.err();
  EXPECT_NE(host.err().find("gets 2 of the"), std::string::npos) << host.err();
  EXPECT_EQ(filesOf(root), before) << "the guest's own folder is as it was";
  EXPECT_TRUE(std::filesystem::is_empty(temp)) << "the private copy is removed";
}

// Silence both ways, for as long as it takes both to wait ("waiting for the other player", after
// half a second of it) and well within --net-timeout: both then play on, and their traces are
// still equal. The blackout ends on what both said, not after a fixed time a loaded machine could
// outrun.
TEST(NetProgramTest, AShortBlackoutResumesWithEqualTraces) {
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "110 tap 100 84\n",
                    {"--host", "0", "--input-delay", "2", "--frames", "500"});
  UdpProxy proxy(hostPort(host), {0, 5, 0, 0, 3});
  Peer guest = start(dir, "guest", "300 key press down\n",
                     {"--join", joinArg(proxy.port()), "--frames", "500"});
  waitForFrame(host, 150);
  const size_t hostSaid = host.err().size(), guestSaid = guest.err().size();
  proxy.blackout(true);
  // Both said it since the blackout began (at most 8 s: the default --net-timeout is 10).
  auto waitedSince = [](const Peer& p, size_t from) {
    std::string said = p.err();
    return said.size() > from &&
           said.find("waiting for the other player", from) != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + 8s;
  while (!(waitedSince(host, hostSaid) && waitedSince(guest, guestSaid)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  proxy.blackout(false);
  EXPECT_TRUE(waitedSince(host, hostSaid)) << host.err();
  EXPECT_TRUE(waitedSince(guest, guestSaid)) << guest.err();
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(guest), 0) << guest.err();
  auto a = host.trace(), b = guest.trace();
  EXPECT_SAME_TRACE(a, b);
  EXPECT_EQ(lastFrame(a), 500);
}

// A blackout longer than --net-timeout (here 2 s, for the test's time; 10 by default) ends both
// with status 5, their traces and recordings kept.
TEST(NetProgramTest, ALongBlackoutEndsBothWithTheLostStatus) {
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "", {"--host", "0", "--input-delay", "2", "--net-timeout", "2"});
  UdpProxy proxy(hostPort(host), {0, 5, 0, 0, 4});
  Peer guest = start(dir, "guest", "", {"--join", joinArg(proxy.port()), "--net-timeout", "2"});
  waitForFrame(host, 100);
  // Read before the blackout begins, so that a test thread held up by a loaded machine can only
  // make the time read longer, never shorter than the programs' own wait.
  auto began = std::chrono::steady_clock::now();
  proxy.blackout(true);
  EXPECT_EQ(finish(host, 20), 5) << host.err();
  EXPECT_EQ(finish(guest, 20), 5) << guest.err();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1900ms);
  // Both waited first, then ended with the line that says why.
  for (const Peer* p : {&host, &guest}) {
    std::string said = p->err();
    size_t waited = said.find("waiting for the other player"), lost = said.find("was lost");
    EXPECT_NE(waited, std::string::npos) << said;
    EXPECT_NE(lost, std::string::npos) << said;
    EXPECT_LT(waited, lost) << said;
  }
  EXPECT_EQ(host.trace().back(), "exit 5");
  EXPECT_EQ(guest.trace().back(), "exit 5");
}

// A watcher that comes at frame 500 runs the confirmed input from the first frame, then watches
// along; its trace is the host's. The host's EXIT-less end (--frames) ends it too.
TEST(NetProgramTest, AWatcherJoiningLateCatchesUpToTheHostsTrace) {
  Match m = twoPlayerMatch();
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", m.host, {"--host", "0", "--input-delay", "2", "--frames", "1200"});
  uint16_t port = hostPort(host);
  UdpProxy proxy(port, {0, 3, 0, 0, 5});
  Peer guest = start(dir, "guest", m.guest, {"--join", joinArg(proxy.port()), "--frames", "1200"});
  waitForFrame(host, 500);
  Peer watcher = start(dir, "watcher", "", {"--watch", joinArg(port), "--frames", "1200"});
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(guest), 0) << guest.err();
  EXPECT_EQ(finish(watcher), 0) << watcher.err();
  auto a = host.trace(), w = watcher.trace();
  EXPECT_SAME_TRACE(a, w);
  EXPECT_SAME_TRACE(a, guest.trace());
  EXPECT_NE(host.err().find("is watching"), std::string::npos);
}

// A guest killed mid-game that joins again (the same --join and --instance-dir) catches up like
// a watcher and plays on: the host's trace and the new guest's are equal. Its seat is kept for it.
TEST(NetProgramTest, AKilledGuestThatRejoinsPlaysOn) {
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "110 tap 100 84\n",
                    {"--host", "0", "--input-delay", "2", "--frames", "900"});
  UdpProxy proxy(hostPort(host), {0, 3, 0, 0, 6});
  Peer first = start(dir, "first", "", {"--join", joinArg(proxy.port())});
  waitForFrame(host, 300);
  kill(first.pid, SIGKILL);
  finish(first);
  waitForLine(host, "waiting for the other player");
  // Another copy (not the one that left: its instance folder holds no seat) is refused while
  // the seat is kept; the first one started again (its --instance-dir) proves it and plays on.
  Peer other = start(dir, "other", "", {"--join", joinArg(proxy.port()), "--frames", "900"});
  EXPECT_EQ(finish(other, 30), 6) << other.err();
  EXPECT_NE(other.err().find("the host refused: this session's guest seat is kept for its player"),
            std::string::npos)
      << other.err();
  Peer again = start(dir, "again", "700 key press right\n",
                     {"--join", joinArg(proxy.port()), "--frames", "900"}, "first");
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(again), 0) << again.err();
  EXPECT_NE(host.err().find("is back"), std::string::npos) << host.err();
  EXPECT_NE(again.err().find("catching up"), std::string::npos) << again.err();
  auto a = host.trace(), b = again.trace();
  EXPECT_SAME_TRACE(a, b);
  EXPECT_NE(lastEvent(host.recordPath()).find("button4"), std::string::npos)
      << "the new guest's key was played";
}

// What cannot start says why in one line that names the option, with the README's status: an
// empty port, a host name that cannot be found (a label over 63 bytes: refused without asking any
// name service), a port where nothing answers (the hint names the port and a firewall).
TEST(NetProgramTest, ASessionThatCannotStartNamesItsOptionAndStatus) {
  std::string dir = makeTempDir();
  // A UDP port held open that never answers.
  int quiet = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(quiet, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string silent = joinArg(ntohs(a.sin_port));
  const std::string unknown = std::string(64, 'a') + ".invalid";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      {"an empty port",
       {"--host", ""},
       2,
       "zyrn: --host: bad value '' (a port, 0 to 65535, or ws://RELAY[:PORT])\n"},
      {"a name not found",
       {"--join", unknown},
       6,
       "zyrn: --join: cannot find the host '" + unknown.substr(0, 40)},
      {"a name not found, watching", {"--watch", unknown + ":9"}, 6, "zyrn: --watch: cannot find"},
      {"nothing answers",
       {"--join", silent, "--net-timeout", "1"},
       6,
       "zyrn: --join " + silent +
           ": cannot reach the host: nothing answered for 1 s (is it hosting on that port? a "
           "firewall on its side must let UDP to the port in)\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer p = start(dir, "case" + std::to_string(i++), "", c.args);
    EXPECT_EQ(finish(p, 30), c.status) << p.err();
    EXPECT_NE(p.err().find(c.line), std::string::npos) << p.err();
    EXPECT_TRUE(p.trace().empty()) << "nothing ran";
  }
  close(quiet);
}

// The host's terminal line gives the same commands as its waiting screen: the machine's
// addresses, never a placeholder while it has some.
TEST(NetProgramTest, TheHostsLineNamesTheMachinesAddresses) {
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "", {"--host", "0"});
  uint16_t port = hostPort(host);
  std::string line = waitForLine(host, "(waiting for a player [^\n]*)");
  kill(host.pid, SIGTERM);
  finish(host, 30);
  std::string commands;
  for (const std::string& c : automation::joinCommands(port, automation::localAddresses()))
    commands += (commands.empty() ? "" : " or ") + c;
  EXPECT_EQ(line, "waiting for a player (" + commands + ")");
  EXPECT_EQ(line.find("THIS-MACHINE"), std::string::npos);
}

// A paced host (the desktop's) waits as long as the game's own pauses last (its intro's, whole
// seconds between two frames): a headless watcher, always ahead, says "waiting for the other
// player" only for a frame later than that (the host stopped), never at the game's pauses.
TEST(NetProgramTest, AWatcherWaitsOnlyForFramesThatAreLate) {
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "110 tap 100 84\n",
                    {"--host", "0", "--fps", "60", "--frames", "260"}, "", true);
  uint16_t port = hostPort(host);
  Peer watcher = start(dir, "watcher", "", {"--watch", joinArg(port)});
  Peer guest = start(dir, "guest", "", {"--join", joinArg(port)});
  waitForFrame(host, 200, 60);
  EXPECT_EQ(watcher.err().find("waiting for the other player"), std::string::npos) << watcher.err();
  kill(host.pid, SIGSTOP);
  waitForLine(watcher, "waiting for the other player");
  kill(host.pid, SIGCONT);
  EXPECT_EQ(finish(host, 60), 0) << host.err();
  EXPECT_EQ(finish(guest, 30), 0) << guest.err();
  EXPECT_EQ(finish(watcher, 30), 0) << watcher.err();
  auto a = host.trace();
  // The game's pauses were in the run: frames whose counters are far apart.
  int pauses = 0;
  for (size_t i = 1; i < a.size(); ++i) {
    long t0, t1;
    if (std::sscanf(a[i - 1].c_str(), "frame %*d %ld", &t0) == 1 &&
        std::sscanf(a[i].c_str(), "frame %*d %ld", &t1) == 1 && t1 - t0 >= 500)
      ++pauses;
  }
  EXPECT_GE(pauses, 2);
  EXPECT_SAME_TRACE(a, watcher.trace());
}

// The session's line of figures (ZYRN_NET_STATS=1 prints it at the end): "round trip N ms" and
// "loss L %".
struct Figures {
  double roundTrip = -1, loss = -1;
};
Figures figuresOf(const Peer& p) {
  Figures f;
  std::smatch m;
  std::string text = p.err();
  if (std::regex_search(text, m,
                        std::regex("net stats: [^\n]*round trip ([0-9]+) ms, D [0-9], "
                                   "loss ([0-9.]+) %")))
    f = {std::stod(m[1].str()), std::stod(m[2].str())};
  return f;
}

// Two paced desktop copies (the game's pace: the network is read between frames) over a link of
// 50 ms each way, and three watchers of the host that fall silent (stopped): each player's round
// trip is the link's, not the link's plus a frame or two on each side (it read 197 ms on a 100 ms
// link), and the host's loss is the guest's pings' (it counted the watchers' unanswered ones).
TEST(NetProgramTest, ThePlayersFiguresAreTheLinksAndTheGuests) {
  std::string dir = makeTempDir();
  setenv("ZYRN_NET_STATS", "1", 1);
  Peer host = start(dir, "host", "", {"--host", "0", "--fps", "30", "--frames", "180"}, "", true);
  uint16_t port = hostPort(host);
  UdpProxy proxy(port, {0, 50, 0, 0, 7});
  std::vector<Peer> watchers;
  for (int i = 0; i < 3; ++i)
    watchers.push_back(start(dir, "watcher" + std::to_string(i), "", {"--watch", joinArg(port)}));
  Peer guest =
      start(dir, "guest", "", {"--join", joinArg(proxy.port()), "--frames", "180"}, "", true);
  unsetenv("ZYRN_NET_STATS");
  for (Peer& w : watchers) {
    waitForFrame(w, 1);
    kill(w.pid, SIGSTOP);
  }
  EXPECT_EQ(finish(host, 60), 0) << host.err();
  EXPECT_EQ(finish(guest, 30), 0) << guest.err();
  for (Peer& w : watchers) {
    kill(w.pid, SIGKILL);
    kill(w.pid, SIGCONT);
    finish(w, 10);
  }
  for (const Peer* p : {&host, &guest}) {
    SCOPED_TRACE(p->name);
    Figures f = figuresOf(*p);
    EXPECT_GE(f.roundTrip, 100) << p->err();
    EXPECT_LT(f.roundTrip, 140) << p->err();
    EXPECT_EQ(f.loss, 0) << p->err();
  }
}

// EXIT in the host's menu ends both with status 0; the guest says so in one line.
TEST(NetProgramTest, ExitOnTheHostEndsTheGuest) {
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "110 tap 100 100\n", {"--host", "0"});
  Peer guest = start(dir, "guest", "", {"--join", joinArg(hostPort(host))});
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(guest), 0) << guest.err();
  EXPECT_SAME_TRACE(host.trace(), guest.trace());
  EXPECT_NE(guest.err().find("the session ended"), std::string::npos) << guest.err();
  // Both recordings are the same to their end line.
  EXPECT_EQ(slurp(host.recordPath()), slurp(guest.recordPath()));
  EXPECT_EQ(readLines(host.recordPath()).back().rfind("# zyrn-end frame=", 0), 0u);
}

// A script's key tap on either side (the README's way to turn a cycle) plays as its key down and
// key up on both: the session goes on to its end with equal traces, and both recordings hold
// the two keys (a tap never travels: the other side would refuse every message after it).
TEST(NetProgramTest, KeyTapsOnEitherSidePlayOnBoth) {
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "110 tap 100 84\n200 key tap right\n230 key tap left 5\n",
                    {"--host", "0", "--input-delay", "2", "--frames", "400"});
  Peer guest = start(dir, "guest", "210 key tap down\n",
                     {"--join", joinArg(hostPort(host)), "--frames", "400"});
  EXPECT_EQ(finish(host, 60), 0) << host.err();
  EXPECT_EQ(finish(guest, 60), 0) << guest.err();
  auto a = host.trace();
  EXPECT_SAME_TRACE(a, guest.trace());
  EXPECT_EQ(lastFrame(a), 400);
  const std::string rec = slurp(host.recordPath());
  for (const char* line : {"202 key down right", "204 key up right", "232 key down left",
                           "237 key up left", "212 key down button2", "214 key up button2"})
    EXPECT_NE(rec.find(line), std::string::npos) << line << " in\n" << rec;
  EXPECT_EQ(rec.find("key tap"), std::string::npos) << rec;
  EXPECT_EQ(rec, slurp(guest.recordPath()));
  EXPECT_SAME_TRACE(replay(dir, host, 400), a);
}

// Connections that never say anything, from 9 addresses of 127.0.0.0/8 (four an address, as the
// host allows): the host takes 32, tells the rest it is full (so does a player that comes
// meanwhile: one line, status 6), and lets each go when its handshake has not gone on for 5 s;
// then a player joins and plays to the end, the idle ones still there.
TEST(NetProgramTest, IdleConnectionsExpireAndAFullHostSaysSo) {
  std::string dir = makeTempDir();
  Peer host = start(dir, "host", "110 tap 100 84\n",
                    {"--host", "0", "--input-delay", "2", "--frames", "300"});
  const uint16_t port = hostPort(host);
  ASSERT_NE(port, 0);
  ASSERT_EQ(enet_initialize(), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> connected{0}, full{0}, late{0};
  std::thread idle([&] {
    std::vector<ENetHost*> clients;
    for (int i = 0; i < 36; ++i) {
      ENetAddress from{};
      enet_address_set_host(&from, ("127.0.0." + std::to_string(2 + i / 4)).c_str());
      from.port = 0;
      ENetHost* c = enet_host_create(&from, 1, 2, 0, 0);
      if (!c) continue;
      ENetAddress to{};
      enet_address_set_host(&to, "127.0.0.1");
      to.port = port;
      enet_host_connect(c, &to, 2, 0);
      clients.push_back(c);
    }
    // Each answers the host's ENet (so it stays connected) and reads what the session says.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!stop && std::chrono::steady_clock::now() < until) {
      for (ENetHost* c : clients) {
        ENetEvent ev;
        while (enet_host_service(c, &ev, 0) > 0) {
          if (ev.type == ENET_EVENT_TYPE_CONNECT) ++connected;
          if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
          std::string text(reinterpret_cast<char*>(ev.packet->data), ev.packet->dataLength);
          if (text.find("the host is full") != std::string::npos) ++full;
          if (text.find("took too long") != std::string::npos) ++late;
          enet_packet_destroy(ev.packet);
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    for (ENetHost* c : clients) enet_host_destroy(c);
  });
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (full < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(full, 4) << "the four over 32 are told; connected: " << connected;
  Peer turned = start(dir, "turned", "", {"--join", joinArg(port), "--net-timeout", "3"});
  EXPECT_EQ(finish(turned, 30), 6) << turned.err();
  EXPECT_NE(turned.err().find("the host refused: the host is full"), std::string::npos)
      << turned.err();
  while (late < 32 && std::chrono::steady_clock::now() < until + 10s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(late, 32) << "every idle handshake let go";
  Peer guest =
      start(dir, "guest", "200 key press down\n", {"--join", joinArg(port), "--frames", "300"});
  EXPECT_EQ(finish(host, 60), 0) << host.err();
  EXPECT_EQ(finish(guest, 60), 0) << guest.err();
  stop = true;
  idle.join();
  EXPECT_SAME_TRACE(host.trace(), guest.trace());
}

// A host with a password, and around its session: datagrams of random bytes and sizes, a third
// copy that wants to play, joiners with a wrong or no password. Those are refused (status 6, one
// line that says why), the session plays on unharmed: equal traces, equal to the replay.
TEST(NetProgramTest, HostilePeersNeverDisturbTheSession) {
  std::string dir = makeTempDir();
  Peer host =
      start(dir, "host", "110 tap 100 84\n",
            {"--host", "0", "--input-delay", "2", "--frames", "900", "--password", "s3cret"});
  uint16_t port = hostPort(host);
  UdpProxy proxy(port, {0, 3, 0, 0, 7});
  Peer guest = start(dir, "guest", "400 key press down\n",
                     {"--join", joinArg(proxy.port()), "--frames", "900", "--password", "s3cret"});
  waitForFrame(host, 100);
  // Random datagrams straight at the host's port.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  std::mt19937 random(42);
  std::vector<uint8_t> junk(2000);
  for (int i = 0; i < 3000; ++i) {
    for (auto& b : junk) b = static_cast<uint8_t>(random());
    sendto(fd, junk.data(), 1 + random() % junk.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
  }
  close(fd);
  Peer third = start(dir, "third", "", {"--join", joinArg(port), "--password", "s3cret"});
  Peer wrong = start(dir, "wrong", "", {"--join", joinArg(port), "--password", "guess"});
  Peer none = start(dir, "none", "", {"--join", joinArg(port)});
  EXPECT_EQ(finish(third), 6) << third.err();
  EXPECT_EQ(finish(wrong), 6) << wrong.err();
  EXPECT_EQ(finish(none), 6) << none.err();
  EXPECT_NE(third.err().find("already has its two players"), std::string::npos) << third.err();
  EXPECT_NE(wrong.err().find("wrong password"), std::string::npos) << wrong.err();
  EXPECT_NE(none.err().find("asks for a password"), std::string::npos) << none.err();
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(guest), 0) << guest.err();
  auto a = host.trace();
  EXPECT_SAME_TRACE(a, guest.trace());
  EXPECT_SAME_TRACE(replay(dir, host, 900), a);
  EXPECT_EQ(host.err().find("s3cret"), std::string::npos);
}

}  // namespace

namespace {

bool onPath(const char* program) {
  std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Two desktop copies under Xvfb, played with real clicks and keys (tests/net/desktop_session.sh):
// the menu, a two-player match with both players' keys, the end screen and the menu; their traces
// are equal and replay headless.
TEST(NetDesktopTest, TwoDesktopCopiesUnderXvfbPlayAMatchFrameForFrame) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  std::string dir = makeTempDir();
  std::string command = "timeout 120 " ZYRN_SOURCE_DIR "/tests/net/desktop_session.sh '" ZYRN_BINARY
                        "' '" +
                        dir + "' > '" + dir + "/session.log' 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << slurp(dir + "/session.log") << slurp(dir + "/host.err") << slurp(dir + "/guest.err");
  auto a = readLines(dir + "/host.trace"), b = readLines(dir + "/guest.trace");
  ASSERT_FALSE(a.empty());
  EXPECT_SAME_TRACE(a, b);
  EXPECT_EQ(a.back(), "exit 0");
  EXPECT_GT(frameBefore(a, kDeadLoad, 1), 0) << "the match ended in a crash";
  // Both players' keys are in the merged input: yellow's arrows, blue's buttons.
  std::string rec = slurp(dir + "/host.rec");
  EXPECT_NE(rec.find(" key down right"), std::string::npos) << rec;
  EXPECT_NE(rec.find(" key down button2"), std::string::npos) << rec;
  EXPECT_EQ(rec, slurp(dir + "/guest.rec"));
  std::string trace = dir + "/replay.trace";
  std::string replayCmd = std::string(ZYRN_BINARY) + " --headless --replay '" + dir +
                          "/host.rec' --trace '" + trace + "' --frames 1000 2>/dev/null";
  EXPECT_EQ(std::system(replayCmd.c_str()), 0);
  EXPECT_SAME_TRACE(readLines(trace), a);
}

}  // namespace

#ifdef ZYRN_RELAY_BINARY
namespace {

// The same sessions through a zyrn-relay room on 127.0.0.1 (a port of its own): ws:// addresses,
// the host's room code, the watchers reading the room's log.
struct Relay {
  Peer p;
  uint16_t port = 0;
  explicit Relay(const std::string& dir, std::vector<std::string> extra = {}) {
    p.name = "relay";
    p.dir = dir;
    std::vector<std::string> argv = {ZYRN_RELAY_BINARY, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string out = dir + "/relay.out", err = dir + "/relay.err";
    p.pid = fork();
    if (p.pid == 0) {
      (void)!std::freopen(out.c_str(), "w", stdout);
      (void)!std::freopen(err.c_str(), "w", stderr);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    std::regex re("127\\.0\\.0\\.1:([0-9]+)");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!port && std::chrono::steady_clock::now() < until) {
      std::smatch m;
      std::string text = slurp(out);
      if (std::regex_search(text, m, re)) port = static_cast<uint16_t>(std::stoi(m[1].str()));
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(port, 0) << "the relay never said its port";
  }
  ~Relay() {
    if (p.pid > 0) {
      kill(p.pid, SIGTERM);
      finish(p, 10);
    }
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port); }
};

// The host's room code, from its "room CODE on ..." line.
std::string roomOf(const Peer& host) { return waitForLine(host, "room ([0-9A-Z]{8}) on ws://"); }

// The menu, a whole two-player match and the menu again through the relay, and a watcher that
// comes at frame 300: every trace equal, and equal to --replay of the host's and the guest's
// recordings. The host's lines give the code, the link and the joiners' command.
TEST(NetRelayTest, AMatchThroughARoomIsEqualEverywhereAndALateWatcherCatchesUp) {
  Match m = twoPlayerMatch();
  std::string dir = makeTempDir();
  Relay relay(dir);
  long endTap = m.end + 20, frames = endTap + 60;
  Peer host = start(dir, "host", m.host + std::to_string(endTap) + " tap 120 160\n",
                    {"--host", relay.url(), "--frames", std::to_string(frames)});
  std::string code = roomOf(host);
  ASSERT_FALSE(code.empty());
  // Each on a line of its own (they once came as one line with \x0A between them).
  EXPECT_NE(host.err().find("\nzyrn: the link: http://127.0.0.1:" + std::to_string(relay.port) +
                            "/index.html?room=" + code + "\n"),
            std::string::npos)
      << host.err();
  EXPECT_NE(host.err().find("\nzyrn: or: zyrn --join " + relay.url() + "/" + code + "\n"),
            std::string::npos)
      << host.err();
  Peer guest = start(dir, "guest", m.guest,
                     {"--join", relay.url() + "/" + code, "--frames", std::to_string(frames)});
  waitForFrame(host, 300);
  // The host is held while the watcher comes (the players run unpaced: a slow start, under a
  // sanitizer say, would otherwise find the room already ended); the guest waits meanwhile, well
  // within --net-timeout, and the traces do not show it.
  kill(host.pid, SIGSTOP);
  Peer watcher = start(dir, "watcher", "",
                       {"--watch", relay.url() + "/" + code, "--frames", std::to_string(frames)});
  waitForFrame(watcher, 1, 8);
  kill(host.pid, SIGCONT);
  EXPECT_EQ(finish(host, 120), 0) << host.err();
  EXPECT_EQ(finish(guest, 30), 0) << guest.err();
  EXPECT_EQ(finish(watcher, 30), 0) << watcher.err();
  auto a = host.trace();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back(), "exit 0");
  EXPECT_SAME_TRACE(a, guest.trace());
  EXPECT_SAME_TRACE(a, watcher.trace());
  long d = std::stol(waitForLine(host, "input delay ([0-9]) frame"));
  EXPECT_EQ(frameBefore(a, kCycleLoad, 2), m.start + d) << "the match started";
  EXPECT_EQ(frameBefore(a, kDeadLoad, 1), m.end + d) << "and ended";
  EXPECT_SAME_TRACE(replay(dir, host, frames), a);
  EXPECT_SAME_TRACE(replay(dir, guest, frames), a);
  EXPECT_EQ(slurp(dir + "/relay.err").find(code), std::string::npos) << "the relay logs no code";
}

// A guest killed mid-game joins the room again (the same --join and --instance-dir) and plays on
// from where the host waits; the host's trace and the new guest's are equal.
TEST(NetRelayTest, AKilledGuestThatJoinsTheRoomAgainPlaysOn) {
  std::string dir = makeTempDir();
  Relay relay(dir);
  Peer host = start(dir, "host", "110 tap 100 84\n",
                    {"--host", relay.url(), "--input-delay", "2", "--frames", "700"});
  std::string code = roomOf(host);
  ASSERT_FALSE(code.empty());
  Peer first = start(dir, "first", "", {"--join", relay.url() + "/" + code});
  waitForFrame(host, 300);
  kill(first.pid, SIGKILL);
  finish(first);
  waitForLine(host, "waiting for the other player");
  // Anyone with the code (a watcher's link carries it) is refused the kept seat; the first
  // copy started again (its --instance-dir) proves it is the guest that left.
  Peer other = start(dir, "other", "", {"--join", relay.url() + "/" + code, "--frames", "700"});
  EXPECT_EQ(finish(other, 30), 6) << other.err();
  EXPECT_NE(other.err().find("the host refused: this session's guest seat is kept for its player"),
            std::string::npos)
      << other.err();
  Peer again = start(dir, "again", "600 key press right\n",
                     {"--join", relay.url() + "/" + code, "--frames", "700"}, "first");
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(again), 0) << again.err();
  EXPECT_NE(host.err().find("is back"), std::string::npos) << host.err();
  EXPECT_NE(again.err().find("catching up"), std::string::npos) << again.err();
  long logged = std::stol(waitForLine(host, "frames \\(([0-9]+) of them from the relay's log\\)"));
  EXPECT_GE(logged, 290) << "the catch-up came from the room's log, the host sent the rest";
  EXPECT_SAME_TRACE(host.trace(), again.trace());
  EXPECT_NE(lastEvent(host.recordPath()).find("button4"), std::string::npos)
      << "the new guest's key was played";
}

// What cannot start says why in one line, status 6 (refused), and touches no trace: a room that
// does not exist, a relay that is not there, a second guest while the first plays.
TEST(NetRelayTest, RoomsThatCannotBeJoinedAreRefusedWithAReason) {
  std::string dir = makeTempDir();
  Relay relay(dir);
  Peer none = start(dir, "none", "", {"--join", relay.url() + "/ABCDEFGH", "--frames", "10"});
  EXPECT_EQ(finish(none, 30), 6) << none.err();
  EXPECT_NE(none.err().find("no such room"), std::string::npos) << none.err();
  Peer host = start(dir, "host", "", {"--host", relay.url(), "--frames", "400"});
  std::string code = roomOf(host);
  Peer guest = start(dir, "guest", "", {"--join", relay.url() + "/" + code, "--frames", "400"});
  waitForFrame(host, 50);
  Peer second = start(dir, "second", "", {"--join", relay.url() + "/" + code, "--frames", "10"});
  EXPECT_EQ(finish(second, 30), 6) << second.err();
  EXPECT_NE(second.err().find("already has its guest"), std::string::npos) << second.err();
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(guest), 0) << guest.err();
  // Port 1 of 127.0.0.1: nothing listens there.
  Peer gone =
      start(dir, "gone", "", {"--watch", "ws://127.0.0.1:1/ABCDEFGH", "--net-timeout", "2"});
  EXPECT_EQ(finish(gone, 30), 6) << gone.err();
  EXPECT_NE(gone.err().find("ws://127.0.0.1:1"), std::string::npos) << gone.err();
}

// A watcher ends on the host's last frame, whatever ends the host (--frames, EXIT in its menu)
// and whatever carries the session: its trace is the host's, line for line, never a frame more.
TEST(NetRelayTest, AWatcherEndsOnTheHostsLastFrame) {
  std::string dir = makeTempDir();
  Relay relay(dir);
  const struct {
    const char* name;
    bool relayed;
    std::string hostScript;
    std::vector<std::string> hostArgs;
  } cases[] = {
      {"--frames, over UDP", false, "", {"--frames", "150"}},
      {"EXIT, over UDP", false, "110 tap 100 100\n", {}},
      {"--frames, through a relay", true, "", {"--frames", "150"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    std::vector<std::string> args = {"--host", c.relayed ? relay.url() : "0"};
    args.insert(args.end(), c.hostArgs.begin(), c.hostArgs.end());
    Peer host = start(dir, "host" + n, c.hostScript, args);
    std::string where;
    if (c.relayed) {
      where = relay.url() + "/" + roomOf(host);
    } else {
      where = joinArg(hostPort(host));
    }
    Peer watcher = start(dir, "watcher" + n, "", {"--watch", where});
    Peer guest = start(dir, "guest" + n, "", {"--join", where});
    EXPECT_EQ(finish(host, 60), 0) << host.err();
    EXPECT_EQ(finish(guest, 30), 0) << guest.err();
    EXPECT_EQ(finish(watcher, 30), 0) << watcher.err();
    auto a = host.trace(), w = watcher.trace();
    ASSERT_FALSE(a.empty());
    EXPECT_SAME_TRACE(a, w);
  }
}

// A host waiting in its room when the relay goes away ends at once with the reason and status
// 6, not waiting for ever.
TEST(NetRelayTest, AHostWhoseRelayStopsWhileItWaitsEnds) {
  std::string dir = makeTempDir();
  auto relay = std::make_unique<Relay>(dir);
  Peer host = start(dir, "host", "", {"--host", relay->url(), "--frames", "100"});
  ASSERT_FALSE(roomOf(host).empty());
  relay.reset();
  EXPECT_EQ(finish(host, 30), 6) << host.err();
  EXPECT_NE(host.err().find("the relay closed the connection"), std::string::npos) << host.err();
}

}  // namespace
#endif
