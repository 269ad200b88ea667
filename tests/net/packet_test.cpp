// The session's messages: every type reads back as written, and what is cut, too long, of another
// version or type, or out of range is refused without being read in part.
#include "host/net/packet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/device.h"
#include "support/events.h"

namespace {

using automation::Event;
using net::FrameInput;
using net::Packet;
using net::ParseResult;
using net::Type;

using testevents::key;
using testevents::tap;

// One message of each type, with fields away from their defaults.
std::vector<Packet> everyType() {
  std::vector<Packet> all;
  Packet p;
  p.type = Type::Hello;
  p.role = net::Role::Watcher;
  p.program = "1.0.0";
  p.format = 2;
  p.clock = "paced-virtual-1";
  all.push_back(p);
  p = {};
  p.type = Type::Challenge;
  p.session = 0xDEADBEEF;
  for (int i = 0; i < 16; ++i) p.nonce[i] = static_cast<uint8_t>(i * 7);
  p.password = true;
  all.push_back(p);
  p = {};
  p.type = Type::Answer;
  p.session = 7;
  for (int i = 0; i < 32; ++i) p.proof[i] = static_cast<uint8_t>(255 - i);
  for (int i = 0; i < 32; ++i) p.seatProof[i] = static_cast<uint8_t>(i * 3);
  all.push_back(p);
  p = {};
  p.type = Type::Welcome;
  p.session = 9;
  p.fps = 60;
  p.profile = 3;
  p.delay = 4;
  p.catchUpFrames = 500;
  for (int i = 0; i < 32; ++i) p.seat[i] = static_cast<uint8_t>(i + 100);
  all.push_back(p);
  p = {};
  p.type = Type::Refuse;
  p.reason = "program version: the host's 1.0.0, yours 1.0.1";
  all.push_back(p);
  p = {};
  p.type = Type::Ping;
  p.session = 3;
  p.seq = 12;
  p.sentMs = 0xFFFFFFF0;
  all.push_back(p);
  p.type = Type::Pong;
  p.heldMs = 31;
  all.push_back(p);
  p = {};
  p.type = Type::Input;
  p.session = 5;
  p.ack = 100;
  p.checkAck = 98;
  p.checks = {{99, 3300, 0x12345678}, {100, 3333, 0x9ABCDEF0}};
  p.ownInput = {
      {101, {key(Event::KeyDown, device::kButton1)}},
      {102, {}},
      {103, {key(Event::KeyUp, device::kButton1), key(Event::KeyPress, device::kButton4)}}};
  all.push_back(p);
  p = {};
  p.type = Type::Confirmed;
  p.session = 5;
  p.confirmedInput = {{0, {}}, {1, {tap(-32768, 65535), key(Event::Quit, 0)}}, {2, {}}};
  all.push_back(p);
  p = {};
  p.type = Type::Pause;
  p.session = 5;
  p.who = 1;
  p.on = true;
  all.push_back(p);
  p = {};
  p.type = Type::End;
  p.session = 5;
  p.endReason = net::EndReason::OutOfSync;
  p.status = 4;
  p.endFrame = 1234;
  all.push_back(p);
  p = {};
  p.type = Type::Manifest;
  p.session = 5;
  p.fileCount = 7;
  p.firstIndex = 5;
  p.files = {{"Program Files/Zyrn/grid.tga", 77586, {}}, {"empty", 0, {}}};
  for (int i = 0; i < 32; ++i) p.files[0].sha[i] = static_cast<uint8_t>(i * 3);
  all.push_back(p);
  p = {};
  p.type = Type::Want;
  p.session = 5;
  p.wanted = {0, 3, 511};
  all.push_back(p);
  p = {};
  p.type = Type::FileData;
  p.session = 5;
  p.fileIndex = 2;
  p.offset = 1024;
  p.data = {1, 2, 3, 0, 255};
  all.push_back(p);
  p = {};
  p.type = Type::CatchUp;
  p.session = 5;
  p.postedFrame = 2700;
  all.push_back(p);
  return all;
}

void expectSame(const Packet& a, const Packet& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(net::encode(a), net::encode(b)) << "reads back to other fields";
  auto sameLists = [](const std::vector<FrameInput>& x, const std::vector<FrameInput>& y) {
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(x[i].frame, y[i].frame);
      ASSERT_EQ(x[i].events.size(), y[i].events.size());
      for (size_t j = 0; j < x[i].events.size(); ++j) {
        const Event &e = x[i].events[j], &f = y[i].events[j];
        EXPECT_EQ(e.kind, f.kind);
        EXPECT_EQ(e.code, f.code);
        EXPECT_EQ(e.x, f.x);
        EXPECT_EQ(e.y, f.y);
        EXPECT_EQ(f.frame, y[i].frame) << "an event carries its frame";
      }
    }
  };
  sameLists(a.ownInput, b.ownInput);
  sameLists(a.confirmedInput, b.confirmedInput);
  ASSERT_EQ(a.checks.size(), b.checks.size());
  for (size_t i = 0; i < a.checks.size(); ++i) {
    EXPECT_EQ(a.checks[i].frame, b.checks[i].frame);
    EXPECT_EQ(a.checks[i].tick, b.checks[i].tick);
    EXPECT_EQ(a.checks[i].crc, b.checks[i].crc);
  }
}

