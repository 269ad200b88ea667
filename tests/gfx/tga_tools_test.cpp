// Pictures written by an independent tool (ImageMagick's convert), read by the TGA loader: the
// indexed and the 16-bit forms, each pixel as the tool's own reading of the file says.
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

struct Ppm {
  int width = 0, height = 0, maxval = 0;
  std::vector<unsigned char> rgb;
};

std::vector<unsigned char> ppmBytes(int width, int height, const std::vector<unsigned char>& rgb) {
  std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<unsigned char> out(head.begin(), head.end());
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

bool parsePpm(const std::vector<unsigned char>& bytes, Ppm* out) {
  // "P6" width height maxval (at most 255: one byte a sample), whitespace separated, then one
  // whitespace byte and the samples.
  size_t i = 0;
  auto token = [&]() {
    std::string t;
    while (i < bytes.size()) {
      if (bytes[i] == '#') {
        while (i < bytes.size() && bytes[i] != '\n') ++i;
      } else if (std::isspace(bytes[i])) {
        if (!t.empty()) break;
        ++i;
      } else {
        t += static_cast<char>(bytes[i++]);
      }
    }
    return t;
  };
  if (token() != "P6") return false;
  out->width = std::atoi(token().c_str());
  out->height = std::atoi(token().c_str());
  out->maxval = std::atoi(token().c_str());
  if (out->maxval < 1 || out->maxval > 255) return false;
  ++i;
  const size_t n = static_cast<size_t>(out->width) * out->height * 3;
  if (bytes.size() < i + n) return false;
  out->rgb.assign(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n));
  return true;
}

// The tool's own reading of a TGA it wrote: netpbm's tgatoppm, else ImageMagick (which needs
// -auto-orient for bottom-up files).
bool readBack(const std::string& tga, const std::string& ppm, Ppm* out) {
  std::string cmd = onPath("tgatoppm")
                        ? "tgatoppm '" + tga + "' > '" + ppm + "' 2>/dev/null"
                        : "convert '" + tga + "' -auto-orient ppm:'" + ppm + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  return parsePpm(readFile(ppm), out);
}

// `rgb` (w x h) handed to ImageMagick's convert as the PPM `ppm`, written with `options` to the
// TGA `tga`: that file's bytes (none when convert failed, a failure of the test).
std::vector<unsigned char> convertedTga(const std::string& ppm, int w, int h,
                                        const std::vector<unsigned char>& rgb,
                                        const std::string& options, const std::string& tga) {
  writeFile(ppm, ppmBytes(w, h, rgb));
  const std::string command = "convert '" + ppm + "' " + options + " '" + tga + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readFile(tga);
}

TEST_F(TgaTest, IndexedPictureWrittenByImageMagick) {
  if (!onPath("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  // 16 x 16 pixels of 256 different colours, so the tool writes a 256-entry palette, the only
  // palette size the loader reads.
  const int w = 16, h = 16;
  std::vector<unsigned char> rgb;
  for (int i = 0; i < w * h; ++i) {
    rgb.push_back(static_cast<unsigned char>((i * 37) % 256));
    rgb.push_back(static_cast<unsigned char>((i * 91 + 13) % 256));
    rgb.push_back(static_cast<unsigned char>(255 - i));
  }
  const std::string tga = folder_ + "/im_indexed.tga";
  const std::vector<unsigned char> written =
      convertedTga(root_ + "/in.ppm", w, h, rgb, "-type Palette", tga);
  ASSERT_GE(written.size(), 18u);
  ASSERT_EQ(written[0], 0) << "the tool wrote an image ID";
  ASSERT_EQ(written[2], 1) << "not the indexed form";
  ASSERT_EQ(written[5] | written[6] << 8, 256) << "palette of another size";
  ASSERT_EQ(written[7], 24);
  Ppm back;
  ASSERT_TRUE(readBack(tga, root_ + "/back.ppm", &back));
  ASSERT_EQ(back.width, w);
  ASSERT_EQ(back.height, h);
  ASSERT_EQ(back.maxval, 255);
  int r = 0;
  std::vector<Rgb565> got = load("im_indexed.tga", w, h, &r);
  ASSERT_EQ(r, 1);
  for (int i = 0; i < w * h; ++i) {
    const unsigned red = back.rgb[3 * i], green = back.rgb[3 * i + 1], blue = back.rgb[3 * i + 2];
    const Rgb565 expected = static_cast<Rgb565>((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
    ASSERT_EQ(got[i], expected) << "pixel " << i % w << "," << i / w;
  }
}

TEST_F(TgaTest, SixteenBitPictureWrittenByImageMagick) {
  if (!onPath("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const int w = 13, h = 7;  // an odd width: rows are not padded
  std::vector<unsigned char> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      rgb.push_back(static_cast<unsigned char>(x * 19));
      rgb.push_back(static_cast<unsigned char>(y * 36 + x));
      rgb.push_back(static_cast<unsigned char>(255 - x * y * 2));
    }
  const std::string tga = folder_ + "/im_16.tga";
  const std::vector<unsigned char> written =
      convertedTga(root_ + "/in16.ppm", w, h, rgb, "-depth 5", tga);
  ASSERT_GE(written.size(), 18u);
  ASSERT_EQ(written[0], 0) << "the tool wrote an image ID";
  ASSERT_EQ(written[2], 2) << "not the uncompressed true-colour form";
  ASSERT_EQ(written[16], 16) << "not 16 bits a pixel";
  Ppm back;
  ASSERT_TRUE(readBack(tga, root_ + "/back16.ppm", &back));
  ASSERT_EQ(back.width, w);
  ASSERT_EQ(back.height, h);
  int r = 0;
  std::vector<Rgb565> got = load("im_16.tga", w, h, &r);
  ASSERT_EQ(r, 1);
  for (int i = 0; i < w * h; ++i) {
    // The tool reads each channel's five bits back on its own scale (maxval 31 for tgatoppm,
    // 255 for ImageMagick): scaled back to five bits they are ours.
    auto five = [&](int j) { return (back.rgb[j] * 31u + back.maxval / 2) / back.maxval; };
    const unsigned red = five(3 * i), green = five(3 * i + 1), blue = five(3 * i + 2);
    const Rgb565 expected = static_cast<Rgb565>(red << 11 | green << 6 | blue);
    ASSERT_EQ(got[i], expected) << "pixel " << i % w << "," << i / w;
  }
}

}  // namespace
