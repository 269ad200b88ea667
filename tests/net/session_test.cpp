// One side of a session over the in-memory link, host and guest on two threads: the handshake
// (passwords, refusals) and what the session drops before the lockstep sees it (another session's
// messages, broken ones).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/net/memory_transport.h"
#include "host/net/net_session.h"
#include "platform/device.h"

namespace {

using automation::Event;

automation::Options options(automation::NetOptions::Mode mode, const std::string& password) {
  automation::Options o;
  o.net.mode = mode;
  o.net.password = password;
  o.net.inputDelay = mode == automation::NetOptions::Mode::Host ? 2 : 0;
  o.net.timeoutMs = 3000;
  o.fps = mode == automation::NetOptions::Mode::Host ? 60 : 30;
  return o;
}

Event key(int code) {
  Event e;
  e.kind = Event::KeyPress;
  e.code = code;
  return e;
}

struct Sides {
  net::MemoryLink link;
  automation::Options hostOptions, guestOptions;
  net::NetSession host, guest;
  bool hostStarted = false, guestStarted = false;
  std::string hostWhy, guestWhy;
  std::vector<int> ends;  // statuses the sessions ended the run with

  Sides(const std::string& hostPassword, const std::string& guestPassword)
      : hostOptions(options(automation::NetOptions::Mode::Host, hostPassword)),
        guestOptions(options(automation::NetOptions::Mode::Join, guestPassword)),
        host(hostOptions, &link.a()),
        guest(guestOptions, &link.b()) {
    host.endRun = [this](int s) { ends.push_back(s); };
    guest.endRun = [this](int s) { ends.push_back(s); };
  }
  void start() {
    std::thread h([this] { hostStarted = host.start(&hostOptions, &hostWhy); });
    guestStarted = guest.start(&guestOptions, &guestWhy);
    h.join();
  }
  // Frames 0..frames-1 on both sides; each side's posted input, frame by frame.
  void play(uint64_t frames, std::vector<std::string>* hostPosted,
            std::vector<std::string>* guestPosted,
            const std::function<void(uint64_t)>& between = {}) {
    auto side = [&](net::NetSession& s, int code, std::vector<std::string>* posted) {
      for (uint64_t n = 0; n < frames; ++n) {
        if (between && &s == &host) between(n);
        std::vector<Event> local;
        if (n % 9 == 4) local.push_back(key(code));
        std::string line;
        for (const Event& e : s.exchange(n, static_cast<uint32_t>(n * 17), 7, local))
          line += automation::formatEvent(e) + ";";
        posted->push_back(line);
      }
    };
    std::thread h([&] { side(host, device::kKeyLeft, hostPosted); });
    side(guest, device::kKeyDown, guestPosted);  // the guest's down is its button 2
    h.join();
  }
};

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
  forged.frames = {{10, {key(device::kButton4)}}};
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

}  // namespace
