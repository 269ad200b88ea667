// How a session waits and ends: a guest that brings no input is lost whatever it keeps sending, a
// side that ends stops once the other ended or went, a player that ends ends the other on its
// last frame (even when its End comes before its last input), and the banner of the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/session_fixture.h"

namespace {

using namespace sessiontest;

// A guest that keeps sending but never brings the input of the frame the host waits for (pings
// only; the same lists again and again, as in an outage of the way back; lists past that frame;
// input the host refuses) stalls the host: it shows waiting and ends as for a lost guest, while
// the guest is still sending.
TEST(SessionTest, AGuestThatBringsNoInputIsLostWhateverItKeepsSending) {
  const struct {
    const char* name;
    std::function<std::vector<Packet>(HandGuest&)> sends;  // every 20 ms
  } cases[] = {
      {"nothing at all", [](HandGuest&) { return std::vector<Packet>{}; }},
      {"pings only",
       [](HandGuest&) {
         Packet p = Hand::of(Type::Ping);
         return std::vector<Packet>{p};
       }},
      {"the same lists again and again",
       [](HandGuest& s) { return std::vector<Packet>{s.lists(2, 4)}; }},
      {"lists past the frame the host waits for",
       [](HandGuest& s) {
         return std::vector<Packet>{s.lists(2, 3), s.lists(4, 9)};
       }},
      {"input the host refuses",
       [](HandGuest& s) {
         Packet p = s.lists(2, 4);
         p.ownInput[0].events.push_back(key(device::kKeyUp));  // not one of the four buttons
         return std::vector<Packet>{p};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandGuest s;
    ASSERT_TRUE(s.join());
    std::atomic<bool> over{false};
    std::thread h([&] {
      for (uint64_t n = 0; n < 200 && s.ends.empty(); ++n) frame(s.host, n, 0, 7, {});
      over = true;
    });
    // For at most ten times the host's --net-timeout.
    bool stillSending = false;
    for (int i = 0; i < 500; ++i) {
      if (over) {
        stillSending = true;
        break;
      }
      for (const Packet& p : c.sends(s)) s.guest.send(p, net::Channel::Unreliable);
      s.guest.read();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    h.join();
    EXPECT_TRUE(stillSending) << "the host ended only once the guest stopped";
    EXPECT_TRUE(s.counting.endedAfterItsEnd)
        << "its End went, then the guest's connection was ended (what the transport holds first)";
    EXPECT_EQ(s.ends, std::vector<int>{net::kLostStatus});
    EXPECT_TRUE(s.waited) << "it showed waiting";
  }
}

// A player that ends its run stops giving the other its input as soon as the other's End came
// or its connection ended (it never waits out its bound of a second for acknowledgements that
// will not come): counted in the Input messages it sends after that, on either side.
TEST(SessionTest, ASideThatEndsStopsOnceTheOtherEndedOrWent) {
  enum class Other { Ended, EndedAndWent, Went };
  const struct {
    const char* name;
    bool hostEnds;  // else the guest
    Other other;
  } cases[] = {
      {"the host, after the guest's End", true, Other::Ended},
      {"the host, after the guest's End and its going", true, Other::EndedAndWent},
      {"the host, after the guest went", true, Other::Went},
      {"the guest, after the host's End", false, Other::Ended},
      {"the guest, after the host's End and its going", false, Other::EndedAndWent},
      {"the guest, after the host went", false, Other::Went},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto act = [&](Hand& other, uint32_t frame) {
      if (c.other != Other::Went) {
        Packet e = Hand::of(Type::End);
        e.endFrame = frame;
        other.send(e);
      }
      if (c.other != Other::Ended) other.t.send(net::Outgoing::end(1));
    };
    if (c.hostEnds) {
      HandGuest s;
      ASSERT_TRUE(s.join());
      frame(s.host, 0, 0, 7, {});  // the frames before D need nothing of the guest
      frame(s.host, 1, 0, 7, {});
      s.guest.read();
      act(s.guest, 3);
      const int before = s.counting.inputs;
      s.host.finish(0);
      EXPECT_LE(s.counting.inputs - before, 1);
      continue;
    }
    // A guest with a host made by hand.
    net::MemoryLink link;
    Counting counting(link.b());
    automation::Options o = options(automation::NetOptions::Mode::Join, "");
    net::GuestSession guest(o, &counting);
    Hand host{link.a()};
    host.session = 77;
    bool started = false;
    std::string why;
    std::thread g([&] { started = guest.start(&o, &why); });
    if (host.await(Type::Hello)) {
      host.send(Hand::of(Type::Challenge));
      if (host.await(Type::Answer))
        for (const Packet& m : net::manifestPages({}, 77)) host.send(m);
      if (host.await(Type::Want)) {
        Packet w = Hand::of(Type::Welcome);
        w.fps = 30;
        w.delay = 2;
        host.send(w);
      }
    }
    g.join();
    ASSERT_TRUE(started) << why;
    frame(guest, 0, 0, 7, {});
    frame(guest, 1, 0, 7, {});
    host.read();
    act(host, 3);
    const int before = counting.inputs;
    guest.finish(0);
    EXPECT_LE(counting.inputs - before, 1);
  }
}

// The banner over the screen (the desktop's and the page's): the other player's pause wins over
// the wait it causes; either alone shows itself; neither shows nothing.
TEST(SessionTest, TheBannerShowsThePauseOverTheWait) {
  const struct {
    const char* pausedBy;
    bool waiting;
    const char* banner;
  } cases[] = {
      {"", false, ""},
      {"", true, "WAITING FOR THE OTHER PLAYER"},
      {"THE GUEST", false, "PAUSED BY THE GUEST"},
      {"THE HOST", false, "PAUSED BY THE HOST"},
      {"THE GUEST", true, "PAUSED BY THE GUEST"},
      {"THE HOST", true, "PAUSED BY THE HOST"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(net::sessionBanner(c.pausedBy, c.waiting), c.banner)
        << "paused by '" << c.pausedBy << "', " << (c.waiting ? "waiting" : "not waiting");
}

// A transport that notes the frame of every End message sent through it.
struct EndsSent : net::Transport {
  explicit EndsSent(net::Transport& inner) : inner(inner) {}
  net::Transport& inner;
  std::mutex mutex;
  std::vector<uint32_t> frames;
  void send(const net::Outgoing& o) override {
    Packet p;
    if (o.kind == net::Outgoing::Data &&
        net::parse(o.bytes.data(), o.bytes.size(), &p) == net::ParseResult::Ok &&
        p.type == Type::End) {
      std::lock_guard<std::mutex> lock(mutex);
      frames.push_back(p.endFrame);
    }
    inner.send(o);
  }
  void receive(std::vector<net::Incoming>* out, int waitMs) override { inner.receive(out, waitMs); }
  std::vector<uint32_t> ends() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
};

// A player that ends after frame K (its run's end, or the guest's quit in frame K) has stamped
// its input up to K - 1 + D: its End names that frame, and the other player posts every frame up
// to it, then ends (status 0) on that same frame, which its own End names too: not a frame
// before it (input both held, never posted), nor one after (a frame the ended side never gave).
TEST(SessionTest, APlayerThatEndsEndsTheOtherOnItsLastFrame) {
  constexpr uint64_t K = 40;
  const struct {
    const char* name;
    bool hostEnds;  // else the guest
    bool quits;     // the guest's quit (its window closed) rather than the run's end
    int delay;
    net::Faults faults;
  } cases[] = {
      {"the host's run ends", true, false, 2, {}},
      {"the host's run ends, D 1", true, false, 1, {}},
      {"the host's run ends, D 8", true, false, 8, {}},
      {"the host's run ends, 30 % loss", true, false, 3, {0.3, 0, 0.2, 21}},
      {"the guest's run ends", false, false, 2, {}},
      {"the guest's run ends, 30 % loss", false, false, 3, {0.3, 0, 0.2, 22}},
      {"the guest quits", false, true, 2, {}},
      {"the guest quits, D 5", false, true, 5, {}},
      {"the guest quits, 60 % loss", false, true, 3, {0.6, 0, 0.2, 23}},
      {"the guest quits, 60 % loss, another draw", false, true, 2, {0.6, 0, 0.2, 24}},
      {"the guest quits, 60 % loss, a third draw", false, true, 4, {0.6, 0, 0.2, 25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::MemoryLink link(c.faults);
    EndsSent hostLink(link.a()), guestLink(link.b());
    automation::Options ho = options(automation::NetOptions::Mode::Host, "");
    ho.net.inputDelay = c.delay;
    automation::Options go = options(automation::NetOptions::Mode::Join, "");
    net::HostSession host(ho, &hostLink);
    net::GuestSession guest(go, &guestLink);
    std::atomic<int> hostStatus{-1}, guestStatus{-1};
    host.listen([&](const net::SessionEvent& e) {
      if (e.kind == net::SessionEvent::Ended) hostStatus = e.status;
    });
    guest.listen([&](const net::SessionEvent& e) {
      if (e.kind == net::SessionEvent::Ended) guestStatus = e.status;
    });
    bool hostStarted = false, guestStarted = false;
    std::string hostWhy, guestWhy;
    {
      std::thread h([&] { hostStarted = host.start(&ho, &hostWhy); });
      guestStarted = guest.start(&go, &guestWhy);
      h.join();
    }
    ASSERT_TRUE(hostStarted) << hostWhy;
    ASSERT_TRUE(guestStarted) << guestWhy;
    ASSERT_EQ(guest.delay(), c.delay);
    // Each side's posted frames, until it ends (within K + 26 frames: D is 8 at most).
    auto play = [&](net::NetSession& s, std::atomic<int>& status, bool ends, int code,
                    std::vector<std::string>* posted) {
      for (uint64_t n = 0; n < K + 2 * 8 + 10; ++n) {
        std::vector<Event> local;
        if (n % 3 == 1) local.push_back(key(code));
        if (ends && n == K) {
          if (!c.quits) return s.finish(0);
          Event quit;
          quit.kind = Event::Quit;
          local = {quit};
        }
        std::string line;
        for (const Event& e : frame(s, n, static_cast<uint32_t>(n * 17), 7, local))
          line += automation::formatEvent(e) + ";";
        if (status >= 0) return;  // it ended in this frame's exchange: the frame was not posted
        posted->push_back(line);
      }
    };
    std::vector<std::string> hostPosted, guestPosted;
    std::thread h([&] { play(host, hostStatus, c.hostEnds, device::kKeyLeft, &hostPosted); });
    play(guest, guestStatus, !c.hostEnds, device::kButton2, &guestPosted);
    h.join();
    const uint32_t last = static_cast<uint32_t>(K - 1 + c.delay);
    EndsSent& ender = c.hostEnds ? hostLink : guestLink;
    EndsSent& other = c.hostEnds ? guestLink : hostLink;
    const std::vector<std::string>& endedPosted = c.hostEnds ? hostPosted : guestPosted;
    const std::vector<std::string>& otherPosted = c.hostEnds ? guestPosted : hostPosted;
    ASSERT_FALSE(ender.ends().empty()) << "the side that ended said so";
    EXPECT_EQ(ender.ends().front(), last) << "its End names the last frame it stamped";
    EXPECT_EQ(endedPosted.size(), K);
    EXPECT_EQ((c.hostEnds ? guestStatus : hostStatus).load(), 0) << "the other ends well";
    EXPECT_EQ(otherPosted.size(), last + 1u) << "the other posts every frame up to that one";
    // (Its End goes to a side still connected: the guest that ended went, the host stays.)
    if (c.hostEnds) {
      ASSERT_FALSE(other.ends().empty());
      EXPECT_EQ(other.ends().front(), last) << "and its own End names the same frame";
    }
    for (size_t n = 0; n < std::min(endedPosted.size(), otherPosted.size()); ++n)
      ASSERT_EQ(endedPosted[n], otherPosted[n]) << "frame " << n;
  }
}

// The other player's End may come before the last of its input (a datagram of it late, or lost
// and sent again): the host still posts every frame up to the one the End names, waiting for its
// input, and then ends (status 0) on that frame, which its own End names.
TEST(SessionTest, AnEndBeforeTheLastInputStillPlaysUpToItsFrame) {
  constexpr uint32_t F = 12, D = 2;
  HandGuest s;
  ASSERT_TRUE(s.join());
  ASSERT_EQ(s.host.delay(), static_cast<int>(D));
  Packet end = Hand::of(Type::End);
  end.endReason = net::EndReason::Left;
  end.endFrame = F;
  s.guest.send(s.lists(D, F), net::Channel::Unreliable);  // every list but frame F's
  s.guest.send(end);
  uint32_t posted = 0;
  std::thread h([&] {
    for (uint64_t n = 0; n < F + 10 && s.ends.empty(); ++n) {
      frame(s.host, n, 0, 7, {});
      if (s.ends.empty()) ++posted;
    }
  });
  // Frame F's list goes once the host waits for it (its own list of F + D is out).
  bool sent = false;
  std::optional<uint32_t> hostEnd;
  for (int i = 0; i < 3000 && !hostEnd; ++i)
    for (const Packet& p : s.guest.read(1)) {
      if (p.type == Type::End) hostEnd = p.endFrame;
      if (p.type == Type::Input && !sent && !p.ownInput.empty() &&
          p.ownInput.back().frame >= F + D) {
        sent = true;
        s.guest.send(s.lists(F, F + 1), net::Channel::Unreliable);
      }
    }
  h.join();
  EXPECT_TRUE(sent) << "the host came to frame " << F;
  EXPECT_EQ(s.ends, std::vector<int>{0});
  EXPECT_EQ(posted, F + 1) << "frames 0 to " << F << " posted";
  ASSERT_TRUE(hostEnd);
  EXPECT_EQ(*hostEnd, F);
}

}  // namespace
