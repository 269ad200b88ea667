// The relay's rooms in-process: the routing, the catch-up from the log, and each bound and each
// refusal from a table, on a clock the test moves.
#include "relay/hub.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace relay {
namespace {

using Bytes = std::vector<uint8_t>;

struct FakeOutbox : Outbox {
  std::map<ConnId, std::pair<uint16_t, std::string>> closes;
  std::vector<std::string> lines;
  void wake(ConnId) override {}
  void close(ConnId id, uint16_t code, std::string_view reason) override {
    closes[id] = {code, std::string(reason)};
  }
  void log(const std::string& line) override { lines.push_back(line); }
};

Bytes msg(uint8_t type, uint8_t arg, const std::string& body = "") {
  Bytes b(2 + body.size());
  b[0] = type;
  b[1] = arg;
  for (size_t i = 0; i < body.size(); ++i) b[2 + i] = static_cast<uint8_t>(body[i]);
  return b;
}

class HubTest : public ::testing::Test {
 public:
  void make(const Limits& l = Limits()) {
    hub = std::make_unique<Hub>(l, out, [this](uint8_t* b, size_t n) {
      for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed++ * 7);
      return true;
    });
  }
  void SetUp() override { make(); }
  void open(ConnId id, const std::string& addr = "10.0.0.1") { hub->open(id, addr, now); }
  void send(ConnId id, const Bytes& b) { hub->message(id, b.data(), b.size(), now); }
  // Everything the hub would write to the connection now, in order.
  std::vector<Bytes> drain(ConnId id) {
    std::vector<Bytes> got;
    for (int i = 0; i < 100000; ++i) {
      const Message* m = hub->front(id);
      if (!m) break;
      got.emplace_back(m->data(), m->data() + m->size());
      hub->pop(id);
    }
    return got;
  }
  // A room of host 1; returns its code.
  std::string createRoom(ConnId host = 1) {
    open(host);
    send(host, msg(kCreate, kVersion));
    auto got = drain(host);
    EXPECT_EQ(got.size(), 1u);
    if (got.empty() || got[0].size() != 2 + kCodeLength) return "";
    EXPECT_EQ(got[0][0], kCreated);
    return std::string(got[0].begin() + 2, got[0].end());
  }
  bool closedWith(ConnId id, uint16_t code) {
    auto it = out.closes.find(id);
    return it != out.closes.end() && it->second.first == code;
  }

  FakeOutbox out;
  std::unique_ptr<Hub> hub;
  Millis now = 1000;
  int seed = 1;
};

TEST_F(HubTest, CodesAreFromTheAlphabetAndJoinForgivesCaseAndLookAlikes) {
  const std::string code = createRoom();
  ASSERT_EQ(code.size(), kCodeLength);
  for (char c : code) EXPECT_NE(std::string(kCodeAlphabet).find(c), std::string::npos) << code;
  std::string sloppy = code;
  for (char& c : sloppy) c = c == '0' ? 'o' : c == '1' ? 'l' : static_cast<char>(std::tolower(c));
  open(2);
  send(2, msg(kJoin, kGuest, sloppy));
  auto got = drain(2);
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], msg(kJoined, kGuest, std::string(1, char(kHost | kGuest))));
  EXPECT_TRUE(out.closes.empty());
}

TEST_F(HubTest, ForwardsDataByMaskWithTheSendersRoleAndTellsPeers) {
  const std::string code = createRoom();
  open(2);
  send(2, msg(kJoin, kGuest, code));
  open(3);
  send(3, msg(kJoin, kWatcher, code));
  drain(2);
  drain(3);
  auto host = drain(1);
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(host[0], msg(kPeer, kPeerJoined, std::string(1, char(kGuest))));
  EXPECT_EQ(host[1], msg(kPeer, kPeerJoined, std::string(1, char(kWatcher))));

  send(1, msg(kData, kGuest, "to the guest"));
  send(2, msg(kData, kHost | kWatcher, "from the guest"));
  send(3, msg(kData, kHost, "from a watcher"));
  EXPECT_EQ(drain(2), std::vector<Bytes>{msg(kData, kHost, "to the guest")});
  EXPECT_EQ(drain(3), std::vector<Bytes>{msg(kData, kGuest, "from the guest")});
  EXPECT_EQ(drain(1), (std::vector<Bytes>{msg(kData, kGuest, "from the guest"),
                                          msg(kData, kWatcher, "from a watcher")}));

  hub->closed(2, now);
  EXPECT_EQ(drain(1), std::vector<Bytes>{msg(kPeer, kPeerLeft, std::string(1, char(kGuest)))});
  EXPECT_EQ(drain(3), std::vector<Bytes>{msg(kPeer, kPeerLeft, std::string(1, char(kGuest)))});
  EXPECT_TRUE(out.closes.empty());
}

