// One side of a session over the in-memory link, host and guest on two threads: the handshake
// (passwords, refusals) and what the session drops before the lockstep sees it (another session's
// messages, broken ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/common/recording.h"
#include "host/net/device_files.h"
#include "host/net/host_session.h"
#include "host/net/joiner_session.h"
#include "host/net/memory_transport.h"
#include "host/net/proof.h"
#include "platform/device.h"
#include "support/device_fixture.h"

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
  net::HostSession host;
  net::GuestSession guest;
  bool hostStarted = false, guestStarted = false;
  std::string hostWhy, guestWhy;
  std::vector<int> ends;  // statuses the sessions ended the run with

  Sides(const std::string& hostPassword, const std::string& guestPassword)
      : hostOptions(options(automation::NetOptions::Mode::Host, hostPassword)),
        guestOptions(options(automation::NetOptions::Mode::Join, guestPassword)),
        host(hostOptions, &link.a()),
        guest(guestOptions, &link.b()) {
    auto ended = [this](const net::SessionEvent& e) {
      if (e.kind == net::SessionEvent::Ended) ends.push_back(e.status);
    };
    host.listen(ended);
    guest.listen(ended);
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

// A device folder of files given by path.
std::string folderOf(const std::map<std::string, std::string>& files) {
  std::string root = makeTempDir() + "/device";
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
    std::ofstream(root + "/" + path, std::ios::binary) << bytes;
  }
  std::filesystem::create_directories(root);
  return root;
}

std::map<std::string, std::string> filesOf(const std::string& root) {
  std::map<std::string, std::string> all;
  for (auto& f : std::filesystem::recursive_directory_iterator(root))
    if (f.is_regular_file()) {
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      all[std::filesystem::relative(f.path(), root).generic_string()] = bytes.str();
    }
  return all;
}

