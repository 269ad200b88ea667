// One side of a session over the in-memory link, host and guest on two threads: the handshake
// (passwords, refusals) and what the session drops before the lockstep sees it (another session's
// messages, broken ones).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/net/memory_transport.h"
#include "host/net/net_session.h"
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

// A joiner of an older protocol (1: no device files, 2: no guest seat) is refused with both
// versions in the line, which it can read whatever its version (a Refuse reads the same in all).
TEST(SessionTest, AnotherProtocolVersionIsRefusedNamingBoth) {
  for (uint8_t version : {uint8_t{1}, uint8_t{2}, uint8_t{net::kProtocol + 1}}) {
    SCOPED_TRACE(static_cast<int>(version));
    net::MemoryLink link;
    automation::Options o = options(automation::NetOptions::Mode::Host, "");
    net::NetSession host(o, &link.a());
    std::atomic<bool> stop{false};
    host.whileWaiting = [&] { return !stop.load(); };
    bool started = true;
    std::string why;
    std::thread h([&] { started = host.start(&o, &why); });
    net::Packet hello;
    hello.type = net::Type::Hello;
    hello.version = version;
    link.b().send(1, net::Channel::Reliable, net::encode(hello));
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
  unasked.first = 1;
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
    net::NetSession guest(o, &link.b());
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
            t.send(i.peer, net::Channel::Reliable, net::encode(ch));
          } else if (p.type == Type::Answer) {
            for (const auto& m : c.messages) t.send(i.peer, net::Channel::Reliable, m);
          } else if (p.type == Type::Want) {
            for (const auto& m : c.afterWant) t.send(i.peer, net::Channel::Reliable, m);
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
