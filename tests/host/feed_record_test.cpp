// The viewer's frame record (host/common/feed_record.h): what the --feed run writes is what the
// viewer reads back, and its bytes are the documented ones.
#include "host/common/feed_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/common/picture.h"

namespace {

TEST(FeedRecord, ARecordReadsBackAsItWasWritten) {
  std::vector<uint16_t> picture(picture::kPixels);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 2654435761u);
  const struct {
    const char* what;
    uint64_t n;
    uint32_t tick;
    std::vector<int16_t> sound;
  } cases[] = {
      {"no sound", 1, 0, {}},
      {"one stereo frame", 2, 33, {-32768, 32767}},
      {"a frame's sound", 31, 1034, std::vector<int16_t>(2 * 735, -1234)},
      {"the clock and frame at their largest", 0xFFFFFFFFu, 0xFFFFFFFFu, {1, -2, 3, -4}},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> record;
    automation::encodeFeedRecord(c.n, c.tick, picture, c.sound, &record);
    ASSERT_EQ(record.size(), automation::kFeedHeader + picture::kPixels * 2 + c.sound.size() * 2)
        << c.what;
    uint64_t n = 0;
    uint32_t tick = 0;
    size_t body = 0;
    ASSERT_TRUE(automation::decodeFeedHeader(record.data(), &n, &tick, &body)) << c.what;
    EXPECT_EQ(n, c.n) << c.what;
    EXPECT_EQ(tick, c.tick) << c.what;
    ASSERT_EQ(body, record.size() - automation::kFeedHeader) << c.what;
    automation::FeedFrame f;
    automation::decodeFeedBody(n, tick, record.data() + automation::kFeedHeader, body, &f);
    EXPECT_EQ(f.n, c.n) << c.what;
    EXPECT_EQ(f.tick, c.tick) << c.what;
    EXPECT_EQ(f.picture, picture) << c.what;
    EXPECT_EQ(f.sound, c.sound) << c.what;
  }
}

TEST(FeedRecord, ItsBytesAreLittleEndianAfterItsMark) {
  std::vector<uint16_t> picture(picture::kPixels, 0);
  picture[0] = 0xF81F;
  std::vector<unsigned char> record;
  automation::encodeFeedRecord(0x01020304, 0x0A0B0C0D, picture, {-2, 0x0102}, &record);
  const unsigned char head[] = {'Z',  'F',  'R',  'M', 4, 3, 2, 1,    0x0D,
                                0x0C, 0x0B, 0x0A, 1,   0, 0, 0, 0x1F, 0xF8};
  EXPECT_EQ(std::memcmp(record.data(), head, sizeof head), 0);
  const unsigned char sound[] = {0xFE, 0xFF, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(record.data() + record.size() - 4, sound, 4), 0);
  // Anything else at its start is not a record.
  record[0] = 'X';
  uint64_t n;
  uint32_t tick;
  size_t body;
  EXPECT_FALSE(automation::decodeFeedHeader(record.data(), &n, &tick, &body));
}

}  // namespace
