// The trace's picture checksum and the PNG dumps.
#include "host/common/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/device_fixture.h"
#include "support/png_read.h"

namespace {

std::vector<uint16_t> testPicture() {
  std::vector<uint16_t> p(240 * 320);
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 240; ++x) p[y * 240 + x] = static_cast<uint16_t>(x * 273 + y * 4099);
  return p;
}

TEST(PictureCrc, IsZlibsCrcOfTheLittleEndianValues) {
  // Known values, computed outside the program (Python: zlib.crc32(bytes(153600)) and
  // zlib.crc32(b"\xff" * 153600)).
  std::vector<uint16_t> black(240 * 320, 0), white(240 * 320, 0xFFFF);
  EXPECT_EQ(automation::pictureCrc(black.data()), 0x066e64a1u);
  EXPECT_EQ(automation::pictureCrc(white.data()), 0x90bb2232u);
  // Byte order: 0x1234 is written 34 12.
  std::vector<uint16_t> p = testPicture();
  std::vector<unsigned char> bytes;
  for (uint16_t v : p) {
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  EXPECT_EQ(automation::pictureCrc(p.data()),
            static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))));
  const uint16_t one = 0x1234;
  const unsigned char le[2] = {0x34, 0x12};
  EXPECT_EQ(automation::pictureCrc(&one, 1), static_cast<uint32_t>(crc32(0, le, 2)));
}

TEST(WritePng, ExpandsEachChannelByBitReplication) {
  std::string path = makeTempDir() + "/p.png";
  std::vector<uint16_t> p(240 * 320, 0);
  const struct {
    int index;
    uint16_t value;
    unsigned char r, g, b;
  } cases[] = {
      {0, 0xFFFF, 255, 255, 255},
      {1, 0xF800, 255, 0, 0},
      {2, 0x07E0, 0, 255, 0},
      {3, 0x001F, 0, 0, 255},
      {4, 0x0841, 8, 8, 8},                   // 1, 2, 1: low bits repeated from the top ones
      {5, 0x8410, 132, 130, 132},             // 16, 32, 16
      {240 * 320 - 1, 0xFDE8, 255, 190, 66},  // the trails' yellow, last pixel
  };
  for (auto& c : cases) p[c.index] = c.value;
  ASSERT_TRUE(automation::writePng(path, p.data()));
  unsigned w = 0, h = 0;
  std::vector<unsigned char> px = readPngRgb(path, &w, &h);
  ASSERT_EQ(w, 240u);
  ASSERT_EQ(h, 320u);
  for (auto& c : cases) {
    EXPECT_EQ(px[3 * c.index + 0], c.r) << c.value;
    EXPECT_EQ(px[3 * c.index + 1], c.g) << c.value;
    EXPECT_EQ(px[3 * c.index + 2], c.b) << c.value;
  }
  EXPECT_EQ(px[3 * 6], 0) << "untouched pixels stay black";
}

TEST(WritePng, ReadsBackThroughNetpbmAsTheSamePicture) {
  std::string dir = makeTempDir();
  std::vector<uint16_t> p = testPicture();
  ASSERT_TRUE(automation::writePng(dir + "/p.png", p.data()));
  std::string cmd = "pngtopam '" + dir + "/p.png' > '" + dir + "/p.pam' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "pngtopam is not installed";
  // pngtopam writes an RGB picture as a binary PPM: "P6 W H MAXVAL" and one whitespace.
  std::ifstream in(dir + "/p.pam", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(w, 240);
  EXPECT_EQ(h, 320);
  EXPECT_EQ(maxval, 255);
  std::vector<unsigned char> px(240 * 320 * 3);
  in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  ASSERT_TRUE(in.good());
  for (int i = 0; i < 240 * 320; ++i) {
    unsigned r = p[i] >> 11, g = (p[i] >> 5) & 63, b = p[i] & 31;
    ASSERT_EQ(px[3 * i], (r << 3) | (r >> 2)) << i;
    ASSERT_EQ(px[3 * i + 1], (g << 2) | (g >> 4)) << i;
    ASSERT_EQ(px[3 * i + 2], (b << 3) | (b >> 2)) << i;
  }
}

TEST(WritePng, FailsWithoutLeavingAFileWhenItCannotWrite) {
  std::vector<uint16_t> p(240 * 320, 0);
  EXPECT_FALSE(automation::writePng("/nonexistent-folder/p.png", p.data()));
  std::string dir = makeTempDir();
  EXPECT_FALSE(automation::writePng(dir, p.data())) << "a folder is not a file";
}

}  // namespace