TEST_F(HubTest, ALateWatcherAndAReturningGuestCatchUpFromTheLogThenGoLive) {
  const std::string code = createRoom();
  open(2);
  send(2, msg(kJoin, kGuest, code));
  drain(2);
  for (int f = 1; f <= 50; ++f)
    send(1, msg(kInput, kGuest | kWatcher, "frame " + std::to_string(f)));
  EXPECT_EQ(drain(2).size(), 50u);  // live
  hub->closed(2, now);
  drain(1);

  open(3);
  send(3, msg(kJoin, kWatcher, code));
  open(4);
  send(4, msg(kJoin, kGuest, code));
  // While the watcher reads the log, more input and a DATA arrive.
  const Message* first = hub->front(3);
  ASSERT_NE(first, nullptr);
  hub->pop(3);
  send(1, msg(kInput, kGuest | kWatcher, "frame 51"));
  send(1, msg(kData, kWatcher, "a note"));
  auto watcher = drain(3);
  ASSERT_EQ(watcher.size(), 51u + 3u);
  for (int f = 1; f <= 51; ++f)
    EXPECT_EQ(watcher[f - 1], msg(kInput, kHost, "frame " + std::to_string(f)));
  EXPECT_EQ(watcher[51], msg(kCaughtUp, 0, std::string("\0\0\0\x33", 4)));
  // What came meanwhile waits for the end of the log.
  EXPECT_EQ(watcher[52], msg(kPeer, kPeerJoined, std::string(1, char(kGuest))));
  EXPECT_EQ(watcher[53], msg(kData, kHost, "a note"));
  auto guest = drain(4);
  ASSERT_EQ(guest.size(), 1u + 51u + 1u);
  EXPECT_EQ(guest[0][0], kJoined);
  EXPECT_EQ(guest[51], msg(kInput, kHost, "frame 51"));
  EXPECT_EQ(guest[52][0], kCaughtUp);
  send(1, msg(kInput, kGuest | kWatcher, "frame 52"));
  EXPECT_EQ(drain(3), std::vector<Bytes>{msg(kInput, kHost, "frame 52")});
  EXPECT_TRUE(out.closes.empty());
}

TEST_F(HubTest, TheHostLeavingClosesTheRoomForEveryoneAndLogsIt) {
  const std::string code = createRoom();
  open(2);
  send(2, msg(kJoin, kGuest, code));
  open(3);
  send(3, msg(kJoin, kWatcher, code));
  hub->closed(1, now);
  EXPECT_TRUE(closedWith(2, kCloseHostLeft));
  EXPECT_TRUE(closedWith(3, kCloseHostLeft));
  EXPECT_EQ(hub->rooms(), 0u);
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[0], "room 1 opened (1 open)");
  EXPECT_EQ(out.lines[1].rfind("room 1 closed: the host left; ", 0), 0u) << out.lines[1];
  // The code does not reach the log.
  EXPECT_EQ(out.lines[1].find(code), std::string::npos);
}

// The relay stopping closes everyone with 1001, a room's members too (not with the host's leaving,
// which a guest would take for the host's doing), and its room's line says why it closed.
TEST_F(HubTest, StoppingClosesEveryoneWithGoingAwayAndLogsWhy) {
  const std::string code = createRoom();
  open(2);
  send(2, msg(kJoin, kGuest, code));
  open(3);
  send(3, msg(kJoin, kWatcher, code));
  open(4);  // in no room yet
  hub->shutdown();
  for (ConnId id : {1, 2, 3, 4}) {
    ASSERT_TRUE(out.closes.count(id)) << id;
    EXPECT_EQ(out.closes[id],
              std::make_pair(uint16_t{kCloseGoingAway}, std::string("the relay is stopping")))
        << id;
  }
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[1].rfind("room 1 closed: the relay is stopping; ", 0), 0u) << out.lines[1];
}

