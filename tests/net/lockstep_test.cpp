// The lockstep of two players' input: both sides post the same input for every frame whatever the
// network does (loss, duplicates, reordering), each Input message carries exactly what the peer
// has not acknowledged, and a difference of the two devices is found at its first frame.
#include "host/net/lockstep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/net/memory_transport.h"
#include "platform/device.h"
#include "support/events.h"

namespace {

using automation::Event;
using net::Lockstep;
using net::Packet;

using testevents::key;

// What a side takes after frame n: a few keys on some frames.
std::vector<Event> hostInput(uint32_t n) {
  if (n % 7 == 0) return {key(Event::KeyDown, device::kKeyRight)};
  if (n % 7 == 3)
    return {key(Event::KeyUp, device::kKeyRight), key(Event::KeyPress, device::kKeyUp)};
  return {};
}
std::vector<Event> guestInput(uint32_t n) {
  if (n % 5 == 1) return {key(Event::KeyPress, device::kButton2)};
  return {};
}

std::string show(const std::vector<Event>& events) {
  std::string s;
  for (const Event& e : events) s += automation::formatEvent(e) + ";";
  return s;
}

// Two sides over a link, each posting a frame once both lists are in, stepping in turn.
struct Pair {
  Lockstep host, guest;
  net::MemoryLink link;
  uint32_t hostAt = 0, guestAt = 0;  // the next frame to post
  bool hostStamped = false, guestStamped = false;
  std::vector<std::string> hostPosted, guestPosted;
  uint64_t rounds = 0;

  Pair(int delay, net::Faults faults)
      : host(Lockstep::Side::Host, delay), guest(Lockstep::Side::Guest, delay), link(faults) {}

  // One step of a side: stamp this frame's input once, send, read, post when it can.
  void step(Lockstep& me, net::Transport& t, uint32_t& at, bool& stamped,
            std::vector<std::string>& posted, bool isHost) {
    if (!stamped) {
      me.addLocal(at, isHost ? hostInput(at) : guestInput(at));
      if (at) me.addCheck(at, at * 33, at * 2654435761u);
      stamped = true;
    }
    t.send(net::Outgoing::data(1, net::Channel::Unreliable, net::encode(me.input(1))));
    std::vector<net::Incoming> in;
    t.receive(&in, 0);
    for (auto& i : in) {
      if (i.kind != net::Incoming::Data) continue;
      Packet p;
      ASSERT_EQ(net::parse(i.bytes.data(), i.bytes.size(), &p), net::ParseResult::Ok);
      me.take(p);
    }
    if (me.ready(at)) {
      posted.push_back(show(me.takeMerged(at)));
      ++at;
      stamped = false;
    }
  }

