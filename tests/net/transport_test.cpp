// The one contract of every transport's receive() (host/net/transport.h), the same cases over
// each transport a test can build: the memory link, ENet on 127.0.0.1, and the relay client over
// a socket made by hand (a joiner's: the far side is the host through the relay). Then what only
// the relay client does: an End its rate bound still holds is written before its connection ends.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/net/enet_transport.h"
#include "host/net/memory_transport.h"
#include "host/net/packet.h"
#include "host/net/relay_client.h"

namespace {

using net::Channel;
using net::Incoming;
using net::Outgoing;
using Bytes = std::vector<uint8_t>;

// The relay client over a socket made by hand: what the relay sends is handed over as the socket
// is served; what the client writes is kept.
class HandSocketRelay : public net::RelayClient {
 public:
  explicit HandSocketRelay(net::RelayLink::Want want)
      : RelayClient(want, want == net::RelayLink::Want::Host ? "" : "K3M9QZ7T",
                    "ws://127.0.0.1:1") {
    opened();
  }
  std::deque<Bytes> fromRelay;  // delivered at the next serve
  std::vector<Bytes> written;
  bool closedBySide = false;
  void closeFromRelay() {
    said(4004, "host_left");
    lost("");
  }

 private:
  bool choked() override { return false; }
  bool write(const Bytes& m) override {
    written.push_back(m);
    return true;
  }
  void serve(int waitMs) override {
    if (fromRelay.empty() && waitMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 2)));
    while (!fromRelay.empty()) {
      Bytes m = std::move(fromRelay.front());
      fromRelay.pop_front();
      took(m.data(), m.size());
    }
  }
  void shut() override { closedBySide = true; }
};

// One transport under test (me) and the side at its other end (far), driven by the test.
struct Rig {
  virtual ~Rig() = default;
  virtual net::Transport& me() = 0;
  virtual void farConnects() = 0;                 // me then sees a Connected (within a bound)
  virtual void farSends(const Bytes& bytes) = 0;  // on the reliable channel
  virtual std::vector<Bytes> farReads() = 0;      // what came to far so far (waiting a little)
  virtual void farGoes() = 0;
  // Whether far's going ends the one link everything goes through (Ended then comes).
  virtual bool linkEndsWithFar() const { return false; }
};

struct MemoryRig : Rig {
  net::MemoryLink link;
  net::Transport& me() override { return link.a(); }
  void farConnects() override {
    std::vector<Incoming> in;
    link.b().receive(&in, 0);
  }
  void farSends(const Bytes& b) override { link.b().send(Outgoing::data(1, Channel::Reliable, b)); }
  std::vector<Bytes> farReads() override {
    std::vector<Bytes> out;
    std::vector<Incoming> in;
    link.b().receive(&in, 5);
    for (auto& i : in)
      if (i.kind == Incoming::Data) out.push_back(i.bytes);
    return out;
  }
  void farGoes() override { link.b().send(Outgoing::end(1)); }
};

struct EnetRig : Rig {
  std::unique_ptr<net::EnetTransport> host, joiner;
  EnetRig() { EXPECT_FALSE(net::EnetTransport::listen(0, 4, &host)); }
  net::Transport& me() override { return *host; }
  void farConnects() override {
    EXPECT_FALSE(net::EnetTransport::connect("127.0.0.1", host->port(), &joiner));
    std::vector<Incoming> in;
    for (int i = 0; i < 400 && !connected; ++i) {
      joiner->receive(&in, 10);
      for (auto& x : in) connected = connected || x.kind == Incoming::Connected;
    }
  }
  bool connected = false;
  void farSends(const Bytes& b) override { joiner->send(Outgoing::data(1, Channel::Reliable, b)); }
  std::vector<Bytes> farReads() override {
    std::vector<Bytes> out;
    std::vector<Incoming> in;
    joiner->receive(&in, 5);
    for (auto& i : in)
      if (i.kind == Incoming::Data) out.push_back(i.bytes);
    return out;
  }
  void farGoes() override {
    joiner->send(Outgoing::end(1));
    std::vector<Incoming> in;
    joiner->receive(&in, 0);
  }
};

// A joiner's relay client; far is the host through the relay.
struct RelayRig : Rig {
  HandSocketRelay relay{net::RelayLink::Want::Guest};
  net::Transport& me() override { return relay; }
  void farConnects() override { relay.fromRelay.push_back({0x82, 0x02, 0x03}); }  // JOINED
  void farSends(const Bytes& b) override {
    Bytes m = {0x10, 0x01, static_cast<uint8_t>(b.size()), static_cast<uint8_t>(b.size() >> 8)};
    m.insert(m.end(), b.begin(), b.end());
    relay.fromRelay.push_back(m);  // DATA from the host
  }
  std::vector<Bytes> farReads() override {
    std::vector<Bytes> out;
    for (const Bytes& m : relay.written) {
      if (m.size() < 2 || m[0] != 0x10) continue;  // the JOIN, pings
      for (size_t at = 2; at + 2 <= m.size();) {
        const size_t n = m[at] | m[at + 1] << 8;
        out.emplace_back(m.begin() + at + 2, m.begin() + at + 2 + n);
        at += 2 + n;
      }
    }
    relay.written.clear();
    return out;
  }
  void farGoes() override { relay.closeFromRelay(); }
  bool linkEndsWithFar() const override { return true; }
};