// Malformed and unexpected messages close that connection, and no other.
TEST_F(HubTest, MalformedOrUnexpectedMessagesCloseOnlyTheirConnection) {
  struct Case {
    const char* name;
    int who;  // 0: a new connection, 1: the host, 2: the guest, 3: a watcher
    Bytes bytes;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"empty", 0, {}, kCloseMalformed},
      {"one byte", 0, {kCreate}, kCloseMalformed},
      {"unknown type", 0, msg(0x7F, 0), kCloseMalformed},
      {"a relay's own type", 0, msg(kCreated, kVersion), kCloseMalformed},
      {"CREATE of another version", 0, msg(kCreate, 2), kCloseMalformed},
      {"CREATE with a body", 0, msg(kCreate, kVersion, "x"), kCloseMalformed},
      {"JOIN as host", 0, msg(kJoin, kHost, "ABCDEFGH"), kCloseMalformed},
      {"JOIN, short code", 0, msg(kJoin, kGuest, "ABCDEFG"), kCloseMalformed},
      {"JOIN, a U in the code", 0, msg(kJoin, kGuest, "ABCDEFGU"), kCloseMalformed},
      {"JOIN, no such room", 0, msg(kJoin, kWatcher, "ZZZZZZZZ"), kCloseNoRoom},
      {"PING over 64 bytes", 0, msg(kPing, 0, std::string(65, 'p')), kCloseMalformed},
      {"DATA outside a room", 0, msg(kData, kHost, "x"), kCloseUnexpected},
      {"DATA, empty mask", 1, msg(kData, 0, "x"), kCloseMalformed},
      {"DATA, unknown mask bit", 1, msg(kData, 8, "x"), kCloseMalformed},
      {"DATA to oneself", 1, msg(kData, kHost, "x"), kCloseUnexpected},
      {"watcher DATA to the guest", 3, msg(kData, kGuest, "x"), kCloseUnexpected},
      {"INPUT from the guest", 2, msg(kInput, kHost, "x"), kCloseUnexpected},
      {"INPUT from a watcher", 3, msg(kInput, kHost, "x"), kCloseUnexpected},
      {"CREATE again", 1, msg(kCreate, kVersion), kCloseUnexpected},
      {"JOIN from the guest", 2, msg(kJoin, kWatcher, "ABCDEFGH"), kCloseUnexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out = FakeOutbox();
    make();
    const std::string code = createRoom(1);
    open(2);
    send(2, msg(kJoin, kGuest, code));
    open(3);
    send(3, msg(kJoin, kWatcher, code));
    const std::string other = createRoom(11);
    open(12);
    send(12, msg(kJoin, kGuest, other));
    open(9);
    const ConnId who = c.who == 0 ? 9 : static_cast<ConnId>(c.who);
    send(who, c.bytes);
    ASSERT_TRUE(closedWith(who, c.code))
        << (out.closes.count(who) ? out.closes[who].second : "not closed");
    EXPECT_FALSE(out.closes[who].second.empty());
    // The host's connection is its room: the others of that room hear that the host left.
    const size_t closes = who == 1 ? 3u : 1u;
    EXPECT_EQ(out.closes.size(), closes);
    if (who == 1) {
      EXPECT_TRUE(closedWith(2, kCloseHostLeft) && closedWith(3, kCloseHostLeft));
    }
    EXPECT_EQ(hub->rooms(), who == 1 ? 1u : 2u);
    // The other rooms still relay.
    for (ConnId host : {ConnId(1), ConnId(11)}) {
      if (host == 1 && who == 1) continue;
      const ConnId from = host == 1 && (who == 2 || who == 3) ? 5 - who : host + 1;
      drain(host);
      send(from, msg(kData, kHost, "still here"));
      auto got = drain(host);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), msg(kData, from == 3 ? kWatcher : kGuest, "still here"));
    }
  }
}

