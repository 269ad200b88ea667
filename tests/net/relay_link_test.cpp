// The relay client's reading and writing of the relay's messages (host/net/relay_transport.h),
// without sockets: what each relay message means for the session, the merged session messages
// and their lengths, what each role may send, and the relay messages that break the protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/net/packet.h"
#include "host/net/relay_transport.h"

namespace {

using net::Channel;
using net::Incoming;
using net::RelayLink;
using Bytes = std::vector<uint8_t>;

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Bytes kCreated = cat({0x81, 0x01}, Bytes{'K', '3', 'M', '9', 'Q', 'Z', '7', 'T'});

bool feed(RelayLink& l, const Bytes& m, std::vector<Incoming>* out) {
  return l.read(m.data(), m.size(), out);
}

// The opening message of each role, and CREATED's code: the room made, its watchers are one peer
// that reads what the host sends it and answers nothing.
TEST(RelayLink, OpensWithCreateOrJoinAndTakesTheCode) {
  EXPECT_EQ(RelayLink(RelayLink::Want::Host).opening(), (Bytes{0x01, 0x01}));
  EXPECT_EQ(RelayLink(RelayLink::Want::Guest, "K3M9QZ7T").opening(),
            cat({0x02, 0x02}, Bytes{'K', '3', 'M', '9', 'Q', 'Z', '7', 'T'}));
  EXPECT_EQ(RelayLink(RelayLink::Want::Watcher, "K3M9QZ7T").opening()[1], 0x04);
  RelayLink host(RelayLink::Want::Host);
  std::vector<Incoming> in;
  ASSERT_TRUE(feed(host, kCreated, &in));
  EXPECT_EQ(host.code(), "K3M9QZ7T");
  EXPECT_TRUE(host.joined());
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, Incoming::Connected);
  EXPECT_EQ(in[0].peer, net::kWatchers);
  EXPECT_TRUE(in[0].readsOnly);
}

// At the host each guest's arrival is a new peer (a returning guest makes its handshake again),
// with the confirmed frames the room's log held when it came; the guest's DATA is that peer's,
// the watchers' is not read.
TEST(RelayLink, TheHostSeesEachGuestAsANewPeer) {
  RelayLink host(RelayLink::Want::Host);
  std::vector<Incoming> in;
  ASSERT_TRUE(feed(host, kCreated, &in));
  in.clear();
  ASSERT_TRUE(feed(host, {0x84, 0x01, 0x02}, &in));  // the guest joined
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, Incoming::Connected);
  EXPECT_EQ(in[0].loggedFrames, 0u) << "nothing in the log yet";
  EXPECT_FALSE(in[0].readsOnly);
  const net::PeerId first = in[0].peer;
  in.clear();
  ASSERT_TRUE(feed(host, {0x10, 0x02, 0x02, 0x00, 0xaa, 0xbb, 0x01, 0x00, 0xcc}, &in));
  ASSERT_EQ(in.size(), 2u) << "two session messages in one DATA";
  EXPECT_EQ(in[0].peer, first);
  EXPECT_EQ(in[0].bytes, (Bytes{0xaa, 0xbb}));
  EXPECT_EQ(in[1].bytes, (Bytes{0xcc}));
  in.clear();
  ASSERT_TRUE(feed(host, {0x10, 0x04, 0x01, 0x00, 0xdd}, &in));  // from a watcher
  ASSERT_TRUE(feed(host, {0x84, 0x01, 0x04}, &in));              // a watcher joined
  EXPECT_TRUE(in.empty());
  // Frames 0..2 into the log, then 3..6: a guest that comes now read seven of them there.
  net::Packet confirmed;
  confirmed.type = net::Type::Confirmed;
  confirmed.confirmedInput = {{0, {}}, {1, {}}, {2, {}}};
  host.queue(net::kWatchers, Channel::Reliable, net::encode(confirmed));
  confirmed.confirmedInput = {{3, {}}, {4, {}}, {5, {}}, {6, {}}};
  host.queue(net::kWatchers, Channel::Reliable, net::encode(confirmed));
  ASSERT_TRUE(feed(host, {0x84, 0x02, 0x02}, &in));  // the guest left
  ASSERT_TRUE(feed(host, {0x84, 0x01, 0x02}, &in));  // and came back
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].kind, Incoming::Disconnected);
  EXPECT_EQ(in[0].peer, first);
  EXPECT_EQ(in[1].kind, Incoming::Connected);
  EXPECT_NE(in[1].peer, first);
  EXPECT_EQ(in[1].loggedFrames, 7u);
}