const struct {
  const char* name;
  std::function<std::unique_ptr<Rig>()> make;
} kTransports[] = {
    {"memory", [] { return std::make_unique<MemoryRig>(); }},
    {"ENet on 127.0.0.1", [] { return std::make_unique<EnetRig>(); }},
    {"a joiner's relay client", [] { return std::make_unique<RelayRig>(); }},
};

// Every item me receives until `done` says so (or a bound of about 4 s), in order.
std::vector<Incoming> receiveUntil(net::Transport& t,
                                   const std::function<bool(const std::vector<Incoming>&)>& done) {
  std::vector<Incoming> all, in;
  for (int i = 0; i < 800 && !done(all); ++i) {
    t.receive(&in, 5);
    for (auto& x : in) all.push_back(std::move(x));
  }
  return all;
}

bool has(const std::vector<Incoming>& v, Incoming::Kind kind) {
  for (const auto& i : v)
    if (i.kind == kind) return true;
  return false;
}

size_t dataCount(const std::vector<Incoming>& v) {
  size_t n = 0;
  for (const auto& i : v) n += i.kind == Incoming::Data;
  return n;
}

// The far side's peer: the one Connected that is not reads-only.
net::PeerId connectedPeer(const std::vector<Incoming>& v) {
  for (const auto& i : v)
    if (i.kind == Incoming::Connected && !i.readsOnly) return i.peer;
  return 0;
}

// Far connects: its peer as me sees it (0: it did not connect within the bound).
net::PeerId connect(Rig& rig) {
  rig.farConnects();
  return connectedPeer(receiveUntil(rig.me(), [](const auto& v) { return connectedPeer(v) != 0; }));
}

// A peer's datagrams come after its Connected, which names it; the reliable ones once, in order.
TEST(TransportContract, APeersDataComesAfterItsConnectedInOrder) {
  for (const auto& t : kTransports) {
    SCOPED_TRACE(t.name);
    auto rig = t.make();
    rig->farConnects();
    for (uint8_t k = 1; k <= 20; ++k) rig->farSends(Bytes{0x42, k});
    auto got = receiveUntil(rig->me(), [](const auto& v) { return dataCount(v) >= 20; });
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got[0].kind, Incoming::Connected) << "nothing of a peer before it connected";
    EXPECT_FALSE(got[0].name.empty()) << "a peer has a name a person reads";
    const net::PeerId peer = connectedPeer(got);
    uint8_t next = 1;
    for (const auto& i : got)
      if (i.kind == Incoming::Data) {
        EXPECT_EQ(i.peer, peer);
        EXPECT_EQ(i.channel, Channel::Reliable);
        EXPECT_EQ(i.bytes, (Bytes{0x42, next})) << "once, in order";
        ++next;
      }
    EXPECT_EQ(next, 21);
  }
}

// After a reliable datagram to a peer the next receive says the peer's backlog, and a later one
// says it again once it changed, down to 0 when all of it arrived.
TEST(TransportContract, AReliableSendIsFollowedByItsPeersBacklogDownToZero) {
  for (const auto& t : kTransports) {
    SCOPED_TRACE(t.name);
    auto rig = t.make();
    const net::PeerId peer = connect(*rig);
    ASSERT_NE(peer, 0u);
    rig->me().send(Outgoing::data(peer, Channel::Reliable, Bytes(300, 0x07)));
    std::vector<Incoming> next;
    rig->me().receive(&next, 0);
    bool told = false;
    for (const auto& i : next) told = told || (i.kind == Incoming::Backlog && i.peer == peer);
    EXPECT_TRUE(told) << "the next receive tells the backlog";
    auto zeroIn = [&](const std::vector<Incoming>& v) {
      for (const auto& i : v)
        if (i.kind == Incoming::Backlog && i.peer == peer && i.backlog == 0) return true;
      return false;
    };
    size_t arrived = 0;
    auto got = receiveUntil(rig->me(), [&](const auto& v) {
      arrived += rig->farReads().size();
      return arrived && (zeroIn(next) || zeroIn(v));
    });
    EXPECT_TRUE(zeroIn(next) || zeroIn(got)) << "down to 0 once it arrived";
    EXPECT_EQ(arrived, 1u);
  }
}