TEST_F(HubTest, ASecondGuestIsRefusedAndTheSlotOpensWhenTheGuestLeaves) {
  const std::string code = createRoom();
  open(2);
  send(2, msg(kJoin, kGuest, code));
  open(3);
  send(3, msg(kJoin, kGuest, code));
  EXPECT_TRUE(closedWith(3, kCloseRoomFull));
  hub->closed(3, now);
  hub->closed(2, now);
  open(4);
  send(4, msg(kJoin, kGuest, code));
  EXPECT_FALSE(out.closes.count(4));
  EXPECT_EQ(hub->counters().refused.at("room_full"), 1u);
}

// Each bound: under it all is well, over it the connection (or the room) is closed with its code.
TEST_F(HubTest, EveryBoundClosesWithItsReason) {
  struct Case {
    const char* name;
    const char* cause;
    uint16_t code;
    void (*limit)(Limits&);
    // Drives the hub to just under the bound (under = true) or over it; returns the connection
    // expected to be closed.
    ConnId (*drive)(HubTest& t, bool over);
  };
  const std::vector<Case> cases = {
      {"message size", "too_big", kCloseTooBig, [](Limits& l) { l.maxMessage = 100; },
       [](HubTest& t, bool over) -> ConnId {
         const std::string code = t.createRoom(1);
         t.open(2);
         t.send(2, msg(kJoin, kWatcher, code));
         t.send(1, msg(kData, kWatcher,
                       std::string(over ? 99 : 98, 'x')));  // 100 bytes with the header
         return 1;
       }},
      {"messages a second", "rate", kCloseRate, [](Limits& l) { l.maxRate = 30; },
       [](HubTest& t, bool over) -> ConnId {
         t.createRoom(1);
         // 29 at once (with the CREATE: the burst of 30), then 30 a second for 3 seconds.
         for (int i = 0; i < 29; ++i) t.send(1, msg(kPing, 0));
         for (int i = 0; i < 90; ++i) {
           t.now += over ? 30 : 34;
           t.send(1, msg(kPing, 0));
         }
         return 1;
       }},
      {"rooms", "rooms", kCloseTooManyRooms, [](Limits& l) { l.maxRooms = 3; },
       [](HubTest& t, bool over) -> ConnId {
         for (ConnId id = 1; id <= (over ? 4u : 3u); ++id) {
           t.open(id, "10.0.0." + std::to_string(id));
           t.send(id, msg(kCreate, kVersion));
         }
         return over ? 4 : 3;
       }},
      {"connections from one address", "per_address", kCloseTooManyConnections,
       [](Limits& l) { l.maxPerAddress = 4; },
       [](HubTest& t, bool over) -> ConnId {
         for (ConnId id = 1; id <= 4; ++id) t.open(id, "10.0.0.9");
         t.open(5, over ? "10.0.0.9" : "10.0.0.10");
         if (!over) {  // one leaving makes room for another
           t.hub->closed(1, t.now);
           t.open(6, "10.0.0.9");
           return 6;
         }
         return 5;
       }},
      {"connections", "connections", kCloseTooManyConnections,
       [](Limits& l) { l.maxConnections = 5; },
       [](HubTest& t, bool over) -> ConnId {
         for (ConnId id = 1; id <= (over ? 6u : 5u); ++id)
           t.open(id, "10.0.1." + std::to_string(id));
         return over ? 6 : 5;
       }},
      {"half-open: no CREATE or JOIN", "join_timeout", kCloseJoinTimeout,
       [](Limits& l) { l.joinTimeout = 500; },
       [](HubTest& t, bool over) -> ConnId {
         t.open(1);
         t.now += 250;
         t.send(1, msg(kPing, 0));  // a PING is no room request
         t.now += over ? 250 : 249;
         t.hub->tick(t.now);
         return 1;
       }},
      {"idle member", "idle", kCloseIdle, [](Limits& l) { l.idleTimeout = 1000; },
       [](HubTest& t, bool over) -> ConnId {
         const std::string code = t.createRoom(1);
         t.open(2);
         t.send(2, msg(kJoin, kWatcher, code));
         for (int i = 0; i < 5; ++i) {  // the host keeps itself alive with PINGs
           t.now += 900;
           t.send(1, msg(kPing, 0));
           t.send(2, msg(kPing, 0));
         }
         t.now += over ? 1000 : 999;
         t.send(1, msg(kPing, 0));
         t.hub->tick(t.now);
         return 2;
       }},
      {"idle member sending only frames without messages", "idle", kCloseIdle,
       [](Limits& l) { l.idleTimeout = 1000; },
       [](HubTest& t, bool over) -> ConnId {
         const std::string code = t.createRoom(1);
         t.open(2);
         t.send(2, msg(kJoin, kWatcher, code));
         for (int i = 0; i < 9; ++i) {  // WebSocket pings: counted, but they keep no one alive
           t.now += 100;
           t.hub->frames(2, 1, t.now);
           t.send(1, msg(kPing, 0));
         }
         t.now += over ? 100 : 99;
         t.hub->tick(t.now);
         return 2;
       }},
      {"room lifetime", "lifetime", kCloseLifetime, [](Limits& l) { l.roomLifetime = 5000; },
       [](HubTest& t, bool over) -> ConnId {
         const std::string code = t.createRoom(1);
         t.open(2);
         t.send(2, msg(kJoin, kGuest, code));
         t.now += over ? 5000 : 4999;
         t.hub->tick(t.now);
         return 2;
       }},
      {"input log", "log", kCloseLogFull, [](Limits& l) { l.maxLog = 1000; },
       [](HubTest& t, bool over) -> ConnId {
         const std::string code = t.createRoom(1);
         t.open(2);
         t.send(2, msg(kJoin, kGuest, code));
         // 10 entries of 96 bytes and their 4-byte ends: 1000 bytes
         for (int i = 0; i < 10; ++i) t.send(1, msg(kInput, kGuest, std::string(94, 'i')));
         if (over) t.send(1, msg(kInput, kGuest, ""));
         return 2;
       }},
      {"frames without a message (control frames, fragments)", "rate", kCloseRate,
       [](Limits& l) { l.maxRate = 30; },
       [](HubTest& t, bool over) -> ConnId {
         t.createRoom(1);
         // With the CREATE, the burst of 30; then 30 a second, as messages would.
         t.hub->frames(1, 29, t.now);
         for (int i = 0; i < 30; ++i) {
           t.now += over ? 30 : 34;
           t.hub->frames(1, 1, t.now);
         }
         return 1;
       }},
      {"a room no guest came to", "guest_wait", kCloseGuestWait,
       [](Limits& l) { l.guestWait = 2000; },
       [](HubTest& t, bool over) -> ConnId {
         const std::string code = t.createRoom(1);
         t.open(3);
         t.send(3, msg(kJoin, kWatcher, code));  // a watcher is no guest
         for (int i = 0; i < 3; ++i) {           // busy all along
           t.now += 600;
           t.send(1, msg(kInput, kWatcher, "i"));
         }
         t.now += over ? 200 : 199;
         t.hub->tick(t.now);
         return 3;
       }},
      {"rooms from one address", "rooms_per_address", kCloseTooManyRooms,
       [](Limits& l) { l.maxRoomsPerAddress = 2; },
       [](HubTest& t, bool over) -> ConnId {
         t.createRoom(1);
         t.open(2, "10.0.0.1");
         t.send(2, msg(kCreate, kVersion));
         // Another address, or the same once one of its rooms closed, may host.
         t.open(3, over ? "10.0.0.1" : "10.0.0.2");
         t.send(3, msg(kCreate, kVersion));
         if (!over) {
           t.hub->closed(1, t.now);
           t.open(4, "10.0.0.1");
           t.send(4, msg(kCreate, kVersion));
           return 4;
         }
         return 3;
       }},
      {"new rooms from one address a minute", "room_rate", kCloseTooManyRooms,
       [](Limits& l) { l.roomRate = 3; },
       [](HubTest& t, bool over) -> ConnId {
         for (ConnId id = 1; id <= 3; ++id) {  // the burst, each room closed at once
           t.createRoom(id);
           t.hub->closed(id, t.now);
         }
         t.now += over ? 19'999 : 20'000;  // a third of a minute: one more
         t.open(4, "10.0.0.1");
         t.send(4, msg(kCreate, kVersion));
         return 4;
       }},
      {"JOINs of no room from one address", "join_failures", kCloseJoinFailures,
       [](Limits& l) { l.joinFailures = 3; },
       [](HubTest& t, bool over) -> ConnId {
         const std::string code = t.createRoom(1);
         for (ConnId id = 2; id <= 4; ++id) {
           t.open(id, "10.0.0.7");
           t.send(id, msg(kJoin, kWatcher, "ZZZZZZZZ"));
           t.hub->closed(id, t.now);
         }
         t.out.closes.clear();
         t.now += over ? 19'999 : 20'000;
         // Even the right code waits until the bucket has one again.
         t.open(5, "10.0.0.7");
         t.send(5, msg(kJoin, kWatcher, code));
         return 5;
       }},
      {"memory: a room over its share, over half the bound", "memory", kCloseMemory,
       [](Limits& l) {
         l.maxMemory = 1024 * 1024;
         l.maxRooms = 4;
       },
       [](HubTest& t, bool over) -> ConnId {
         // Two rooms' fixed costs are 34 KiB; a room's share is 64 KiB; half the bound 512 KiB.
         const std::string code = t.createRoom(1);
         t.open(2);
         t.send(2, msg(kJoin, kWatcher, code));
         t.drain(2);
         t.hub->closed(2, t.now);
         const std::string big(60'000, 'i');
         // Under: up to the INPUT that takes what the relay holds to half its bound; over: one
         // more.
         for (int i = 0; i < 100 && t.hub->memoryHeld() < 512 * 1024; ++i)
           t.send(1, msg(kInput, kWatcher, big));
         EXPECT_GE(t.hub->memoryHeld(), 512u * 1024);
         if (over) t.send(1, msg(kInput, kWatcher, big));
         return 1;
       }},
      {"memory: no room opens over the bound", "memory", kCloseMemory,
       [](Limits& l) { l.maxMemory = 4 * kConnectionCost; },
       [](HubTest& t, bool over) -> ConnId {
         for (ConnId id = 1; id <= (over ? 4u : 3u); ++id)
           t.open(id, "10.0.2." + std::to_string(id));
         t.send(1, msg(kCreate, kVersion));
         return 1;
       }},
      {"send queue of a slow reader", "too_slow", kCloseTooSlow,
       [](Limits& l) { l.maxQueue = 1000; },
       [](HubTest& t, bool over) -> ConnId {
         const std::string code = t.createRoom(1);
         t.open(2);
         t.send(2, msg(kJoin, kWatcher, code));
         t.drain(2);
         t.drain(1);
         for (int i = 0; i < 10; ++i)
           t.send(1, msg(kData, kWatcher, std::string(98, 'd')));  // 1000 bytes
         if (over) t.send(1, msg(kData, kWatcher, ""));
         return 2;
       }},
  };
  for (const Case& c : cases) {
    for (bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (over ? ", over" : ", under"));
      Limits l;
      c.limit(l);
      out = FakeOutbox();
      now = 1000;
      make(l);
      const ConnId id = c.drive(*this, over);
      if (over) {
        ASSERT_TRUE(closedWith(id, c.code))
            << (out.closes.count(id)
                    ? std::to_string(out.closes[id].first) + " " + out.closes[id].second
                    : "open");
        EXPECT_FALSE(out.closes[id].second.empty());
        EXPECT_EQ(hub->counters().refused.at(c.cause), 1u);
      } else {
        EXPECT_TRUE(out.closes.empty()) << out.closes.begin()->second.second;
        EXPECT_EQ(hub->counters().refused.at(c.cause), 0u);
      }
    }
  }
}

