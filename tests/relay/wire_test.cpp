// The program's relay client and the relay agree on the wire (relay/wire.h): the client's own
// messages (host/net/relay_link.cpp) go into the relay's rooms in-process (relay/hub.h) and what
// the rooms answer goes back into the client, and a refusal's close code becomes the client's
// line. Neither side's numbers are restated here: a side that drifts from the other fails.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/net/relay_client.h"
#include "relay/hub.h"
#include "relay/protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;
using net::Incoming;
using net::RelayLink;

struct Outbox : relay::Outbox {
  std::map<relay::ConnId, std::pair<uint16_t, std::string>> closes;
  void wake(relay::ConnId) override {}
  void close(relay::ConnId id, uint16_t code, std::string_view reason) override {
    closes[id] = {code, std::string(reason)};
  }
  void log(const std::string&) override {}
};

// One room's relay in-process, and clients that are the program's RelayLink.
class RelayWire : public ::testing::Test {
 public:
  // What the client's link writes goes to the relay as connection id.
  void toRelay(relay::ConnId id, const Bytes& m) { hub.message(id, m.data(), m.size(), now); }
  // Everything the relay writes to connection id, read by the client's link; false when the
  // link found one outside the protocol.
  bool toClient(relay::ConnId id, RelayLink& link, std::vector<Incoming>* in) {
    bool ok = true;
    for (int i = 0; i < 1000; ++i) {
      const relay::Message* m = hub.front(id);
      if (!m) break;
      ok = link.read(m->data(), m->size(), in) && ok;
      hub.pop(id);
    }
    return ok;
  }
  void sendAll(relay::ConnId id, RelayLink& link) {
    for (const Bytes& m : link.take(100)) toRelay(id, m);
  }

  Outbox out;
  relay::Hub hub{relay::Limits(), out, [this](uint8_t* b, size_t n) {
                   for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed++ * 13);
                   return true;
                 }};
  relay::Millis now = 1000;
  int seed = 1;
};

// Each role's opening message is one the relay's own parser takes, as that role.
TEST_F(RelayWire, EachOpeningIsAMessageTheRelayParsesAsItsRole) {
  struct Case {
    RelayLink::Want want;
    relay::Type type;
    uint8_t arg;
  } cases[] = {
      {RelayLink::Want::Host, relay::kCreate, relay::kVersion},
      {RelayLink::Want::Guest, relay::kJoin, relay::kGuest},
      {RelayLink::Want::Watcher, relay::kJoin, relay::kWatcher},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type) * 16 + c.arg);
    const Bytes m = RelayLink(c.want, "k3m9qz7t").opening();
    relay::ClientMessage parsed;
    const char* why = nullptr;
    ASSERT_TRUE(relay::parseClientMessage(m.data(), m.size(), &parsed, &why)) << why;
    EXPECT_EQ(parsed.type, c.type);
    EXPECT_EQ(parsed.arg, c.arg);
    if (c.type == relay::kJoin) {
      EXPECT_EQ(parsed.code, "K3M9QZ7T");
    }
  }
}