// What the host sends: the guest's messages as DATA to the guest, the watchers' reliable ones as
// INPUT (the room's log), merged per destination in order; pings to the watchers and anything
// for a guest that is not there go nowhere. A watcher sends nothing; a guest only to the host.
TEST(RelayLink, EachRoleSendsWhereTheRelayAllows) {
  RelayLink host(RelayLink::Want::Host);
  std::vector<Incoming> in;
  feed(host, kCreated, &in);
  host.queue(2, Channel::Reliable, {0x01});  // no guest yet
  EXPECT_FALSE(host.queued());
  feed(host, {0x84, 0x01, 0x02}, &in);
  const net::PeerId guest = in.back().peer;
  host.queue(guest, Channel::Unreliable, {0x08, 0x01});
  host.queue(guest, Channel::Reliable, {0x0a});
  host.queue(net::kWatchers, Channel::Unreliable, {0x06});  // a ping: dropped
  host.queue(net::kWatchers, Channel::Reliable, {0x09, 0x02});
  host.queue(guest, Channel::Reliable, {0x0b});
  auto out = host.take(10);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (Bytes{0x10, 0x02, 0x02, 0x00, 0x08, 0x01, 0x01, 0x00, 0x0a}));
  EXPECT_EQ(out[1], (Bytes{0x11, 0x04, 0x02, 0x00, 0x09, 0x02}));
  EXPECT_EQ(out[2], (Bytes{0x10, 0x02, 0x01, 0x00, 0x0b}));
  host.queue(guest, Channel::Reliable, {0x01});
  host.queue(net::kWatchers, Channel::Reliable, {0x02});
  EXPECT_EQ(host.take(1).size(), 1u) << "at most the budget";
  EXPECT_EQ(host.take(1).size(), 1u) << "the rest waits for the next";

  RelayLink watcher(RelayLink::Want::Watcher, "K3M9QZ7T");
  watcher.queue(net::kRelayHost, Channel::Reliable, {0x01});
  EXPECT_FALSE(watcher.queued());
  RelayLink guestLink(RelayLink::Want::Guest, "K3M9QZ7T");
  guestLink.queue(net::kRelayHost, Channel::Reliable, {0x01});
  EXPECT_EQ(guestLink.take(5), (std::vector<Bytes>{{0x10, 0x01, 0x01, 0x00, 0x01}}));
}

// A joiner: JOINED is the host's Connected; the log's INPUT and the host's DATA are the host's
// messages, the guest's DATA to the watchers is not read by them.
TEST(RelayLink, AJoinerHearsTheHostOnly) {
  RelayLink w(RelayLink::Want::Watcher, "K3M9QZ7T");
  std::vector<Incoming> in;
  ASSERT_TRUE(feed(w, {0x82, 0x04, 0x03}, &in));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, Incoming::Connected);
  EXPECT_EQ(in[0].peer, net::kRelayHost);
  EXPECT_TRUE(in[0].fromLog) << "the room's log comes first";
  in.clear();
  ASSERT_TRUE(feed(w, {0x11, 0x01, 0x01, 0x00, 0x04}, &in));
  ASSERT_TRUE(feed(w, {0x85, 0x00, 0, 0, 0, 1}, &in));        // caught up
  ASSERT_TRUE(feed(w, {0x10, 0x02, 0x01, 0x00, 0x08}, &in));  // the guest's, to the watchers
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].peer, net::kRelayHost);
  EXPECT_EQ(in[0].bytes, (Bytes{0x04}));
}

// Relay messages that break the protocol end the connection (read() false): too short, an
// unknown type, CREATED or JOINED for the wrong role or twice, DATA before joining, a merged
// message whose lengths do not fit.
TEST(RelayLink, MessagesOutOfTheProtocolAreRefused) {
  const struct {
    const char* what;
    RelayLink::Want want;
    std::vector<Bytes> before;
    Bytes message;
  } cases[] = {
      {"one byte", RelayLink::Want::Host, {}, {0x81}},
      {"an unknown type", RelayLink::Want::Host, {kCreated}, {0x7f, 0x00}},
      {"CREATED to a guest", RelayLink::Want::Guest, {}, kCreated},
      {"CREATED twice", RelayLink::Want::Host, {kCreated}, kCreated},
      {"CREATED cut short", RelayLink::Want::Host, {}, {0x81, 0x01, 'K'}},
      {"JOINED to a host", RelayLink::Want::Host, {kCreated}, {0x82, 0x01, 0x01}},
      {"JOINED twice", RelayLink::Want::Guest, {{0x82, 0x02, 0x01}}, {0x82, 0x02, 0x03}},
      {"DATA before joining", RelayLink::Want::Guest, {}, {0x10, 0x01, 0x01, 0x00, 0x01}},
      {"a length past the end",
       RelayLink::Want::Guest,
       {{0x82, 0x02, 0x01}},
       {0x10, 0x01, 0x05, 0x00, 0x01}},
      {"a length of 0", RelayLink::Want::Guest, {{0x82, 0x02, 0x01}}, {0x10, 0x01, 0x00, 0x00}},
      {"half a length",
       RelayLink::Want::Guest,
       {{0x82, 0x02, 0x01}},
       {0x10, 0x01, 0x01, 0x00, 0x01, 0x02}},
      {"PEER cut short", RelayLink::Want::Host, {kCreated}, {0x84, 0x01}},
  };
  for (auto& c : cases) {
    RelayLink l(c.want, "K3M9QZ7T");
    std::vector<Incoming> in;
    for (auto& b : c.before) ASSERT_TRUE(feed(l, b, &in)) << c.what;
    in.clear();
    EXPECT_FALSE(feed(l, c.message, &in)) << c.what;
    EXPECT_TRUE(in.empty()) << c.what << ": nothing of it is read";
  }
}

}  // namespace