TEST_F(HubTest, AnIPv6SlashSixtyFourIsOneAddress) {
  struct Case {
    const char* address;
    const char* key;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2::9]", "2001:db8:1:2::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(addressKey(c.address), c.key) << c.address;

  Limits l;
  l.maxPerAddress = 2;
  l.maxSocketsPerAddress = 2;
  make(l);
  open(1, "2001:db8:1:2::1");
  open(2, "2001:db8:1:2::ffff");
  open(3, "2001:db8:1:3::1");  // the next /64 is another address
  EXPECT_TRUE(out.closes.empty());
  open(4, "2001:db8:1:2:aaaa::3");
  EXPECT_TRUE(closedWith(4, kCloseTooManyConnections));
  EXPECT_TRUE(hub->accepted("2001:db8:1:2::1", now));
  EXPECT_TRUE(hub->accepted("2001:db8:1:2::2", now));
  EXPECT_FALSE(hub->accepted("2001:db8:1:2::3", now));
}

// TCP connections from one address are counted from the accept (silent ones too), so one address
// cannot hold the descriptor table; another is served at once, and one ending makes room.
TEST_F(HubTest, SocketsFromOneAddressAreBoundedFromTheAccept) {
  Limits l;
  l.maxSocketsPerAddress = 3;
  make(l);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(hub->accepted("192.0.2.1", now)) << i;
  EXPECT_FALSE(hub->accepted("192.0.2.1", now));
  EXPECT_TRUE(hub->accepted("192.0.2.2", now));
  hub->released("192.0.2.1");
  EXPECT_TRUE(hub->accepted("192.0.2.1", now));
  EXPECT_FALSE(hub->accepted("192.0.2.1", now));
  EXPECT_EQ(hub->counters().refused.at("sockets_per_address"), 2u);
  // Each counts in the memory held, as a connection does.
  EXPECT_EQ(hub->memoryHeld(), 4 * kConnectionCost);
}