  void run(uint32_t frames) {
    while ((hostAt < frames || guestAt < frames) && rounds < 100000) {
      ++rounds;
      if (hostAt < frames) step(host, link.a(), hostAt, hostStamped, hostPosted, true);
      if (guestAt < frames) step(guest, link.b(), guestAt, guestStamped, guestPosted, false);
    }
  }
};

// Frame n's input as both sides must post it: the host's events stamped n - D, then the guest's.
std::string expected(uint32_t n, uint32_t d) {
  if (n < d) return "";
  std::vector<Event> all = hostInput(n - d);
  for (const Event& e : guestInput(n - d)) all.push_back(e);
  for (Event& e : all) e.frame = n;
  return show(all);
}

TEST(LockstepTest, BothSidesPostTheSameInputWhateverTheNetworkDoes) {
  struct Case {
    const char* name;
    int delay;
    net::Faults faults;
  } const cases[] = {
      {"a clean link", 2, {}},
      {"the smallest delay", 1, {}},
      {"the largest delay", 8, {}},
      {"30 % loss", 3, {0.3, 0, 0, 11}},
      {"half the datagrams doubled", 2, {0, 0.5, 0, 12}},
      {"half of them overtaking the one before", 2, {0, 0, 0.5, 13}},
      {"loss, duplicates and reordering", 4, {0.1, 0.02, 0.3, 14}},
      {"very bad: 60 % loss", 2, {0.6, 0.1, 0.3, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(c.delay, c.faults);
    pair.run(300);
    ASSERT_EQ(pair.hostPosted.size(), 300u) << "it stalled";
    ASSERT_EQ(pair.guestPosted.size(), 300u);
    for (uint32_t n = 0; n < 300; ++n) {
      ASSERT_EQ(pair.hostPosted[n], expected(n, static_cast<uint32_t>(c.delay))) << "frame " << n;
      ASSERT_EQ(pair.guestPosted[n], pair.hostPosted[n]) << "frame " << n;
    }
    EXPECT_FALSE(pair.host.outOfSync());
    EXPECT_FALSE(pair.guest.outOfSync());
  }
}

TEST(LockstepTest, AnInputMessageCarriesWhatThePeerHasNotAcknowledged) {
  Lockstep host(Lockstep::Side::Host, 2), guest(Lockstep::Side::Guest, 2);
  // Frames 0..4 stamped 2..6; nothing acknowledged yet: all of them go, oldest first.
  for (uint32_t n = 0; n < 5; ++n) host.addLocal(n, hostInput(n));
  Packet p = host.input(1);
  ASSERT_EQ(p.ownInput.size(), 5u);
  EXPECT_EQ(p.ownInput.front().frame, 2u);
  EXPECT_EQ(p.ownInput.back().frame, 6u);
  EXPECT_EQ(p.ack, 1u) << "the peer's lists before D are known to be empty";

  // Frames 2 and 3 reach the guest and are lost after; its ack says 3.
  Packet some = p;
  some.ownInput.resize(2);
  guest.take(some);
  EXPECT_TRUE(guest.ready(3));
  EXPECT_FALSE(guest.ready(4));
  guest.addLocal(0, {});
  Packet back = guest.input(1);
  EXPECT_EQ(back.ack, 3u);
  host.take(back);
  EXPECT_EQ(host.peerHolds(), 3u);
  p = host.input(1);
  ASSERT_EQ(p.ownInput.size(), 3u) << "only what the ack leaves";
  EXPECT_EQ(p.ownInput.front().frame, 4u);

  // An older ack after a newer one changes nothing; one past what was sent is not believed.
  back.ack = 2;
  host.take(back);
  EXPECT_EQ(host.peerHolds(), 3u);
  back.ack = 100;
  host.take(back);
  EXPECT_EQ(host.peerHolds(), 3u);

  // Many frames without an ack: the window is bounded, the oldest go first.
  for (uint32_t n = 5; n < 100; ++n) host.addLocal(n, {});
  p = host.input(1);
  EXPECT_EQ(p.ownInput.size(), net::kMaxInputFrames);
  EXPECT_EQ(p.ownInput.front().frame, 4u);
}

TEST(LockstepTest, DuplicatesAndStaleListsAreDroppedAndCounted) {
  Lockstep host(Lockstep::Side::Host, 2), guest(Lockstep::Side::Guest, 2);
  guest.addLocal(0, {key(Event::KeyDown, device::kButton1)});
  Packet p = guest.input(1);
  EXPECT_TRUE(host.take(p));
  EXPECT_EQ(host.counts().duplicates, 0u);
  EXPECT_TRUE(host.take(p));
  EXPECT_EQ(host.counts().duplicates, 1u);
  // A doubled frame that says something else does not replace the first.
  Packet other = p;
  other.ownInput[0].events[0].code = device::kButton3;
  host.take(other);
  host.addLocal(0, {});
  ASSERT_TRUE(host.ready(2));
  std::vector<Event> m = host.takeMerged(2);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, device::kButton1);
  // The same past a gap (frame 3 held, 2 not yet): the first copy of 3 stays too.
  Lockstep host2(Lockstep::Side::Host, 2), guest2(Lockstep::Side::Guest, 2);
  guest2.addLocal(0, {});
  guest2.addLocal(1, {key(Event::KeyDown, device::kButton2)});
  Packet both = guest2.input(1);
  ASSERT_EQ(both.ownInput.size(), 2u);
  Packet late = both, ahead = both;
  late.ownInput.erase(late.ownInput.begin() + 1);  // frame 2 only
  ahead.ownInput.erase(ahead.ownInput.begin());    // frame 3 only
  host2.take(ahead);
  Packet changed = ahead;
  changed.ownInput[0].events[0].code = device::kButton3;
  host2.take(changed);
  EXPECT_EQ(host2.counts().duplicates, 1u);
  host2.take(late);
  for (uint32_t n = 0; n < 2; ++n) host2.addLocal(n, {});
  ASSERT_TRUE(host2.ready(3));
  host2.takeMerged(2);
  m = host2.takeMerged(3);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].code, device::kButton2) << "the first copy of a frame held past a gap stays";
  // Far beyond the window: never held.
  Packet far = p;
  far.ownInput[0].frame = 10000;
  host.take(far);
  EXPECT_EQ(host.counts().outside, 1u);
}

