// The device's files in a session: a joiner boots on a private copy of the host's, refuses a
// hostile list (and its copy checks each path itself), and the host sends them to one joiner at a
// time within a budget.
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
        from(j, Hand::hello(j == joiners ? net::Role::Player : net::Role::Watcher));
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