TEST(PacketTest, EveryTypeReadsBackAsWritten) {
  for (const Packet& p : everyType()) {
    SCOPED_TRACE(static_cast<int>(p.type));
    std::vector<uint8_t> bytes = net::encode(p);
    ASSERT_LE(bytes.size(), net::kMaxPacket);
    EXPECT_EQ(bytes[0], static_cast<uint8_t>(p.type)) << "the type byte comes first (routing)";
    Packet q;
    ASSERT_EQ(net::parse(bytes.data(), bytes.size(), &q), ParseResult::Ok);
    expectSame(p, q);
  }
}

// The bytes on the wire, written out by hand: each message's numbers land in the field named for
// what they mean, and the fields that mean something else in other types stay at their defaults
// (a frame to catch up with is never an End's frame, a page's first index never a piece's file).
TEST(PacketTest, EachNumberLandsInTheFieldOfItsMeaning) {
  auto u32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  auto message = [&](Type type, std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> m = {static_cast<uint8_t>(type), net::kProtocol};
    std::vector<uint8_t> session = u32(77);
    m.insert(m.end(), session.begin(), session.end());
    for (const auto& part : parts) m.insert(m.end(), part.begin(), part.end());
    return m;
  };
  struct Seen {
    uint32_t catchUp, end, posted, own, confirmed;  // frames (own, confirmed: the first list's)
    uint16_t firstIndex, fileIndex;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    Seen seen;
  } cases[] = {
      {"Welcome",
       message(Type::Welcome, {{1, 30, 0, 0, 2}, u32(500), std::vector<uint8_t>(32)}),
       {500, 0, 0, 0, 0, 0, 0}},
      {"End", message(Type::End, {{4, 0}, u32(1234)}), {0, 1234, 0, 0, 0, 0, 0}},
      {"CatchUp", message(Type::CatchUp, {u32(2700)}), {0, 0, 2700, 0, 0, 0, 0}},
      {"Input",
       message(Type::Input, {u32(0), u32(0), u32(0), {0}, u32(101), {1, 0, 0}}),
       {0, 0, 0, 101, 0, 0, 0}},
      {"Confirmed", message(Type::Confirmed, {u32(9), {1, 0, 0}}), {0, 0, 0, 0, 9, 0, 0}},
      {"Manifest", message(Type::Manifest, {{7, 0, 5, 0, 0}}), {0, 0, 0, 0, 0, 5, 0}},
      {"FileData", message(Type::FileData, {{2, 0}, u32(1024), {1, 0, 42}}), {0, 0, 0, 0, 0, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packet p;
    ASSERT_EQ(net::parse(c.bytes.data(), c.bytes.size(), &p), ParseResult::Ok);
    EXPECT_EQ(p.catchUpFrames, c.seen.catchUp);
    EXPECT_EQ(p.endFrame, c.seen.end);
    EXPECT_EQ(p.postedFrame, c.seen.posted);
    EXPECT_EQ(p.ownInput.empty() ? 0 : p.ownInput[0].frame, c.seen.own);
    EXPECT_EQ(p.confirmedInput.empty() ? 0 : p.confirmedInput[0].frame, c.seen.confirmed);
    EXPECT_EQ(p.ownInput.empty() && p.confirmedInput.empty(),
              c.seen.own == 0 && c.seen.confirmed == 0);
    EXPECT_EQ(p.firstIndex, c.seen.firstIndex);
    EXPECT_EQ(p.fileIndex, c.seen.fileIndex);
    EXPECT_EQ(net::encode(p), c.bytes) << "written back to the same bytes";
  }
}

TEST(PacketTest, EveryCutAndEveryExtraByteIsRefused) {
  for (const Packet& p : everyType()) {
    SCOPED_TRACE(static_cast<int>(p.type));
    std::vector<uint8_t> bytes = net::encode(p);
    for (size_t n = 0; n < bytes.size(); ++n) {
      Packet q;
      ParseResult r = net::parse(bytes.data(), n, &q);
      EXPECT_EQ(r, n == 0 ? ParseResult::Empty : ParseResult::Truncated) << "cut at " << n;
    }
    bytes.push_back(0);
    Packet q;
    EXPECT_EQ(net::parse(bytes.data(), bytes.size(), &q), ParseResult::Malformed);
  }
}

TEST(PacketTest, AnotherVersionIsRefusedButItsRefusalStillReads) {
  for (const Packet& p : everyType()) {
    std::vector<uint8_t> bytes = net::encode(p);
    bytes[1] = net::kProtocol + 1;
    Packet q;
    ParseResult r = net::parse(bytes.data(), bytes.size(), &q);
    if (p.type == Type::Refuse) {
      EXPECT_EQ(r, ParseResult::Ok);
      EXPECT_EQ(q.reason, p.reason);
    } else {
      EXPECT_EQ(r, ParseResult::WrongVersion) << static_cast<int>(p.type);
      EXPECT_EQ(q.type, p.type) << "the refusal can name what came";
      EXPECT_EQ(q.version, net::kProtocol + 1);
    }
  }
}

// Single bytes changed into values out of their range.
TEST(PacketTest, ValuesOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    Packet packet;
    size_t at;  // the byte to set, counted from the end when negative... from the start
    uint8_t value;
    ParseResult expected;
  };
  std::vector<Packet> all = everyType();
  auto of = [&](Type t) {
    for (auto& p : all)
      if (p.type == t) return p;
    return Packet{};
  };
  // Offsets: type, version, session (4), then the body.
  const Case cases[] = {
      {"an unknown type 0", of(Type::Ping), 0, 0, ParseResult::UnknownType},
      {"an unknown type 16", of(Type::Ping), 0, 16, ParseResult::UnknownType},
      {"an unknown type 255", of(Type::Ping), 0, 255, ParseResult::UnknownType},
      {"a role of 3", of(Type::Hello), 2, 3, ParseResult::Malformed},
      {"a version text with a control byte", of(Type::Hello), 4, 0x07, ParseResult::Malformed},
      {"a text longer than the bound", of(Type::Hello), 3, 200, ParseResult::Malformed},
      {"a password flag of 2", of(Type::Challenge), 6 + 16, 2, ParseResult::Malformed},
      {"an input delay of 0", of(Type::Welcome), 6 + 4, 0, ParseResult::Malformed},
      {"an input delay of 9", of(Type::Welcome), 6 + 4, 9, ParseResult::Malformed},
      {"a frame rate over 1000", of(Type::Welcome), 6 + 2, 0x04, ParseResult::Malformed},
      {"more checks than the bound", of(Type::Input), 6 + 12, 41, ParseResult::Malformed},
      {"an event kind past quit", of(Type::Confirmed), 6 + 6 + 1 + 1, 9, ParseResult::Malformed},
      {"more events in a frame than the bound", of(Type::Confirmed), 6 + 6, 17,
       ParseResult::Malformed},
      {"an end reason of 0", of(Type::End), 6, 0, ParseResult::Malformed},
      {"an end reason of 5", of(Type::End), 6, 5, ParseResult::Malformed},
      {"a pause by a third player", of(Type::Pause), 6, 2, ParseResult::Malformed},
      // The device's files: Manifest (count 6-7, first 8-9, entries 10, the first path's length
      // 11, its 27 bytes, its size 39-42), Want (count 6-7, indices 8...), FileData (file 6-7,
      // offset 8-11, length 12-13).
      {"more files than the bound", of(Type::Manifest), 7, 0x03, ParseResult::Malformed},
      {"more entries in a page than the bound", of(Type::Manifest), 10, 6, ParseResult::Malformed},
      {"a page past the file count", of(Type::Manifest), 8, 6, ParseResult::Malformed},
      {"a path longer than the bound", of(Type::Manifest), 11, 161, ParseResult::Malformed},
      {"a file over the size bound", of(Type::Manifest), 42, 0x02, ParseResult::Malformed},
      {"a want list over the bound", of(Type::Want), 7, 0x03, ParseResult::Malformed},
      {"a file wanted twice", of(Type::Want), 10, 0, ParseResult::Malformed},
      {"a file index past the bound", of(Type::FileData), 7, 0x02, ParseResult::Malformed},
      {"a piece past the largest file", of(Type::FileData), 11, 0x01, ParseResult::Malformed},
      {"a piece over the bound", of(Type::FileData), 13, 0x05, ParseResult::Malformed},
      {"an empty piece", of(Type::FileData), 12, 0, ParseResult::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = net::encode(c.packet);
    ASSERT_LT(c.at, bytes.size());
    bytes[c.at] = c.value;
    Packet q;
    EXPECT_EQ(net::parse(bytes.data(), bytes.size(), &q), c.expected);
  }
}

// A device path from the peer names a place inside the storage folder, or the whole list is
// refused: nothing absolute, no "..", no control bytes.
TEST(PacketTest, AManifestWithAPathOutOfTheFolderIsRefused) {
  struct Case {
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {"Program Files/Zyrn/grid.tga", true},
      {"a..b/.hidden", true},
      {std::string(net::kMaxPath, 'a'), true},
      {"../outside", false},
      {"Program Files/../../outside", false},
      {"a/..", false},
      {"./a", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"a\\..\\..\\b", false},
      {"C:x", false},
      {std::string("a\x01b"), false},
      {std::string("a\nb"), false},
      {std::string("a\x7F"), false},
      {std::string("a\xC3\xA9"), false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(net::safeDevicePath(c.path), c.safe);
    Packet p;
    p.type = Type::Manifest;
    p.session = 5;
    p.fileCount = 1;
    p.files = {{c.path, 3, {}}};
    std::vector<uint8_t> bytes = net::encode(p);
    Packet q;
    EXPECT_EQ(net::parse(bytes.data(), bytes.size(), &q),
              c.safe ? ParseResult::Ok : ParseResult::Malformed);
    if (c.safe) {
      EXPECT_EQ(q.files.at(0).path, c.path);
    }
  }
  Packet q;
  std::vector<uint8_t> empty = {
      static_cast<uint8_t>(Type::Manifest), net::kProtocol, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  empty.insert(empty.end(), 36, 0);
  EXPECT_EQ(net::parse(empty.data(), empty.size(), &q), ParseResult::Malformed) << "an empty path";
}

// The largest of each new message still fits one datagram, and encode keeps lists in their bounds.
TEST(PacketTest, TheLargestFileMessagesFitOneDatagram) {
  Packet m;
  m.type = Type::Manifest;
  m.fileCount = static_cast<uint16_t>(net::kMaxFiles);
  for (int i = 0; i < 9; ++i) m.files.push_back({std::string(net::kMaxPath, 'p'), 1, {}});
  std::vector<uint8_t> bytes = net::encode(m);
  EXPECT_LE(bytes.size(), net::kMaxPacket);
  Packet q;
  ASSERT_EQ(net::parse(bytes.data(), bytes.size(), &q), ParseResult::Ok);
  EXPECT_EQ(q.files.size(), net::kMaxManifestEntries);
  Packet w;
  w.type = Type::Want;
  for (uint16_t i = 0; i < net::kMaxFiles; ++i) w.wanted.push_back(i);
  bytes = net::encode(w);
  EXPECT_LE(bytes.size(), net::kMaxPacket);
  ASSERT_EQ(net::parse(bytes.data(), bytes.size(), &q), ParseResult::Ok);
  EXPECT_EQ(q.wanted.size(), net::kMaxFiles);
  Packet d;
  d.type = Type::FileData;
  d.data.assign(net::kMaxChunk + 100, 7);
  bytes = net::encode(d);
  EXPECT_LE(bytes.size(), net::kMaxPacket);
  ASSERT_EQ(net::parse(bytes.data(), bytes.size(), &q), ParseResult::Ok);
  EXPECT_EQ(q.data.size(), net::kMaxChunk);
}

TEST(PacketTest, ATooLargeDatagramIsRefusedUnread) {
  std::vector<uint8_t> big(net::kMaxPacket + 1, 0);
  big[0] = static_cast<uint8_t>(Type::Ping);
  big[1] = net::kProtocol;
  Packet q;
  EXPECT_EQ(net::parse(big.data(), big.size(), &q), ParseResult::TooLarge);
}

TEST(PacketTest, ListsBeyondTheBoundsAreCutToFitOneDatagram) {
  Packet p;
  p.type = Type::Input;
  for (uint32_t f = 1; f <= 100; ++f) p.ownInput.push_back({f, {}});
  for (uint32_t f = 1; f <= 100; ++f) p.checks.push_back({f, f, f});
  size_t taken = 0;
  std::vector<uint8_t> bytes = net::encode(p, &taken);
  EXPECT_EQ(taken, net::kMaxInputFrames);
  Packet q;
  ASSERT_EQ(net::parse(bytes.data(), bytes.size(), &q), ParseResult::Ok);
  EXPECT_EQ(q.ownInput.size(), net::kMaxInputFrames);
  EXPECT_EQ(q.checks.size(), net::kMaxChecks);
  EXPECT_EQ(q.ownInput.front().frame, 1u) << "the oldest first";

  // A long catch-up: frames full of events go as many as fit, in order.
  Packet c;
  c.type = Type::Confirmed;
  for (uint32_t f = 0; f < 500; ++f)
    c.confirmedInput.push_back({f, std::vector<Event>(30, tap(1, 2))});
  bytes = net::encode(c, &taken);
  EXPECT_LE(bytes.size(), net::kMaxPacket);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, 500u);
  ASSERT_EQ(net::parse(bytes.data(), bytes.size(), &q), ParseResult::Ok);
  EXPECT_EQ(q.confirmedInput.size(), taken);
  EXPECT_EQ(q.confirmedInput[0].events.size(), net::kMaxFrameEvents)
      << "a frame keeps its first events";
}

TEST(PacketTest, AGuestSendsItsFourButtonsOnly) {
  EXPECT_TRUE(net::guestEvent(key(Event::KeyDown, device::kButton1)));
  EXPECT_TRUE(net::guestEvent(key(Event::KeyPress, device::kButton4)));
  EXPECT_FALSE(net::guestEvent(key(Event::KeyDown, device::kKeyUp)));
  EXPECT_FALSE(net::guestEvent(key(Event::KeyDown, device::kButton4 + 1)));
  EXPECT_FALSE(net::guestEvent(tap(10, 10)));
  EXPECT_FALSE(net::guestEvent(key(Event::Quit, 0)));
  EXPECT_FALSE(net::guestEvent(key(Event::SettingChange, 0)));
}

// The fuzz target's seeds are messages as the session writes them (one of each kind it starts
// from).
TEST(PacketTest, TheFuzzSeedsAreWholeMessages) {
  int seen = 0;
  for (auto& f : std::filesystem::directory_iterator(std::string(ZYRN_SOURCE_DIR) +
                                                     "/tests/fuzz/seeds/packet")) {
    std::ifstream in(f.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Packet q;
    EXPECT_EQ(net::parse(bytes.data(), bytes.size(), &q), ParseResult::Ok) << f.path();
    ++seen;
  }
  EXPECT_GE(seen, 12);
}

}  // namespace
