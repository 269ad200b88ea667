// Hostile and idle peers around a session through the real binary: connections that never speak,
// a host that is full, random datagrams, a third player, wrong passwords. The host refuses them
// and the session plays on unharmed. Peers on 127.0.0.1 (idle ones from other addresses of
// 127.0.0.0/8), each copy with its own --instance-dir and ports.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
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

// Connections that never say anything, from 9 addresses of 127.0.0.0/8 (four an address, as the
// host allows): the host takes 32, tells the rest it is full (so does a player that comes
// meanwhile: one line, status 6), and lets each go when its handshake has not gone on for 5 s;
// then a player joins and plays to the end, the idle ones still there.
TEST(NetProgramTest, IdleConnectionsExpireAndAFullHostSaysSo) {
  std::string dir = makeTempDir();
  Peer host = startPeer(dir, "host", "110 tap 100 84\n",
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
  Peer turned = startPeer(dir, "turned", "", {"--join", joinArg(port), "--net-timeout", "3"});
  EXPECT_EQ(finish(turned, 30), 6) << turned.err();
  EXPECT_NE(turned.err().find("the host refused: the host is full"), std::string::npos)
      << turned.err();
  while (late < 32 && std::chrono::steady_clock::now() < until + 10s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(late, 32) << "every idle handshake let go";
  Peer guest =
      startPeer(dir, "guest", "200 key press down\n", {"--join", joinArg(port), "--frames", "300"});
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
      startPeer(dir, "host", "110 tap 100 84\n",
                {"--host", "0", "--input-delay", "2", "--frames", "900", "--password", "s3cret"});
  uint16_t port = hostPort(host);
  UdpProxy proxy(port, {0, 3, 0, 0, 7});
  Peer guest =
      startPeer(dir, "guest", "400 key press down\n",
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
  Peer third = startPeer(dir, "third", "", {"--join", joinArg(port), "--password", "s3cret"});
  Peer wrong = startPeer(dir, "wrong", "", {"--join", joinArg(port), "--password", "guess"});
  Peer none = startPeer(dir, "none", "", {"--join", joinArg(port)});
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