// The guest's files differ from the host's (one changed, one missing, one of its own): it boots on
// a private copy equal to the host's folder (its unchanged files and the host's others, a large
// one in many pieces, an empty one), and its own folder is as it was.
TEST(SessionTest, AJoinerBootsOnAPrivateCopyOfTheHostsFiles) {
  std::string big(5000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  const std::map<std::string, std::string> hosts = {{"Program Files/Zyrn/grid.tga", "grid"},
                                                    {"Program Files/Zyrn/cycle.wav", big},
                                                    {"Program Files/Zyrn/kivleft.tga", "kiv"},
                                                    {"empty", ""}};
  std::map<std::string, std::string> guests = hosts;
  guests["Program Files/Zyrn/grid.tga"] = "GRID";
  guests.erase("Program Files/Zyrn/kivleft.tga");
  guests.erase("empty");
  guests["only here"] = "the guest's own";
  const std::string hostRoot = folderOf(hosts), guestRoot = folderOf(guests);
  Sides s("", "");
  s.host.setDeviceFolder(hostRoot);
  s.guest.setDeviceFolder(guestRoot);
  s.start();
  ASSERT_TRUE(s.hostStarted) << s.hostWhy;
  ASSERT_TRUE(s.guestStarted) << s.guestWhy;
  EXPECT_EQ(s.host.deviceFolder(), hostRoot) << "the host plays on its own";
  ASSERT_NE(s.guest.deviceFolder(), guestRoot);
  EXPECT_EQ(filesOf(s.guest.deviceFolder()), hosts);
  EXPECT_EQ(filesOf(guestRoot), guests) << "the guest's own folder is as it was";
  ASSERT_FALSE(s.guest.privateCopy().empty());
  std::filesystem::remove_all(s.guest.privateCopy());
}

// A host that lists or sends what cannot be trusted: the joiner refuses it with one line, tells
// the host why (a Refuse), and writes nothing anywhere.
TEST(SessionTest, AHostileListOfDeviceFilesIsRefused) {
  using net::Packet;
  using net::Type;
  const uint32_t session = 77;
  auto manifest = [&](std::vector<net::FileEntry> files) {
    Packet m;
    m.type = Type::Manifest;
    m.session = session;
    m.fileCount = static_cast<uint16_t>(files.size());
    m.files = std::move(files);
    return net::encode(m);  // (encode writes any path: the reader checks)
  };
  const auto shaOf = [](const std::string& text) {
    return net::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  Packet piece;  // the bytes of file 0, other than its list says
  piece.type = Type::FileData;
  piece.session = session;
  piece.data = {'e', 'v', 'i', 'l'};
  Packet unasked = piece;
  unasked.fileIndex = 1;
  unasked.data = {'o', 'k'};
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;  // after the Answer
    std::vector<std::vector<uint8_t>> afterWant;
    const char* why;
  } cases[] = {
      {"a path out of the folder",
       {manifest({{"../escape", 4, shaOf("evil")}})},
       {},
       "device files: the host's message about them is refused (malformed)"},
      {"a path out of the folder further in",
       {manifest({{"Program Files/../../escape", 4, shaOf("evil")}})},
       {},
       "device files: the host's message about them is refused (malformed)"},
      {"an absolute path",
       {manifest({{"/tmp/escape", 4, shaOf("evil")}})},
       {},
       "device files: the host's message about them is refused (malformed)"},
      {"a path with a control byte",
       {manifest({{"esc\x1b[2J", 4, shaOf("evil")}})},
       {},
       "device files: the host's message about them is refused (malformed)"},
      {"a file over the size bound",
       {manifest({{"big", net::kMaxFileSize + 1, shaOf("")}})},
       {},
       "device files: the host's message about them is refused (malformed)"},
      {"one path twice",
       {manifest({{"a", 4, shaOf("evil")}, {"a", 4, shaOf("evil")}})},
       {},
       "device files: the host lists a twice"},
      {"bytes other than the list says",
       {manifest({{"a", 4, shaOf("good")}})},
       {net::encode(piece)},
       "device files: the host's a is not as its list says"},
      {"a file not asked for",
       {manifest({{"a", 4, shaOf("evil")}, {"b", 2, shaOf("ok")}})},
       {net::encode(unasked)},
       "device files: the host sent a file that was not asked for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> own = {{"b", "ok"}};
    const std::string root = folderOf(own);
    net::MemoryLink link;
    automation::Options o = options(automation::NetOptions::Mode::Join, "");
    net::GuestSession guest(o, &link.b());
    guest.setDeviceFolder(root);
    std::string refusal;
    std::thread fakeHost([&] {
      net::Transport& t = link.a();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (refusal.empty() && std::chrono::steady_clock::now() < until) {
        std::vector<net::Incoming> in;
        t.receive(&in, 5);
        for (const net::Incoming& i : in) {
          Packet p;
          if (i.kind != net::Incoming::Data ||
              net::parse(i.bytes.data(), i.bytes.size(), &p) != net::ParseResult::Ok)
            continue;
          if (p.type == Type::Hello) {
            Packet ch;
            ch.type = Type::Challenge;
            ch.session = session;
            t.send(net::Outgoing::data(i.peer, net::Channel::Reliable, net::encode(ch)));
          } else if (p.type == Type::Answer) {
            for (const auto& m : c.messages)
              t.send(net::Outgoing::data(i.peer, net::Channel::Reliable, m));
          } else if (p.type == Type::Want) {
            for (const auto& m : c.afterWant)
              t.send(net::Outgoing::data(i.peer, net::Channel::Reliable, m));
          } else if (p.type == Type::Refuse) {
            refusal = p.reason;
          }
        }
      }
    });
    std::string why;
    EXPECT_FALSE(guest.start(&o, &why));
    fakeHost.join();
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(refusal, c.why) << "the host is told why";
    EXPECT_EQ(filesOf(root), own) << "its own folder is as it was";
    EXPECT_FALSE(std::filesystem::exists(root + "/../escape"));
    EXPECT_TRUE(guest.privateCopy().empty()) << "no copy begun";
  }
}

}  // namespace

namespace {

using net::Packet;
using net::Type;

// A transport that counts the Input messages sent through it.
struct Counting : net::Transport {
  explicit Counting(net::Transport& inner) : inner(inner) {}
  net::Transport& inner;
  std::atomic<int> inputs{0};
  void send(const net::Outgoing& o) override {
    if (!o.bytes.empty() && o.bytes[0] == static_cast<uint8_t>(Type::Input)) ++inputs;
    inner.send(o);
  }
  void receive(std::vector<net::Incoming>* out, int waitMs) override { inner.receive(out, waitMs); }
};

// The other end of a link, made by hand: every message it reads, parsed.
struct Hand {
  net::Transport& t;
  uint32_t session = 0;
  std::vector<Packet> read(int waitMs = 0) {
    std::vector<net::Incoming> in;
    t.receive(&in, waitMs);
    std::vector<Packet> out;
    for (const net::Incoming& i : in) {
      Packet p;
      if (i.kind == net::Incoming::Data &&
          net::parse(i.bytes.data(), i.bytes.size(), &p) == net::ParseResult::Ok)
        out.push_back(p);
    }
    return out;
  }
  // Reads until a message of the type comes (within a bound).
  std::optional<Packet> await(Type type) {
    for (int i = 0; i < 2000; ++i)
      for (const Packet& p : read(1))
        if (p.type == type) return p;
    return std::nullopt;
  }
  void send(Packet p, net::Channel c = net::Channel::Reliable) {
    p.session = session;
    t.send(net::Outgoing::data(1, c, net::encode(p)));
  }
  static Packet of(Type type) {
    Packet p;
    p.type = type;
    return p;
  }
};

// A real host and a guest made by hand, joined: the host's D is 2, its --net-timeout short.
struct HandGuest {
  net::MemoryLink link;
  Counting counting{link.a()};
  automation::Options o = [] {
    automation::Options o = options(automation::NetOptions::Mode::Host, "");
    o.net.timeoutMs = 1000;
    return o;
  }();
  net::HostSession host{o, &counting};
  Hand guest{link.b()};
  std::vector<int> ends;
  std::atomic<bool> waited{false};
  HandGuest() {
    host.listen([this](const net::SessionEvent& e) {
      if (e.kind == net::SessionEvent::Ended) ends.push_back(e.status);
      if (e.kind == net::SessionEvent::Waiting) waited = waited || e.on;
    });
  }
  bool join() {
    bool started = false;
    std::string why;
    std::thread h([&] { started = host.start(&o, &why); });
    Packet hello = Hand::of(Type::Hello);
    hello.program = ZYRN_VERSION;
    automation::RecordingHeader header;
    hello.format = static_cast<uint16_t>(header.format);
    hello.clock = header.clock;
    guest.send(hello);
    if (auto c = guest.await(Type::Challenge)) {
      guest.session = c->session;
      guest.send(Hand::of(Type::Answer));
      if (guest.await(Type::Manifest)) guest.send(Hand::of(Type::Want));
    }
    h.join();
    return started;
  }
  // The guest's Input with empty lists of frames [from, to).
  Packet lists(uint32_t from, uint32_t to) {
    Packet p = Hand::of(Type::Input);
    for (uint32_t f = from; f < to; ++f) p.ownInput.push_back({f, {}});
    return p;
  }
};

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
      for (uint64_t n = 0; n < 200 && s.ends.empty(); ++n) s.host.exchange(n, 0, 7, {});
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
      s.host.exchange(0, 0, 7, {});  // the frames before D need nothing of the guest
      s.host.exchange(1, 0, 7, {});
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
    guest.exchange(0, 0, 7, {});
    guest.exchange(1, 0, 7, {});
    host.read();
    act(host, 3);
    const int before = counting.inputs;
    guest.finish(0);
    EXPECT_LE(counting.inputs - before, 1);
  }
}

}  // namespace

