// The messages' bytes: what the writer makes reads back, and the reader never reads past its end,
// never takes part of a value, and keeps its first fault.
#include "host/net/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using net::Reader;
using net::Writer;

TEST(PacketBytes, WhatIsWrittenReadsBackLittleEndian) {
  Writer w;
  w.u8(0xAB);
  w.u16(0x1234);
  w.u32(0xDEADBEEF);
  w.i32(-2);
  w.text("hi", 100);
  w.text("cut here", 3);  // a longer text is cut to its bound
  const std::vector<uint8_t> want = {0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xFE, 0xFF,
                                     0xFF, 0xFF, 2,    'h',  'i',  3,    'c',  'u',  't'};
  ASSERT_EQ(w.data(), want);
  Reader r(w.data().data(), w.size());
  uint8_t a;
  uint16_t b;
  uint32_t c;
  int32_t d;
  std::string t, u;
  ASSERT_TRUE(r.u8(&a) && r.u16(&b) && r.u32(&c) && r.i32(&d) && r.text(&t, 100) && r.text(&u, 3));
  EXPECT_EQ(a, 0xAB);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 0xDEADBEEFu);
  EXPECT_EQ(d, -2);
  EXPECT_EQ(t, "hi");
  EXPECT_EQ(u, "cut");
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(r.fault(), Reader::Fault::None);
}

// Each case: the bytes, one read, whether it succeeds and the fault it leaves.
TEST(PacketBytes, AReadThatDoesNotFitOrIsOutOfBoundsFailsAndNamesItsFault) {
  enum Read { U16, U32, Text3, Chars3, Raw4, Bytes3 };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Read read;
    Reader::Fault fault;
  };
  const Case cases[] = {
      {"a u16 of one byte", {1}, U16, Reader::Fault::Short},
      {"a u32 of three bytes", {1, 2, 3}, U32, Reader::Fault::Short},
      {"a text longer than its bound", {4, 'a', 'b', 'c', 'd'}, Text3, Reader::Fault::Bad},
      {"a text shorter than its length", {3, 'a', 'b'}, Text3, Reader::Fault::Short},
      {"a text with a control byte", {2, 'a', '\n'}, Text3, Reader::Fault::Bad},
      {"a text with a byte over 0x7E", {1, 0x7F}, Text3, Reader::Fault::Bad},
      {"chars with a control byte", {2, 'a', '\n'}, Chars3, Reader::Fault::None},
      {"a block of four in three", {1, 2, 3}, Raw4, Reader::Fault::Short},
      {"three bytes of two", {1, 2}, Bytes3, Reader::Fault::Short},
      {"nothing at all", {}, U16, Reader::Fault::Short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.bytes.data(), c.bytes.size());
    uint16_t v16 = 7;
    uint32_t v32 = 7;
    std::string s;
    std::array<uint8_t, 4> raw{};
    std::vector<uint8_t> bytes;
    bool ok = false;
    switch (c.read) {
      case U16:
        ok = r.u16(&v16);
        break;
      case U32:
        ok = r.u32(&v32);
        break;
      case Text3:
        ok = r.text(&s, 3);
        break;
      case Chars3:
        ok = r.chars(&s, 3);
        break;
      case Raw4:
        ok = r.raw(&raw);
        break;
      case Bytes3:
        ok = r.bytes(3, &bytes);
        break;
    }
    EXPECT_EQ(ok, c.fault == Reader::Fault::None);
    EXPECT_EQ(r.fault(), c.fault);
    // A number that does not fit is not taken, not even in part.
    EXPECT_EQ(v16, 7);
    EXPECT_EQ(v32, 7u);
  }
}

TEST(PacketBytes, AValueThatDoesNotFitIsNotTakenAndTheFirstFaultStays) {
  const uint8_t three[] = {0x01, 0x02, 0x03};
  Reader r(three, sizeof three);
  uint32_t big = 0;
  EXPECT_FALSE(r.u32(&big));
  EXPECT_EQ(r.fault(), Reader::Fault::Short);
  uint16_t small = 0;
  EXPECT_TRUE(r.u16(&small)) << "the failed read took nothing";
  EXPECT_EQ(small, 0x0201);
  EXPECT_FALSE(r.bad());
  EXPECT_EQ(r.fault(), Reader::Fault::Short) << "the first fault is the one kept";
}

}  // namespace
