// The game's resources over a storage folder of our own: a resource's path beside the executable,
// file sizes, and sounds held in memory (played only from a whole RIFF file).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/memorysound.h"
#include "gfx/paths.h"
#include "gfx/tga.h"
#include "gfx_support.h"
#include "platform/crt.h"
#include "support/device_fixture.h"
#include "support/program.h"
#include "tests/gfx/tga_fixture.h"

namespace {

using gfxtest::TgaTest;

TEST_F(TgaTest, ResourcePathJoinsTheExecutablesFolder) {
  const char* a = resourcePath("kivleft.tga");
  EXPECT_STREQ(a, "\\Program Files\\Zyrn\\kivleft.tga");
  const char* b = resourcePath("grid.tga");
  EXPECT_EQ(a, b);  // one shared buffer, overwritten by the next call
  EXPECT_STREQ(a, "\\Program Files\\Zyrn\\grid.tga");
  EXPECT_STREQ(resourcePath(std::string(79, 'x').c_str()),
               ("\\Program Files\\Zyrn\\" + std::string(79, 'x')).c_str());
  EXPECT_STREQ(resourcePath(std::string(80, 'x').c_str()), "");
  EXPECT_STREQ(resourcePath(""), "\\Program Files\\Zyrn\\");

  const WCHAR* w = resourcePathW(u"cycle.wav");
  EXPECT_EQ(std::u16string(w), u"\\Program Files\\Zyrn\\cycle.wav");
  EXPECT_EQ(std::u16string(resourcePathW(std::u16string(80, u'x').c_str())), u"");
}

TEST_F(TgaTest, FileSizes) {
  putFixture("indexed_4x3.tga");
  put("empty.bin", {});
  EXPECT_EQ(fileSize("indexed_4x3.tga"), 798);
  EXPECT_EQ(fileSize("empty.bin"), 0);
  EXPECT_EQ(fileSize("nothere.bin"), 0);
}

// A mono 8-bit WAV of n samples.
std::vector<unsigned char> wav(int n) {
  auto u32 = [](std::vector<unsigned char>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
  };
  auto u16 = [](std::vector<unsigned char>& v, uint16_t x) {
    v.push_back(static_cast<unsigned char>(x & 0xFF));
    v.push_back(static_cast<unsigned char>(x >> 8));
  };
  std::vector<unsigned char> v = {'R', 'I', 'F', 'F'};
  u32(v, 36 + n);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(v, 16);
  u16(v, 1);
  u16(v, 1);
  u32(v, 22050);
  u32(v, 22050);
  u16(v, 1);
  u16(v, 8);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  u32(v, n);
  for (int i = 0; i < n; ++i) v.push_back(static_cast<unsigned char>(128 + (i % 16) * 4));
  return v;
}

TEST_F(TgaTest, MemorySoundHoldsTheFileAndPlaysFromMemory) {
  const std::vector<unsigned char> bytes = wav(500);
  put("beep.wav", bytes);
  {
    MemorySound s("beep.wav");
    ASSERT_EQ(s.size(), static_cast<long>(bytes.size()));
    EXPECT_EQ(std::vector<unsigned char>(s.data(), s.data() + s.size()), bytes);
    s.play();
  }
  std::vector<std::string> calls = soundCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "sound sndPlaySoundW memory " + std::to_string(bytes.size()) + " 5");

  MemorySound missing("nothere.wav");
  EXPECT_EQ(missing.size(), 0);
  EXPECT_EQ(missing.data(), nullptr);
  missing.play();  // plays nothing
  EXPECT_EQ(soundCalls().size(), 1u);
}

TEST_F(TgaTest, MemorySoundPlaysOnlyAWholeRiffFile) {
  // The player reads as far as the RIFF header says: a file cut short, or one that is not RIFF
  // at all, must not reach it.
  std::vector<unsigned char> whole = wav(500);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"cut.wav", std::vector<unsigned char>(whole.begin(), whole.begin() + 300)},
      {"tiny.wav", {'R', 'I'}},
      {"text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}},
  };
  for (const Case& c : cases) {
    put(c.name, c.bytes);
    MemorySound s(c.name);
    EXPECT_EQ(s.size(), static_cast<long>(c.bytes.size())) << c.name;
    s.play();
  }
  EXPECT_TRUE(soundCalls().empty());
}

}  // namespace
