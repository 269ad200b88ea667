// One side of a session over the in-memory link, host and guest on two threads: the handshake
// (passwords, versions, a joiner that stops half-way) and what the session drops before the
// lockstep sees it (another session's messages, broken ones).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/session_fixture.h"

namespace {

using namespace sessiontest;

TEST(SessionTest, TheHandshakeAsksForThePasswordAndRefusesAWrongOne) {
  const struct {
    const char* name;
    const char* hostPassword;
    const char* guestPassword;
    bool joins;
    const char* why;  // the guest's reason when refused
  } cases[] = {
      {"no password anywhere", "", "", true, ""},
      {"the right one", "s3cret", "s3cret", true, ""},
      {"a password the host does not ask", "", "extra", true, ""},
      {"a wrong one", "s3cret", "guess", false, "the host refused: wrong password"},
      {"none given", "s3cret", "", false, "the host refused: wrong password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sides s(c.hostPassword, c.guestPassword);
    if (c.joins) {
      s.start();
      EXPECT_TRUE(s.hostStarted) << s.hostWhy;
      EXPECT_TRUE(s.guestStarted) << s.guestWhy;
      EXPECT_EQ(s.guestOptions.fps, 60) << "the guest takes the host's frame rate";
      EXPECT_EQ(s.guest.delay(), 2) << "and its D";
      continue;
    }
    // The host goes on waiting for a player that proves itself; only the guest's side returns.
    std::atomic<bool> stop{false};
    s.host.whileWaiting = [&] { return !stop.load(); };
    std::thread h([&] { s.hostStarted = s.host.start(&s.hostOptions, &s.hostWhy); });
    s.guestStarted = s.guest.start(&s.guestOptions, &s.guestWhy);
    EXPECT_FALSE(s.guestStarted);
    EXPECT_EQ(s.guestWhy, c.why);
    stop = true;  // as a window closed while the host waits
    h.join();
    EXPECT_FALSE(s.hostStarted) << "the refused guest never became its player";
  }
}

// A joiner of an older protocol (1: no device files, 2: no guest seat) is refused with both
// versions in the line, which it can read whatever its version (a Refuse reads the same in all).
TEST(SessionTest, AnotherProtocolVersionIsRefusedNamingBoth) {
  for (uint8_t version : {uint8_t{1}, uint8_t{2}, uint8_t{net::kProtocol + 1}}) {
    SCOPED_TRACE(static_cast<int>(version));
    net::MemoryLink link;
    automation::Options o = options(automation::NetOptions::Mode::Host, "");
    net::HostSession host(o, &link.a());
    std::atomic<bool> stop{false};
    host.whileWaiting = [&] { return !stop.load(); };
    bool started = true;
    std::string why;
    std::thread h([&] { started = host.start(&o, &why); });
    net::Packet hello;
    hello.type = net::Type::Hello;
    hello.version = version;
    link.b().send(net::Outgoing::data(1, net::Channel::Reliable, net::encode(hello)));
    std::string reason;
    for (int i = 0; i < 500 && reason.empty(); ++i) {
      std::vector<net::Incoming> in;
      link.b().receive(&in, 10);
      for (const net::Incoming& m : in) {
        net::Packet p;
        if (m.kind == net::Incoming::Data &&
            net::parse(m.bytes.data(), m.bytes.size(), &p) == net::ParseResult::Ok &&
            p.type == net::Type::Refuse)
          reason = p.reason;
      }
    }
    stop = true;
    h.join();
    EXPECT_FALSE(started);
    EXPECT_EQ(reason, "protocol version: the host's " + std::to_string(net::kProtocol) +
                          ", yours " + std::to_string(version));
  }
}

// Messages of another session, cut ones and ones of an unknown type reach the host among the
// guest's: they are dropped and counted, and both sides still post the same input.
TEST(SessionTest, AnotherSessionsAndBrokenMessagesAreDropped) {
  Sides s("", "");
  s.start();
  ASSERT_TRUE(s.hostStarted && s.guestStarted);
  // A message of another session that would put the guest's button 4 in frame 10.
  net::Packet forged;
  forged.type = net::Type::Input;
  forged.session = 12345;
  forged.ownInput = {{10, {key(device::kButton4)}}};
  auto forgedBytes = net::encode(forged);
  std::vector<uint8_t> cut = forgedBytes;
  cut.resize(cut.size() - 3);
  std::vector<uint8_t> unknown = {0xEE, net::kProtocol, 1, 2, 3};
  std::vector<std::string> a, b;
  s.play(60, &a, &b, [&](uint64_t n) {
    if (n == 2) {
      s.link.inject(true, net::Channel::Unreliable, forgedBytes);
      s.link.inject(true, net::Channel::Unreliable, cut);
      s.link.inject(true, net::Channel::Unreliable, unknown);
    }
  });
  ASSERT_EQ(a.size(), 60u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[10], "") << "the forged button never played";
  EXPECT_NE(a[6], "") << "the real input did: both keys of frame 4, stamped 6";
  EXPECT_NE(a[6].find("button2"), std::string::npos) << a[6];
  EXPECT_GE(s.host.dropped(), 3u);
  EXPECT_TRUE(s.ends.empty());
}

// A joiner that stops half-way through its handshake (before its Hello, its Answer or its Want)
// is refused once that step has waited 5 s, with the reason; its place is free again. The three
// go at once, each to a host of its own.
TEST(SessionTest, AHandshakeThatStopsHalfWayIsRefused) {
  const Type stopsBefore[] = {Type::Hello, Type::Answer, Type::Want};
  struct One {
    HandGuest s;
    std::string refusal;
    bool started = true;
  };
  std::vector<std::unique_ptr<One>> all;
  std::vector<std::thread> threads;
  for (Type before : stopsBefore) {
    all.push_back(std::make_unique<One>());
    One& one = *all.back();
    threads.emplace_back([&one, before] {
      std::atomic<bool> refused{false};
      one.s.host.whileWaiting = [&] { return !refused.load(); };
      std::string why;
      std::thread h([&] { one.started = one.s.host.start(&one.s.o, &why); });
      Hand& g = one.s.guest;
      if (before != Type::Hello) {
        g.send(Hand::hello());
        if (auto c = g.await(Type::Challenge)) g.session = c->session;
        if (before == Type::Want) g.send(Hand::of(Type::Answer));
      }
      for (int i = 0; i < 1000 && one.refusal.empty(); ++i)
        for (const Packet& p : g.read(10))
          if (p.type == Type::Refuse) one.refusal = p.reason;
      refused = true;
      h.join();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i]->refusal, "the handshake took too long (over 5 s a step)");
    EXPECT_FALSE(all[i]->started);
  }
}

// The one builder makes the side the options name: --host the host, --join a guest, --watch a
// watcher, each its own type over the shared core.
TEST(SessionTest, TheBuilderMakesTheRoleTheOptionsName) {
  using Mode = automation::NetOptions::Mode;
  const struct {
    Mode mode;
    net::SessionRole role;
    const char* name;
  } cases[] = {
      {Mode::Host, net::SessionRole::Host, "host"},
      {Mode::Join, net::SessionRole::Guest, "guest"},
      {Mode::Watch, net::SessionRole::Watcher, "watcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::MemoryLink link;
    std::unique_ptr<net::NetSession> s = net::makeSession(options(c.mode, ""), &link.a());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->role(), c.role);
    EXPECT_EQ(dynamic_cast<net::HostSession*>(s.get()) != nullptr,
              c.role == net::SessionRole::Host);
    EXPECT_EQ(dynamic_cast<net::GuestSession*>(s.get()) != nullptr,
              c.role == net::SessionRole::Guest);
    EXPECT_EQ(dynamic_cast<net::WatcherSession*>(s.get()) != nullptr,
              c.role == net::SessionRole::Watcher);
    EXPECT_EQ(s->describe().rfind(c.name, 0), 0u) << "the help's line names it: " << s->describe();
  }
}

}  // namespace
