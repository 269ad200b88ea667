// Sessions through a zyrn-relay room on 127.0.0.1 with the real binary: a match equal
// everywhere, a late watcher, a guest joining again, rooms refused with a reason, a watcher ending
// on the host's last frame, a relay that goes away. Each copy with its own --instance-dir; the
// relay on a port of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/process.h"
#include "support/device_fixture.h"
#include "support/peer.h"
#include "support/program.h"
#include "tests/net/program_sessions.h"

#ifdef ZYRN_RELAY_BINARY
namespace {

using namespace std::chrono_literals;

// The same sessions through a zyrn-relay room on 127.0.0.1 (a port of its own): ws:// addresses,
// the host's room code, the watchers reading the room's log.
struct Relay {
  Peer p;
  uint16_t port = 0;
  explicit Relay(const std::string& dir, std::vector<std::string> extra = {}) {
    p.name = "relay";
    p.dir = dir;
    std::vector<std::string> argv = {"--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string out = dir + "/relay.out", err = dir + "/relay.err";
    p.pid = fork();
    if (p.pid == 0) {
      (void)!std::freopen(out.c_str(), "w", stdout);
      (void)!std::freopen(err.c_str(), "w", stderr);
      proc::execProgram(ZYRN_RELAY_BINARY, argv);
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
  Peer host = startPeer(dir, "host", m.host + std::to_string(endTap) + " tap 120 160\n",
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
  Peer guest = startPeer(dir, "guest", m.guest,
                         {"--join", relay.url() + "/" + code, "--frames", std::to_string(frames)});
  waitForFrame(host, 300);
  // The host is held while the watcher comes (the players run unpaced: a slow start, under a
  // sanitizer say, would otherwise find the room already ended); the guest waits meanwhile, well
  // within --net-timeout, and the traces do not show it.
  kill(host.pid, SIGSTOP);
  Peer watcher =
      startPeer(dir, "watcher", "",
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
  Peer host = startPeer(dir, "host", "110 tap 100 84\n",
                        {"--host", relay.url(), "--input-delay", "2", "--frames", "700"});
  std::string code = roomOf(host);
  ASSERT_FALSE(code.empty());
  Peer first = startPeer(dir, "first", "", {"--join", relay.url() + "/" + code});
  waitForFrame(host, 300);
  kill(first.pid, SIGKILL);
  finish(first);
  waitForLine(host, "waiting for the other player");
  // Anyone with the code (a watcher's link carries it) is refused the kept seat; the first
  // copy started again (its --instance-dir) proves it is the guest that left.
  Peer other = startPeer(dir, "other", "", {"--join", relay.url() + "/" + code, "--frames", "700"});
  EXPECT_EQ(finish(other, 30), 6) << other.err();
  EXPECT_NE(other.err().find("the host refused: this session's guest seat is kept for its player"),
            std::string::npos)
      << other.err();
  Peer again = startPeer(dir, "again", "600 key press right\n",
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
  Peer none = startPeer(dir, "none", "", {"--join", relay.url() + "/ABCDEFGH", "--frames", "10"});
  EXPECT_EQ(finish(none, 30), 6) << none.err();
  EXPECT_NE(none.err().find("no such room"), std::string::npos) << none.err();
  Peer host = startPeer(dir, "host", "", {"--host", relay.url(), "--frames", "400"});
  std::string code = roomOf(host);
  Peer guest = startPeer(dir, "guest", "", {"--join", relay.url() + "/" + code, "--frames", "400"});
  waitForFrame(host, 50);
  Peer second =
      startPeer(dir, "second", "", {"--join", relay.url() + "/" + code, "--frames", "10"});
  EXPECT_EQ(finish(second, 30), 6) << second.err();
  EXPECT_NE(second.err().find("already has its guest"), std::string::npos) << second.err();
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(guest), 0) << guest.err();
  // Port 1 of 127.0.0.1: nothing listens there.
  Peer gone =
      startPeer(dir, "gone", "", {"--watch", "ws://127.0.0.1:1/ABCDEFGH", "--net-timeout", "2"});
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
    Peer host = startPeer(dir, "host" + n, c.hostScript, args);
    std::string where;
    if (c.relayed) {
      where = relay.url() + "/" + roomOf(host);
    } else {
      where = joinArg(hostPort(host));
    }
    Peer watcher = startPeer(dir, "watcher" + n, "", {"--watch", where});
    Peer guest = startPeer(dir, "guest" + n, "", {"--join", where});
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
  Peer host = startPeer(dir, "host", "", {"--host", relay->url(), "--frames", "100"});
  ASSERT_FALSE(roomOf(host).empty());
  relay.reset();
  EXPECT_EQ(finish(host, 30), 6) << host.err();
  EXPECT_NE(host.err().find("the relay closed the connection"), std::string::npos) << host.err();
}

}  // namespace
#endif
