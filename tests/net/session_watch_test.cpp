// Sessions through the real binary, as watchers and the players' figures see them, and what a
// session that cannot start says: a watcher joining late catches up, a watcher waits only for
// frames that are late, the round trip and loss are the link's and the guest's, a start that
// fails names its option and status, the host's line names the machine's addresses. Peers on
// 127.0.0.1, each with its own --instance-dir and ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "host/common/local_addresses.h"
#include "support/device_fixture.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/udp_proxy.h"
#include "tests/net/program_sessions.h"

namespace {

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

}  // namespace