TEST(LockstepTest, TheHostRefusesAGuestListWithMoreThanTheFourButtons) {
  const Event bad[] = {key(Event::KeyDown, device::kKeyUp), key(Event::Quit, 0),
                       key(Event::SettingChange, 0)};
  for (const Event& e : bad) {
    Lockstep host(Lockstep::Side::Host, 1);
    Packet p;
    p.type = net::Type::Input;
    p.ownInput = {{1, {e}}};
    EXPECT_FALSE(host.take(p)) << automation::formatEvent(e);
    EXPECT_EQ(host.counts().refused, 1u);
    EXPECT_FALSE(host.ready(1)) << "nothing of a refused message is kept";
  }
  // The host's own list may hold anything (it drives the menu).
  Lockstep guest(Lockstep::Side::Guest, 1);
  Packet p;
  p.type = net::Type::Input;
  p.ownInput = {{1, {key(Event::Quit, 0)}}};
  EXPECT_TRUE(guest.take(p));
}

TEST(LockstepTest, TheFirstDifferingFrameIsFound) {
  struct Case {
    const char* name;
    uint32_t first;  // the first frame whose checksum differs; 0: none
    bool tick;       // the tick differs rather than the checksum
  } const cases[] = {{"none", 0, false},
                     {"frame 1", 1, false},
                     {"frame 37", 37, false},
                     {"a tick at frame 50", 50, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lockstep host(Lockstep::Side::Host, 2), guest(Lockstep::Side::Guest, 2);
    for (uint32_t n = 1; n <= 60; ++n) {
      bool differs = c.first && n >= c.first;
      host.addCheck(n, n * 33, n);
      guest.addCheck(n, n * 33 + (differs && c.tick), n + (differs && !c.tick));
      // Checks arrive late and out of order: every third message is lost.
      if (n % 3) host.take(guest.input(1));
      if (n % 4) guest.take(host.input(1));  // the host's acks
    }
    host.take(guest.input(1));
    if (c.first)
      EXPECT_EQ(host.outOfSync().value_or(0), c.first);
    else
      EXPECT_FALSE(host.outOfSync());
  }
}

TEST(LockstepTest, AGuestThatComesBackPlaysOnAfterTheConfirmedFrames) {
  // The host posted frames 0..99; the old guest is gone. The new one caught up with them.
  Lockstep host(Lockstep::Side::Host, 3);
  Lockstep old(Lockstep::Side::Guest, 3);
  for (uint32_t n = 0; n < 100; ++n) {
    host.addLocal(n, hostInput(n));
    old.addLocal(n, guestInput(n));
    host.take(old.input(1));
    old.take(host.input(1));
    ASSERT_TRUE(host.ready(n));
    host.takeMerged(n);
  }
  host.addLocal(100, hostInput(100));  // the host waits in frame 100
  host.rejoin(99);
  Lockstep back(Lockstep::Side::Guest, 3, 100, 99);
  EXPECT_TRUE(host.ready(100)) << "the returning guest's lists up to 99 + D are empty";
  EXPECT_TRUE(host.ready(102));
  EXPECT_FALSE(host.ready(103));
  back.addLocal(100, {key(Event::KeyDown, device::kButton4)});
  Packet fromHost = host.input(1);
  ASSERT_FALSE(fromHost.ownInput.empty());
  EXPECT_EQ(fromHost.ownInput.front().frame, 100u)
      << "the host's lists after the catch-up go again";
  back.take(fromHost);
  ASSERT_TRUE(back.ready(100));
  EXPECT_EQ(show(back.takeMerged(100)), show(host.takeMerged(100)));
  host.take(back.input(1));
  for (uint32_t n = 101; n < 103; ++n) {
    host.addLocal(n, {});
    ASSERT_TRUE(host.ready(n));
    host.takeMerged(n);
  }
  host.addLocal(103, {});
  ASSERT_TRUE(host.ready(103));
  std::vector<Event> m = host.takeMerged(103);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back().code, device::kButton4) << "its first key, stamped 100 + D";
}