namespace {

// Joiners all at once, played by the transport itself: each says Hello, answers the Challenge
// and asks for every file once the host's list is whole. What the host sends them is theirs to
// acknowledge (its backlog) until the transport lets it arrive, 64 KiB a look in all.
struct Crowd : net::Transport {
  explicit Crowd(net::PeerId joiners) : joiners(joiners) {}
  const net::PeerId joiners;  // peers 1..joiners; the last one is the player
  bool announced = false;
  std::vector<net::Incoming> inbox;
  std::map<net::PeerId, size_t> inFlight, received;
  size_t most = 0;                  // the most in flight at once, all joiners together
  std::vector<net::PeerId> pieces;  // the joiner of every FileData, in order
  std::map<net::PeerId, size_t> bytesAtWelcome;

  void from(net::PeerId peer, const Packet& p) {
    net::Incoming in;
    in.peer = peer;
    in.channel = net::Channel::Reliable;
    in.bytes = net::encode(p);
    inbox.push_back(std::move(in));
  }
  void send(const net::Outgoing& o) override {
    if (o.kind == net::Outgoing::End) return;
    const net::PeerId peer = o.peer;
    const std::vector<uint8_t>& bytes = o.bytes;
    Packet p;
    ASSERT_EQ(net::parse(bytes.data(), bytes.size(), &p), net::ParseResult::Ok);
    Packet answer = Hand::of(Type::Answer);
    answer.session = p.session;
    if (p.type == Type::Challenge) from(peer, answer);
    if (p.type == Type::Manifest && p.firstIndex + p.files.size() == p.fileCount) {
      Packet want = Hand::of(Type::Want);
      want.session = p.session;
      for (uint16_t i = 0; i < p.fileCount; ++i) want.wanted.push_back(i);
      from(peer, want);
    }
    if (p.type == Type::FileData) {
      inFlight[peer] += bytes.size();
      pieces.push_back(peer);
      size_t all = 0;
      for (auto& [who, n] : inFlight) all += n;
      most = std::max(most, all);
    }
    if (p.type == Type::Welcome) bytesAtWelcome[peer] = received[peer] + inFlight[peer];
  }
  void receive(std::vector<net::Incoming>* out, int) override {
    out->clear();
    if (!announced) {
      announced = true;
      for (net::PeerId j = 1; j <= joiners; ++j) {
        net::Incoming hi;
        hi.kind = net::Incoming::Connected;
        hi.peer = j;
        out->push_back(hi);
        Packet hello = Hand::of(Type::Hello);
        hello.role = j == joiners ? net::Role::Player : net::Role::Watcher;
        hello.program = ZYRN_VERSION;
        automation::RecordingHeader header;
        hello.format = static_cast<uint16_t>(header.format);
        hello.clock = header.clock;
        from(j, hello);
      }
    }
    size_t arrive = 64 << 10;
    for (auto& [who, n] : inFlight) {
      size_t k = std::min(n, arrive);
      n -= k;
      received[who] += k;
      arrive -= k;
    }
    for (auto& i : inbox) out->push_back(std::move(i));
    inbox.clear();
    for (auto& [who, n] : inFlight) {  // (every look: the contract asks no more than changes)
      net::Incoming b;
      b.kind = net::Incoming::Backlog;
      b.peer = who;
      b.backlog = n;
      out->push_back(b);
    }
  }
};

// Thirty watchers and a player ask for every device file at once: the files go to one joiner at
// a time, the player's first, never more than the budget of them in flight; each joiner is
// welcomed once all of its came.
TEST(SessionTest, DeviceFilesGoToOneJoinerAtATimeWithinABudget) {
  std::string big(300000, 'x'), other(120000, 'y');
  const std::string root =
      folderOf({{"Program Files/Zyrn/a.wav", big}, {"Program Files/Zyrn/b.tga", other}, {"e", ""}});
  Crowd crowd(31);
  automation::Options o = options(automation::NetOptions::Mode::Host, "");
  net::HostSession host(o, &crowd);
  host.setDeviceFolder(root);
  std::string why;
  ASSERT_TRUE(host.start(&o, &why)) << why;
  for (int i = 0; i < 20000 && crowd.bytesAtWelcome.size() < 31; ++i) host.idle();
  ASSERT_EQ(crowd.bytesAtWelcome.size(), 31u) << "every joiner welcomed";
  EXPECT_LE(crowd.most, net::kFileBudget + 2 * net::kMaxPacket) << "in flight at most";
  ASSERT_FALSE(crowd.pieces.empty());
  EXPECT_EQ(crowd.pieces.front(), 31u) << "the player's files first";
  std::vector<net::PeerId> turns;  // each joiner's pieces in one run
  for (net::PeerId p : crowd.pieces)
    if (turns.empty() || turns.back() != p) turns.push_back(p);
  EXPECT_EQ(turns.size(), 31u) << "one joiner at a time";
  for (auto& [peer, bytes] : crowd.bytesAtWelcome)
    EXPECT_EQ(bytes, crowd.received[peer]) << "joiner " << peer << " had all its files first";
}

}  // namespace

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
        Packet hello = Hand::of(Type::Hello);
        hello.program = ZYRN_VERSION;
        automation::RecordingHeader header;
        hello.format = static_cast<uint16_t>(header.format);
        hello.clock = header.clock;
        g.send(hello);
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

