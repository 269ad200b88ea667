// The browser build's PNG writer and CRC-32 (host/web/stored_png.h) against zlib and libpng: the
// trace's checksums must be zlib's, and the dumps must decode to the very pixels.
#include "host/web/stored_png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/png_read.h"

namespace {

TEST(StoredPngTest, Crc32IsZlibs) {
  std::vector<unsigned char> data(100000);
  uint32_t x = 12345;
  for (auto& b : data) b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{255}, size_t{65536}, data.size()}) {
    uLong expected = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(size));
    EXPECT_EQ(storedpng::crc32(0, data.data(), size), expected) << size << " bytes";
  }
  // Continued over two pieces, as zlib's is.
  uint32_t first = storedpng::crc32(0, data.data(), 777);
  EXPECT_EQ(storedpng::crc32(first, data.data() + 777, 1000),
            crc32(crc32(0L, Z_NULL, 0), data.data(), 1777));
}

// One pixel; a row; the device's screen, whose data spans several stored blocks of 65535 bytes.
TEST(StoredPngTest, LibpngReadsBackEveryPixel) {
  for (auto [w, h] :
       {std::pair{1, 1}, std::pair{300, 1}, std::pair{240, 320}, std::pair{7, 9363}}) {
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7 + i / 3);
    unsigned rw = 0, rh = 0;
    std::vector<unsigned char> back =
        decodePngRgb(storedpng::encodeRgb(rgb.data(), w, h), &rw, &rh);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_TRUE(back == rgb) << w << "x" << h;
  }
}

}  // namespace