// An End sent to a peer: what was sent to it before goes first, then its Disconnected comes on
// this side, and nothing of it after that.
TEST(TransportContract, AnEndSendsWhatWentBeforeThenThePeerGoes) {
  for (const auto& t : kTransports) {
    SCOPED_TRACE(t.name);
    auto rig = t.make();
    const net::PeerId peer = connect(*rig);
    ASSERT_NE(peer, 0u);
    rig->me().send(Outgoing::data(peer, Channel::Reliable, Bytes{0x0b, 1, 2}));
    rig->me().send(Outgoing::end(peer));
    auto got =
        receiveUntil(rig->me(), [](const auto& v) { return has(v, Incoming::Disconnected); });
    std::vector<Bytes> arrived;
    for (int i = 0; i < 200 && arrived.empty(); ++i)
      for (auto& b : rig->farReads()) arrived.push_back(b);
    EXPECT_EQ(arrived, (std::vector<Bytes>{{0x0b, 1, 2}})) << "what was sent before went first";
    ASSERT_TRUE(has(got, Incoming::Disconnected));
    bool after = false, gone = false;
    for (const auto& i : got) {
      if (gone && i.peer == peer && i.kind != Incoming::Ended) after = true;
      gone = gone || (i.kind == Incoming::Disconnected && i.peer == peer);
    }
    EXPECT_FALSE(after) << "nothing of the peer after its Disconnected";
  }
}

// The far side going: its Disconnected, then nothing of it; where everything went through one
// link (a relay's), Ended comes once, after every peer's Disconnected, and nothing after it.
TEST(TransportContract, APeerThatGoesIsDisconnectedAndALinkThatEndsSaysSoLast) {
  for (const auto& t : kTransports) {
    SCOPED_TRACE(t.name);
    auto rig = t.make();
    const net::PeerId peer = connect(*rig);
    ASSERT_NE(peer, 0u);
    rig->farGoes();
    auto got = receiveUntil(rig->me(), [&](const auto& v) {
      return rig->linkEndsWithFar() ? has(v, Incoming::Ended) : has(v, Incoming::Disconnected);
    });
    ASSERT_TRUE(has(got, Incoming::Disconnected));
    EXPECT_EQ(has(got, Incoming::Ended), rig->linkEndsWithFar());
    if (rig->linkEndsWithFar()) {
      EXPECT_EQ(got.back().kind, Incoming::Ended) << "the last item";
      size_t ended = 0;
      for (const auto& i : got) ended += i.kind == Incoming::Ended;
      EXPECT_EQ(ended, 1u);
    }
    std::vector<Incoming> later;
    rig->me().receive(&later, 5);
    for (const auto& i : later) {
      EXPECT_NE(i.peer, peer) << "nothing of the peer after it went";
    }
    if (rig->linkEndsWithFar()) {
      EXPECT_TRUE(later.empty()) << "nothing after Ended";
    }
  }
}

// The host's relay client sends at most kRelayMessagesPerSecond relay messages a second: an End
// sent after more than that still goes, before the connection's end (within half a second), so the
// guest is told and does not wait out its --net-timeout. (Messages to the guest and to the
// watchers in turn do not merge: each is a relay message of its own.)
TEST(RelayClientEnd, AnEndTheRateBoundHoldsIsWrittenBeforeThePeerGoes) {
  HandSocketRelay relay(net::RelayLink::Want::Host);
  relay.fromRelay.push_back({0x81, 0x01, 'K', '3', 'M', '9', 'Q', 'Z', '7', 'T'});  // CREATED
  relay.fromRelay.push_back({0x84, 0x01, 0x02});                                    // a guest
  auto got = receiveUntil(relay, [](const auto& v) { return connectedPeer(v) != 0; });
  const net::PeerId guest = connectedPeer(got);
  ASSERT_NE(guest, 0u);
  for (int i = 0; i < net::kRelayMessagesPerSecond / 2 + 10; ++i) {
    relay.send(Outgoing::data(guest, Channel::Reliable, Bytes{0x0a, 3}));
    relay.send(Outgoing::data(net::kWatchers, Channel::Reliable, Bytes{0x0a, 3}));
  }
  net::Packet end;
  end.type = net::Type::End;
  const Bytes endBytes = net::encode(end);
  relay.send(Outgoing::data(guest, Channel::Reliable, endBytes));
  std::vector<Incoming> in;
  relay.receive(&in, 0);
  relay.send(Outgoing::end(guest));
  bool written = false;
  for (const Bytes& m : relay.written)
    written = written || (m.size() >= endBytes.size() &&
                          Bytes(m.end() - endBytes.size(), m.end()) == endBytes && m[1] == 0x02);
  EXPECT_TRUE(written) << "the End went to the guest before its connection ended";
  EXPECT_FALSE(relay.closedBySide) << "the host keeps its connection (the room) for the watchers";
}

}  // namespace
