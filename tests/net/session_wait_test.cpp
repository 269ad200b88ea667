// The network's waits through the real binary: a signal while a copy waits for its player or
// connects ends it as a signal ends any run; a desktop copy that catches up with many confirmed
// frames (a watcher coming late, a guest coming back) runs them unpaced and keeps its link served,
// and the host holds the session while its guest catches up. Peers on 127.0.0.1, each with its
// own --instance-dir and ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fixture.h"
#include "support/peer.h"
#include "support/program.h"
#include "support/udp_proxy.h"

namespace {

using namespace std::chrono_literals;

// The lines of a trace up to frame `last` (its frame line and the calls after it included).
std::vector<std::string> upTo(const std::vector<std::string>& trace, long last) {
  std::vector<std::string> out;
  for (const std::string& l : trace) {
    if (l.rfind("frame ", 0) == 0 && std::stol(l.substr(6)) > last) break;
    out.push_back(l);
  }
  return out;
}

// Binds the socket to a free port of 127.0.0.1: that port.
uint16_t bindLoopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A UDP socket on 127.0.0.1 that receives and never answers: a host that cannot be reached.
struct DeafPort {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t port = bindLoopback(fd);
  ~DeafPort() { close(fd); }
  // Whether a datagram came within `seconds` (a joiner is trying to connect).
  bool heard(int seconds) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, seconds * 1000) == 1;
  }
};

// A TCP port on 127.0.0.1 that takes connections and never answers: a relay that says nothing.
struct SilentRelay {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int taken = -1;
  uint16_t port = bindLoopback(fd);
  SilentRelay() { listen(fd, 4); }
  ~SilentRelay() {
    if (taken >= 0) close(taken);
    close(fd);
  }
  // Whether a joiner connected within `seconds` (the connection is then held open).
  bool heard(int seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) != 1) return false;
    taken = accept(fd, nullptr, nullptr);
    return taken >= 0;
  }
};

// A signal while the program waits on the network ends it through its exit, with 128 + the
// signal, as a signal ends every other run: not "cannot reach the host" and status 6.
TEST(NetWaitTest, ASignalDuringANetworkWaitEndsWith128PlusTheSignal) {
  const struct {
    const char* name;
    int sig;
  } signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  enum Wait { Hosting, Connecting, ConnectingToARelay };
  std::vector<std::pair<Wait, const char*>> waits = {{Hosting, "--host waiting"},
                                                     {Connecting, "--join connecting"}};
#ifdef ZYRN_RELAY_BINARY
  waits.push_back({ConnectingToARelay, "--join connecting to a relay"});
#endif
  for (const auto& s : signals) {
    for (const auto& [wait, what] : waits) {
      SCOPED_TRACE(std::string(s.name) + ", " + what);
      std::string dir = makeTempDir();
      DeafPort deaf;
      SilentRelay relay;
      const bool hosting = wait == Hosting;
      Peer p =
          hosting ? startPeer(dir, "host", "", {"--host", "0"})
          : wait == Connecting
              ? startPeer(dir, "guest", "", {"--join", joinArg(deaf.port), "--net-timeout", "60"})
              : startPeer(dir, "guest", "",
                          {"--join", "ws://127.0.0.1:" + std::to_string(relay.port) + "/ABCDEFGH",
                           "--net-timeout", "60"});
      if (hosting)
        ASSERT_NE(hostPort(p), 0);
      else if (wait == Connecting)
        ASSERT_TRUE(deaf.heard(20)) << "the joiner never tried to connect";
      else
        ASSERT_TRUE(relay.heard(20)) << "the joiner never tried to connect";
      kill(p.pid, s.sig);
      EXPECT_EQ(finish(p, 20), 128 + s.sig) << p.err();
      EXPECT_FALSE(p.signalled) << "it ended through its exit, not killed by the signal";
      EXPECT_EQ(p.err().find("cannot reach"), std::string::npos) << p.err();
      EXPECT_EQ(p.err().find("stopped by signal"), std::string::npos) << p.err();
    }
  }
}