namespace {

// The joiner's copy of the device files checks every path the host lists itself, whatever read
// the message: handed a list by hand (no codec in the way), a path out of the folder or one it
// could not write as named is refused with one line, nothing is asked for, no copy is begun and
// nothing is written anywhere (not even once the listed bytes come). A safe path beside it, in
// the same list, is copied.
TEST(SessionTest, TheDeviceCopyChecksEveryListedPathItself) {
  const std::string outside = makeTempDir();  // where an absolute path would write
  const auto shaOf = [](const std::string& text) {
    return net::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  const struct {
    const char* name;
    std::string path;
    uint32_t size;  // of "evil" (4) unless the case is its size
    bool safe;
  } cases[] = {
      {"a safe path", "Program Files/Zyrn/new.tga", 4, true},
      {"out of the folder", "../escape", 4, false},
      {"out of the folder further in", "Program Files/../../escape", 4, false},
      {"absolute", outside + "/escape", 4, false},
      {"the folder itself", ".", 4, false},
      {"a dot part", "Program Files/./escape", 4, false},
      {"a parent part at the end", "Program Files/..", 4, false},
      {"empty", "", 4, false},
      {"an empty part", "Program Files//escape", 4, false},
      {"a folder's name", "Program Files/", 4, false},
      {"a backslash", "..\\escape", 4, false},
      {"a drive", "c:escape", 4, false},
      {"a control byte", "esc\x1b[2J", 4, false},
      {"a byte over ASCII", "caf\xc3\xa9", 4, false},
      {"longer than the bound", std::string(net::kMaxPath + 1, 'a'), 4, false},
      {"a file over the size bound", "big", net::kMaxFileSize + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> own = {{"b", "ok"}};
    const std::string root = folderOf(own);
    net::DeviceCopy copy(root);
    Packet page;
    page.type = Type::Manifest;
    page.fileCount = 2;
    page.files = {{"b", 2, shaOf("ok")}, {c.path, c.size, shaOf("evil")}};
    auto want = copy.takeManifest(page);
    Packet data;
    data.type = Type::FileData;
    data.fileIndex = 1;
    data.data = {'e', 'v', 'i', 'l'};
    copy.takeData(data);
    if (c.safe) {
      ASSERT_TRUE(want);
      EXPECT_EQ(*want, std::vector<uint16_t>{1});
      ASSERT_TRUE(copy.ready()) << copy.failed();
      EXPECT_EQ(filesOf(copy.folder()),
                (std::map<std::string, std::string>{{"b", "ok"}, {c.path, "evil"}}));
      std::filesystem::remove_all(copy.privateCopy());
      continue;
    }
    EXPECT_FALSE(want) << "nothing asked for";
    EXPECT_EQ(copy.failed(), "device files: the host lists one this side cannot take");
    EXPECT_FALSE(copy.ready());
    EXPECT_TRUE(copy.privateCopy().empty()) << "no copy begun";
    if (!copy.privateCopy().empty()) std::filesystem::remove_all(copy.privateCopy());
    EXPECT_EQ(copy.folder(), root) << "the device would boot on its own folder";
    EXPECT_EQ(filesOf(root), own) << "its own folder is as it was";
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing written outside";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root).parent_path() / "escape"));
  }
}

}  // namespace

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

namespace {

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
        for (const Event& e : s.exchange(n, static_cast<uint32_t>(n * 17), 7, local))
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

}  // namespace

namespace {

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
      s.host.exchange(n, 0, 7, {});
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