TEST(LockstepTest, TheDelayCoversHalfTheRoundTripAndItsJitter) {
  struct Case {
    std::vector<double> rtt;
    double loss;
    int fps;
    int delay;
  } const cases[] = {
      {{}, 0, 30, 1},         // nothing measured
      {{1, 1, 1}, 0, 30, 2},  // loopback: a frame for the trip, one more
      {{0, 0}, 0, 30, 1},
      {{60, 60}, 0, 30, 2},       // 30 ms: one frame of 33 ms
      {{70, 70}, 0, 30, 3},       // 35 ms: two frames
      {{200, 200}, 0, 30, 4},     // 100 ms: three
      {{180, 220}, 0, 30, 5},     // 100 + 20 jitter: four
      {{200, 200}, 0.03, 30, 5},  // over 2 % loss: one more
      {{200, 200}, 0.02, 30, 4},  // not over
      {{2000}, 0, 30, 8},         // at most 8
      {{2000}, 0.5, 30, 8},
      {{200}, 0, 0, 1},  // unpaced: a frame takes no time
      {{200}, 0.1, 0, 2},
      {{40}, 0, 60, 3},  // 20 ms at 60 fps: two frames of 16.7
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::chooseDelay(c.rtt, c.loss, c.fps), c.delay)
        << (c.rtt.empty() ? 0 : c.rtt[0]) << " ms, loss " << c.loss << ", " << c.fps << " fps";
}

}  // namespace

namespace {

// A peer's Input message by hand: lists of frames [from, to) (empty), checks [checkFrom, checkTo)
// (tick = crc = the frame, as the host's own below).
Packet handMade(uint32_t ack, uint32_t checkAck, uint32_t from, uint32_t to, uint32_t checkFrom,
                uint32_t checkTo) {
  Packet p;
  p.type = net::Type::Input;
  p.ack = ack;
  p.checkAck = checkAck;
  for (uint32_t f = from; f < to && p.ownInput.size() < net::kMaxInputFrames; ++f)
    p.ownInput.push_back({f, {}});
  for (uint32_t f = checkFrom; f < checkTo && p.checks.size() < net::kMaxChecks; ++f)
    p.checks.push_back({f, f, f});
  return p;
}

}  // namespace

