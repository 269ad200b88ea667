// Network sessions through the real binary: headless peers on 127.0.0.1, each with its own script,
// trace, recording and --instance-dir, talking through the suite's UDP fault proxy. Every frame is
// equal on every peer and equal to --replay of any one's recording; what goes wrong (a desync, a
// blackout, a peer that dies or comes back) ends or resumes as the README says. Hostile peers are
// in session_hostile_test.cpp, sessions through a relay in session_relay_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fixture.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/udp_proxy.h"
#include "tests/net/program_sessions.h"

namespace {

using namespace std::chrono_literals;

// The menu, a whole two-player match and the menu again, host and guest through the fault
// proxy (10 % loss, 100 +- 20 ms, 2 % duplicates, reordering): every trace line equal on both
// and equal to --replay of either recording.
TEST(NetProgramTest, EveryFrameEqualThroughABadNetwork) {
  Match m = twoPlayerMatch();
  std::string dir = makeTempDir();
  long endTap = m.end + 20, frames = endTap + 60;
  Peer host = startPeer(dir, "host", m.host + std::to_string(endTap) + " tap 120 160\n",
                        {"--host", "0", "--frames", std::to_string(frames)});
  uint16_t port = hostPort(host);
  ASSERT_NE(port, 0);
  UdpProxy proxy(port, {0.10, 100, 20, 0.02, 19});
  Peer guest = startPeer(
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

// The first frame whose trace lines differ (the frame line or the calls after it).
long firstDifferingFrame(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t at = firstDifference(a, b);
  long frame = 0;
  for (size_t i = 0; i <= at && i < a.size(); ++i)
    if (a[i].rfind("frame ", 0) == 0) frame = std::stol(a[i].substr(6));
  return frame;
}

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
  Peer p = startPeer(dir, who, script, std::move(args));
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
  Peer host = startPeer(dir, "host", "110 tap 100 84\n",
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
  Peer host = startPeer(dir, "host", "110 tap 100 84\n",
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
  Peer host = startPeer(dir, "host", "110 tap 100 84\n",
                        {"--host", "0", "--input-delay", "2", "--frames", "500"});
  UdpProxy proxy(hostPort(host), {0, 5, 0, 0, 3});
  Peer guest = startPeer(dir, "guest", "300 key press down\n",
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
  Peer host =
      startPeer(dir, "host", "", {"--host", "0", "--input-delay", "2", "--net-timeout", "2"});
  UdpProxy proxy(hostPort(host), {0, 5, 0, 0, 4});
  Peer guest = startPeer(dir, "guest", "", {"--join", joinArg(proxy.port()), "--net-timeout", "2"});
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

// A guest killed mid-game that joins again (the same --join and --instance-dir) catches up like
// a watcher and plays on: the host's trace and the new guest's are equal. Its seat is kept for it.
TEST(NetProgramTest, AKilledGuestThatRejoinsPlaysOn) {
  std::string dir = makeTempDir();
  Peer host = startPeer(dir, "host", "110 tap 100 84\n",
                        {"--host", "0", "--input-delay", "2", "--frames", "900"});
  UdpProxy proxy(hostPort(host), {0, 3, 0, 0, 6});
  Peer first = startPeer(dir, "first", "", {"--join", joinArg(proxy.port())});
  waitForFrame(host, 300);
  kill(first.pid, SIGKILL);
  finish(first);
  waitForLine(host, "waiting for the other player");
  // Another copy (not the one that left: its instance folder holds no seat) is refused while
  // the seat is kept; the first one started again (its --instance-dir) proves it and plays on.
  Peer other = startPeer(dir, "other", "", {"--join", joinArg(proxy.port()), "--frames", "900"});
  EXPECT_EQ(finish(other, 30), 6) << other.err();
  EXPECT_NE(other.err().find("the host refused: this session's guest seat is kept for its player"),
            std::string::npos)
      << other.err();
  Peer again = startPeer(dir, "again", "700 key press right\n",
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

// EXIT in the host's menu ends both with status 0; the guest says so in one line.
TEST(NetProgramTest, ExitOnTheHostEndsTheGuest) {
  std::string dir = makeTempDir();
  Peer host = startPeer(dir, "host", "110 tap 100 100\n", {"--host", "0"});
  Peer guest = startPeer(dir, "guest", "", {"--join", joinArg(hostPort(host))});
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
  Peer host = startPeer(dir, "host", "110 tap 100 84\n200 key tap right\n230 key tap left 5\n",
                        {"--host", "0", "--input-delay", "2", "--frames", "400"});
  Peer guest = startPeer(dir, "guest", "210 key tap down\n",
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

}  // namespace