// A host, a guest and a late watcher, each the client's link, through the relay's rooms: the
// room's code, the guest's arrival, the session's messages both ways, and the log read by the
// watcher, with no message either side refuses and nobody closed.
TEST_F(RelayWire, TheClientsRoomGoesThroughTheRelaysRooms) {
  RelayLink host(RelayLink::Want::Host);
  std::vector<Incoming> atHost, atGuest, atWatcher;
  hub.open(1, "10.0.0.1", now);
  toRelay(1, host.opening());
  ASSERT_TRUE(toClient(1, host, &atHost));
  ASSERT_TRUE(host.joined());
  ASSERT_EQ(host.code().size(), relay::kCodeLength);

  RelayLink guest(RelayLink::Want::Guest, host.code());
  hub.open(2, "10.0.0.2", now);
  toRelay(2, guest.opening());
  ASSERT_TRUE(toClient(2, guest, &atGuest));  // JOINED, the empty log's CAUGHT_UP
  ASSERT_TRUE(guest.joined());
  ASSERT_EQ(atGuest.size(), 1u);
  EXPECT_EQ(atGuest[0].kind, Incoming::Connected);
  ASSERT_TRUE(toClient(1, host, &atHost));  // PEER: the guest joined
  ASSERT_EQ(atHost.size(), 1u);
  EXPECT_EQ(atHost[0].kind, Incoming::Connected);
  const net::PeerId guestPeer = atHost[0].peer;
  atHost.clear();
  atGuest.clear();

  guest.queue(net::kRelayHost, net::Channel::Reliable, {0xaa, 0xbb});
  sendAll(2, guest);
  host.queue(guestPeer, net::Channel::Unreliable, {0x01});
  host.queue(net::kWatchers, net::Channel::Reliable, {0x02, 0x03});  // the room's log
  sendAll(1, host);
  ASSERT_TRUE(toClient(1, host, &atHost));
  ASSERT_TRUE(toClient(2, guest, &atGuest));
  ASSERT_EQ(atHost.size(), 1u);
  EXPECT_EQ(atHost[0].peer, guestPeer);
  EXPECT_EQ(atHost[0].bytes, (Bytes{0xaa, 0xbb}));
  ASSERT_EQ(atGuest.size(), 1u);
  EXPECT_EQ(atGuest[0].bytes, (Bytes{0x01}));
  atHost.clear();

  RelayLink watcher(RelayLink::Want::Watcher, host.code());
  hub.open(3, "10.0.0.3", now);
  toRelay(3, watcher.opening());
  ASSERT_TRUE(toClient(3, watcher, &atWatcher));  // JOINED, the log, CAUGHT_UP
  ASSERT_EQ(atWatcher.size(), 2u);
  EXPECT_EQ(atWatcher[0].kind, Incoming::Connected);
  EXPECT_EQ(atWatcher[1].bytes, (Bytes{0x02, 0x03}));
  ASSERT_TRUE(toClient(1, host, &atHost));  // PEER: a watcher joined, nothing for the session
  EXPECT_TRUE(atHost.empty());

  // The guest leaving is the host's Disconnected of that guest.
  hub.closed(2, now);
  ASSERT_TRUE(toClient(1, host, &atHost));
  ASSERT_EQ(atHost.size(), 1u);
  EXPECT_EQ(atHost[0].kind, Incoming::Disconnected);
  EXPECT_EQ(atHost[0].peer, guestPeer);
  EXPECT_TRUE(out.closes.empty());
}

// The client's side of a socket that carries nothing: the close frame is told to it by hand.
class Client : public net::RelayClient {
 public:
  Client(RelayLink::Want want, const std::string& code)
      : RelayClient(want, code, "ws://127.0.0.1:1") {}
  // The relay closed the connection with code and reason before the room was joined: the line
  // the client gives for it.
  std::string refusedWith(uint16_t code, const std::string& reason) {
    opened();
    said(code, reason);
    lost("");
    const automation::Outcome o = awaitRoom(0);
    return o ? o->message : "joined";
  }

 private:
  bool choked() override { return false; }
  bool write(const std::vector<uint8_t>&) override { return true; }
  void serve(int) override {}
  void shut() override {}
};

// The relay's refusals of a JOIN, with the close code the relay itself sends, are the client's
// own lines for them.
TEST_F(RelayWire, TheRelaysRefusalOfAJoinIsTheClientsLine) {
  RelayLink host(RelayLink::Want::Host);
  std::vector<Incoming> in;
  hub.open(1, "10.0.0.1", now);
  toRelay(1, host.opening());
  ASSERT_TRUE(toClient(1, host, &in));
  hub.open(2, "10.0.0.2", now);
  toRelay(2, RelayLink(RelayLink::Want::Guest, host.code()).opening());

  struct Case {
    const char* name;
    std::string code;
    const char* line;
  } cases[] = {
      {"no such room", "ZZZZZZZZ",
       "network: relay ws://127.0.0.1:1: no such room (or it has ended)"},
      {"a second guest", host.code(),
       "network: relay ws://127.0.0.1:1: the room already has its guest"},
  };
  relay::ConnId id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    hub.open(id, "10.0.1." + std::to_string(id), now);
    toRelay(id, RelayLink(RelayLink::Want::Guest, c.code).opening());
    auto closed = out.closes.find(id);
    ASSERT_NE(closed, out.closes.end()) << "the relay did not refuse it";
    EXPECT_EQ(Client(RelayLink::Want::Guest, c.code)
                  .refusedWith(closed->second.first, closed->second.second),
              c.line);
  }
  // Any other close keeps the relay's code and reason in the line.
  EXPECT_EQ(Client(RelayLink::Want::Host, "").refusedWith(relay::kCloseTooManyRooms, "too many"),
            "network: relay ws://127.0.0.1:1: the relay closed the connection (" +
                std::to_string(relay::kCloseTooManyRooms) + " too many)");
}

}  // namespace