// What a peer can make the host hold stays within the window around the host's own frame,
// whatever the peer sends: lists racing ahead of the host, every check but one, no
// acknowledgement ever. A real peer's messages leave next to nothing held and nothing dropped.
TEST(LockstepTest, WhatAPeerMakesTheHostHoldStaysWithinTheWindow) {
  constexpr uint32_t D = 2, kFrames = 900;
  struct Case {
    const char* name;
    // The peer's messages while the host is at frame n (it always sends frame n's list in time).
    std::function<std::vector<Packet>(uint32_t n, uint32_t* next)> peer;
    bool dropsSome;
  } const cases[] = {
      {"a real peer",
       [](uint32_t n, uint32_t*) {
         return std::vector<Packet>{handMade(n + D, n, n, n + D + 1, n > 8 ? n - 8 : 1, n + 1)};
       },
       false},
      {"consecutive lists racing ahead of the host",
       [](uint32_t n, uint32_t* next) {
         std::vector<Packet> out = {handMade(n + D, n, n, n + D + 1, n > 8 ? n - 8 : 1, n + 1)};
         out.push_back(handMade(n + D, n, *next, *next + 40, 0, 0));
         *next += 40;
         return out;
       },
       true},
      {"every check but frame 1's",
       [](uint32_t n, uint32_t*) {
         return std::vector<Packet>{handMade(n + D, 0, n, n + D + 1, n > 30 ? n - 30 : 2, n + 1)};
       },
       true},
      {"nothing of the host's ever acknowledged",
       [](uint32_t n, uint32_t*) {
         return std::vector<Packet>{handMade(0, 0, n, n + D + 1, n > 8 ? n - 8 : 1, n + 1)};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lockstep host(Lockstep::Side::Host, D);
    uint32_t next = D + 1, posted = 0;  // the racing lists follow those held
    size_t most = 0;
    for (uint32_t n = 0; n < kFrames; ++n) {
      host.addLocal(n, {});
      if (n) host.addCheck(n, n, n);
      for (const Packet& p : c.peer(n, &next)) host.take(p);
      most = std::max(most, host.held());
      if (!host.ready(n)) break;
      host.takeMerged(n);
      ++posted;
    }
    EXPECT_EQ(posted, kFrames) << "the host plays on";
    EXPECT_FALSE(host.outOfSync());
    if (c.dropsSome) {
      EXPECT_LE(most, 6u * (Lockstep::kWindow + D)) << "held at most, at any frame: " << most;
      EXPECT_GT(host.counts().outside + host.counts().expired, 0u);
    } else {
      EXPECT_LE(most, 4u * (D + 1)) << "a real peer's own few";
      EXPECT_EQ(host.counts().outside + host.counts().expired, 0u);
    }
  }
}

// The peer's acknowledgement of this side's lists (and checks) may reach the last one sent,
// inclusive, and no further: at that one nothing is left to send and everything is acknowledged;
// one short of it, exactly the last one goes again; one past it is not believed.
TEST(LockstepTest, AnAckReachesTheLastFrameSentInclusive) {
  constexpr uint32_t D = 2, kFrames = 10;  // lists stamped 2..11, checks of frames 1..9
  const struct {
    const char* name;
    uint32_t ack, checkAck;
    uint32_t holds;                  // what the peer is then taken to hold
    uint32_t firstList, firstCheck;  // the first ones the next message carries (0: none)
    size_t lists, checks;            // how many it carries
    bool all;                        // allAcknowledged()
  } cases[] = {
      {"nothing yet", D - 1, 0, D - 1, D, 1, kFrames, kFrames - 1, false},
      {"half", 6, 4, 6, 7, 5, 5, 5, false},
      {"all but the last", 10, 8, 10, 11, 9, 1, 1, false},
      {"exactly the last", 11, 9, 11, 0, 0, 0, 0, true},
      {"one past the last: not believed", 12, 10, D - 1, D, 1, kFrames, kFrames - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lockstep host(Lockstep::Side::Host, D);
    for (uint32_t n = 0; n < kFrames; ++n) {
      host.addLocal(n, hostInput(n));
      if (n) host.addCheck(n, n, n);
    }
    ASSERT_EQ(host.lastStamped(), kFrames - 1 + D);
    Packet ack;
    ack.type = net::Type::Input;
    ack.ack = c.ack;
    ack.checkAck = c.checkAck;
    ASSERT_TRUE(host.take(ack));
    EXPECT_EQ(host.peerHolds(), c.holds);
    EXPECT_EQ(host.allAcknowledged(), c.all);
    Packet next = host.input(1);
    ASSERT_EQ(next.ownInput.size(), c.lists);
    ASSERT_EQ(next.checks.size(), c.checks);
    if (c.lists) {
      EXPECT_EQ(next.ownInput.front().frame, c.firstList);
      EXPECT_EQ(next.ownInput.back().frame, host.lastStamped());
    }
    if (c.checks) {
      EXPECT_EQ(next.checks.front().frame, c.firstCheck);
      EXPECT_EQ(next.checks.back().frame, kFrames - 1);
    }
  }
  // Through the messages themselves: two sides that posted every frame and said so hold nothing
  // unacknowledged of each other.
  Pair pair(3, {});
  pair.run(50);
  ASSERT_EQ(pair.hostPosted.size(), 50u);
  for (int i = 0; i < 2; ++i) {
    pair.guest.take(pair.host.input(1));
    pair.host.take(pair.guest.input(1));
  }
  EXPECT_TRUE(pair.host.allAcknowledged());
  EXPECT_TRUE(pair.guest.allAcknowledged());
  EXPECT_TRUE(pair.host.input(1).ownInput.empty()) << "nothing left to send again";
  EXPECT_TRUE(pair.guest.input(1).ownInput.empty());
}

// The host takes from its guest the four buttons' key events (down, up, press) and nothing else:
// every other kind of event is refused, whatever key code it carries (a button's included), and
// so is a key event of any other code. A message holding one such event is refused whole, even
// when its other lists are good.
TEST(LockstepTest, TheHostRefusesEveryGuestEventButTheFourButtonsKeys) {
  const Event::Kind kinds[] = {
      Event::KeyDown, Event::KeyUp, Event::KeyPress,      Event::Tap,  Event::PenDown,
      Event::PenMove, Event::PenUp, Event::SettingChange, Event::Quit, Event::KeyTap};
  const int codes[] = {device::kButton1,
                       device::kButton2,
                       device::kButton3,
                       device::kButton4,
                       device::kButton1 - 1,
                       device::kButton4 + 1,
                       0,
                       device::kKeyUp,
                       device::kKeyRight,
                       0xFFFF};
  for (Event::Kind kind : kinds)
    for (int code : codes) {
      Event e = key(kind, code);
      e.x = 10;  // a pen's place, which a key event carries too
      e.y = 20;
      SCOPED_TRACE(automation::formatEvent(e) + " (kind " + std::to_string(kind) + ", code " +
                   std::to_string(code) + ")");
      const bool isKey = kind == Event::KeyDown || kind == Event::KeyUp || kind == Event::KeyPress;
      const bool button = code >= device::kButton1 && code <= device::kButton4;
      const bool taken = isKey && button;
      EXPECT_EQ(net::guestEvent(e), taken);
      // Alone in frame 1's list, and after a good list of frame 1 in frame 2's.
      for (bool alone : {true, false}) {
        Lockstep host(Lockstep::Side::Host, 1);
        Packet p;
        p.type = net::Type::Input;
        if (alone)
          p.ownInput = {{1, {e}}};
        else
          p.ownInput = {{1, {key(Event::KeyDown, device::kButton1)}},
                        {2, {key(Event::KeyUp, device::kButton1), e}}};
        EXPECT_EQ(host.take(p), taken) << (alone ? "alone" : "after a good list");
        EXPECT_EQ(host.counts().refused, taken ? 0u : 1u);
        EXPECT_EQ(host.ready(1), taken) << "nothing of a refused message is kept";
        EXPECT_EQ(host.peerHeld(), taken ? (alone ? 1u : 2u) : 0u);
      }
    }
}