// A desktop watcher that comes when the host is 6,000 frames in catches up with all of them, its
// link served throughout, and watches to the host's end: its trace is the host's. The host's taps
// start a match every 100 frames, so those frames hold over a minute of the game's timed waits
// (the intros, the instruction screens): longer than the link's own time-out (30 to 60 s without
// an answer) if they were waited for in real time with the link left unread. The host waits for
// its held guest's input of the frame its trace ends on, so the last frame the watcher can show
// meanwhile is the one before (a watcher presents a frame only once it holds its input).
TEST(NetWaitTest, ADesktopWatcherJoiningLateCatchesUpAndWatchesToTheEnd) {
  std::string dir = makeTempDir();
  const std::string frames = "6300";
  std::string taps;
  for (int f = 110; f < 6200; f += 100) taps += std::to_string(f) + " tap 100 84\n";
  Peer host =
      startPeer(dir, "host", taps,
                {"--host", "0", "--input-delay", "2", "--net-timeout", "60", "--frames", frames});
  uint16_t port = hostPort(host);
  ASSERT_NE(port, 0);
  Peer guest = startPeer(dir, "guest", "",
                         {"--join", joinArg(port), "--net-timeout", "60", "--frames", frames});
  ASSERT_TRUE(waitForFrame(host, 6000));
  // The guest held: the host waits for it (serving its link) where it stands.
  kill(guest.pid, SIGSTOP);
  waitForLine(host, "waiting for the other player");
  const long at = lastFrame(host.trace());
  Peer watcher = startPeer(dir, "watcher", "",
                           {"--watch", joinArg(port), "--net-timeout", "2", "--frames", frames}, "",
                           /*desktop=*/true);
  const bool caughtUp = waitForFrame(watcher, at - 1, 90);
  const long shown = lastFrame(watcher.trace());
  kill(guest.pid, SIGCONT);
  EXPECT_TRUE(caughtUp) << watcher.err();
  EXPECT_EQ(shown, at - 1) << "a frame whose input has not come is not shown";
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(guest), 0) << guest.err();
  EXPECT_EQ(finish(watcher), 0) << watcher.err();
  auto a = host.trace(), w = watcher.trace();
  EXPECT_GT(lastFrame(a), at);
  EXPECT_EQ(lastFrame(w), lastFrame(a)) << "it watched to the host's end";
  EXPECT_EQ(upTo(w, at), upTo(a, at)) << "the watcher's frames are the host's";
  EXPECT_EQ(w, a);
  EXPECT_EQ(watcher.err().find("was lost"), std::string::npos) << watcher.err();
}

// A guest killed 1.5 minutes into a session (frame 2,700 at 30 fps) comes back as a desktop copy:
// the host holds the session while it catches up and both play on to the end with equal traces.
// The host's taps start a match every 100 frames, so the catch-up holds half a minute of the
// game's timed waits, far longer than the host's --net-timeout of 5 s allows a silent guest.
TEST(NetWaitTest, AGuestComingBackLateIsHeldWhileItCatchesUp) {
  std::string dir = makeTempDir();
  const std::string frames = "2850";
  std::string taps;
  for (int f = 110; f < 2800; f += 100) taps += std::to_string(f) + " tap 100 84\n";
  Peer host =
      startPeer(dir, "host", taps,
                {"--host", "0", "--input-delay", "2", "--net-timeout", "5", "--frames", frames});
  UdpProxy proxy(hostPort(host), {0, 1, 0, 0, 6});
  Peer first = startPeer(dir, "first", "", {"--join", joinArg(proxy.port())});
  ASSERT_TRUE(waitForFrame(host, 2700));
  kill(first.pid, SIGKILL);
  finish(first);
  waitForLine(host, "waiting for the other player");
  // With the killed guest's instance folder: its seat's secret is there.
  Peer again =
      startPeer(dir, "again", "2800 key press right\n",
                {"--join", joinArg(proxy.port()), "--frames", frames}, "first", /*desktop=*/true);
  EXPECT_EQ(finish(host), 0) << host.err();
  EXPECT_EQ(finish(again), 0) << again.err();
  EXPECT_NE(host.err().find("is back"), std::string::npos) << host.err();
  EXPECT_EQ(host.err().find("was lost"), std::string::npos) << host.err();
  auto a = host.trace(), b = again.trace();
  EXPECT_EQ(a, b) << "the host's trace and the returning guest's";
  EXPECT_GT(lastFrame(a), 2800);
}

}  // namespace

namespace {

// Another copy started with the host's instance folder while the host waits for its guest (held:
// SIGSTOP) is answered within the wait: it shows the host and ends having made nothing.
TEST(NetWaitTest, AnotherCopyIsAnsweredWhileTheHostWaitsForItsGuest) {
  std::string dir = makeTempDir();
  Peer host = startPeer(dir, "host", "110 tap 100 84\n",
                        {"--host", "0", "--input-delay", "2", "--net-timeout", "60"});
  uint16_t port = hostPort(host);
  ASSERT_NE(port, 0);
  Peer guest = startPeer(dir, "guest", "", {"--join", joinArg(port), "--net-timeout", "60"});
  ASSERT_TRUE(waitForFrame(host, 300));
  kill(guest.pid, SIGSTOP);
  waitForLine(host, "waiting for the other player");
  const std::string asked = dir + "/second.trace";
  Peer second;
  second.name = "second";
  second.dir = dir;
  second.pid = fork();
  if (second.pid == 0) {
    (void)!std::freopen((dir + "/second.err").c_str(), "w", stderr);
    std::string inst = dir + "/host.instance";
    execl(ZYRN_BINARY, ZYRN_BINARY, "--headless", "--frames", "1", "--instance-dir", inst.c_str(),
          "--trace", asked.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(finish(second, 20), 0) << second.err();
  EXPECT_FALSE(std::ifstream(asked).good()) << "it ran on its own: " << second.err();
  bool shown = false;
  for (const std::string& l : host.trace()) shown = shown || l == "show";
  EXPECT_TRUE(shown) << "the host showed itself";
  kill(host.pid, SIGTERM);
  kill(guest.pid, SIGCONT);
  kill(guest.pid, SIGTERM);
  finish(host, 20);
  finish(guest, 20);
}

}  // namespace