// Many rooms filling their logs at once: what the relay holds stays within the bound, the greedy
// rooms are closed with the memory code, and a small room relays every INPUT throughout.
TEST_F(HubTest, ARoomKeepsRelayingWhileOthersFillTheMemory) {
  Limits l;
  l.maxMemory = 8 * 1024 * 1024;
  l.maxRooms = 100;
  l.maxRoomsPerAddress = 100;
  l.roomRate = 1000;
  make(l);
  const std::string code = createRoom(1);
  open(2, "10.0.9.9");
  send(2, msg(kJoin, kGuest, code));
  drain(2);
  drain(1);
  std::vector<ConnId> attackers;
  for (ConnId id = 100; id < 164; ++id) {
    open(id, "10.1.0." + std::to_string(id - 100));
    send(id, msg(kCreate, kVersion));
    drain(id);
    attackers.push_back(id);
  }
  const std::string big(60'000, 'a');
  size_t most = 0;
  bool sawShort = false;
  for (int round = 0; round < 40; ++round) {
    for (ConnId id : attackers) {
      if (!out.closes.count(id)) send(id, msg(kInput, kWatcher, big));
      most = std::max(most, hub->memoryHeld());
      sawShort = sawShort || hub->statusJson(0).find("\"short\":true") != std::string::npos;
    }
    now += 10;
    const std::string frame = "frame " + std::to_string(round);
    send(1, msg(kInput, kGuest, frame));
    ASSERT_EQ(drain(2), std::vector<Bytes>{msg(kInput, kHost, frame)}) << round;
  }
  EXPECT_LE(most, l.maxMemory);
  EXPECT_TRUE(sawShort);
  EXPECT_FALSE(out.closes.count(1) || out.closes.count(2));
  size_t closedForMemory = 0;
  for (ConnId id : attackers) closedForMemory += closedWith(id, kCloseMemory);
  EXPECT_GT(closedForMemory, 0u);
  EXPECT_EQ(hub->counters().refused.at("memory"), closedForMemory);
  const std::string s = hub->statusJson(0);
  EXPECT_NE(
      s.find("\"memory\":{\"held\":" + std::to_string(hub->memoryHeld()) + ",\"bound\":8388608,"),
      std::string::npos)
      << s;
}

TEST_F(HubTest, StatusCountsRoomsConnectionsMessagesAndRefusals) {
  const std::string code = createRoom();
  open(2);
  send(2, msg(kJoin, kWatcher, "ZZZZZZZZ"));
  const std::string s = hub->statusJson(7);
  for (const char* part : {"\"rooms\":1", "\"connections\":2", "\"http_requests\":7",
                           "\"messages_in\":2", "\"no_room\":1", "\"rate\":0", "\"bytes_in\":12"})
    EXPECT_NE(s.find(part), std::string::npos) << part << " in " << s;
}

}  // namespace
}  // namespace relay
