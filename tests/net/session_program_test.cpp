// Network sessions through the real binary: headless peers on 127.0.0.1, each with its own script,
// trace, recording and --instance-dir, talking through the suite's UDP fault proxy. Every frame is
// equal on every peer and equal to --replay of any one's recording; what goes wrong (a desync, a
// blackout, a peer that dies or comes back) ends or resumes as the README says. Hostile peers are
// in session_hostile_test.cpp, sessions through a relay in session_relay_test.cpp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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

#include "host/common/local_addresses.h"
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

// A watcher that comes at frame 500 runs the confirmed input from the first frame, then watches
// along; its trace is the host's. The host's EXIT-less end (--frames) ends it too.
TEST(NetProgramTest, AWatcherJoiningLateCatchesUpToTheHostsTrace) {
  Match m = twoPlayerMatch();
  std::string dir = makeTempDir();
  Peer host =
      startPeer(dir, "host", m.host, {"--host", "0", "--input-delay", "2", "--frames", "1200"});
  uint16_t port = hostPort(host);
  UdpProxy proxy(port, {0, 3, 0, 0, 5});
  Peer guest =
      startPeer(dir, "guest", m.guest, {"--join", joinArg(proxy.port()), "--frames", "1200"});
  waitForFrame(host, 500);
  Peer watcher = startPeer(dir, "watcher", "", {"--watch", joinArg(port), "--frames", "1200"});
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
    Peer p = startPeer(dir, "case" + std::to_string(i++), "", c.args);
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
  Peer host = startPeer(dir, "host", "", {"--host", "0"});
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
  Peer host = startPeer(dir, "host", "110 tap 100 84\n",
                        {"--host", "0", "--fps", "60", "--frames", "260"}, "", true);
  uint16_t port = hostPort(host);
  Peer watcher = startPeer(dir, "watcher", "", {"--watch", joinArg(port)});
  Peer guest = startPeer(dir, "guest", "", {"--join", joinArg(port)});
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
  Peer host =
      startPeer(dir, "host", "", {"--host", "0", "--fps", "30", "--frames", "180"}, "", true);
  uint16_t port = hostPort(host);
  UdpProxy proxy(port, {0, 50, 0, 0, 7});
  std::vector<Peer> watchers;
  for (int i = 0; i < 3; ++i)
    watchers.push_back(
        startPeer(dir, "watcher" + std::to_string(i), "", {"--watch", joinArg(port)}));
  Peer guest =
      startPeer(dir, "guest", "", {"--join", joinArg(proxy.port()), "--frames", "180"}, "", true);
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
