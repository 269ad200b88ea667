// TGA loading, resource paths, file sizes and sounds held in memory, over a storage folder of
// our own.
#include "gfx/tga.h"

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
#include "gfx_support.h"
#include "platform/crt.h"
#include "support/device_fixture.h"

namespace {

// What the two fixture pictures hold, top row first (see tests/fixtures/gfx/README.md).
const std::vector<Rgb565> kIndexedPixels = {
    0x0000, 0xFFFF, 0x0000, 0x0820,  // stored row 2: 0 1 0 2
    0x07E0, 0x0000, 0x8410, 0xF800,  // stored row 1: 5 6 200 255
    0xFFFF, 0x0820, 0x001F, 0xF800,  // stored row 0: 1 2 3 4
};
const std::vector<Rgb565> k16BitPixels = {
    0x8410, 0x2454, 0x0001, 0xFFC0,  // 4210 1234 8001 7FE0
    0xF800, 0x001F, 0xFFDF, 0x0841,  // 7C00 001F FFFF 0421
    0xFFDF, 0x0000, 0x0000, 0x07C0,  // 7FFF 8000 0000 03E0
};

class TgaTest : public EmptyStorageTest {
 protected:
  void put(const std::string& name, const std::vector<unsigned char>& bytes) {
    writeFile(folder_ + "/" + name, bytes);
  }
  void putFixture(const std::string& name) { put(name, readFile(fixturesDir() + "/gfx/" + name)); }
  // Loads into a guarded canvas of exactly width x height pixels prefilled with `fill`.
  std::vector<Rgb565> load(const std::string& name, int width, int height, int* result,
                           Rgb565 fill = 0x7777) {
    Canvas c(fill, width, height);
    *result = loadTga(name.c_str(), width, height, c.data());
    EXPECT_TRUE(c.guardsIntact()) << name;
    return c.pixels();
  }
};

TEST_F(TgaTest, FixtureFilesOfBothForms) {
  putFixture("indexed_4x3.tga");
  putFixture("rgb16_4x3.tga");
  int r = 0;
  EXPECT_EQ(load("indexed_4x3.tga", 4, 3, &r), kIndexedPixels);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(tgaHeader.imageType, 1);
  EXPECT_EQ(load("rgb16_4x3.tga", 4, 3, &r), k16BitPixels);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(tgaHeader.imageType, 2);
}

TEST_F(TgaTest, EveryTypeButOneIsRead16Bit) {
  std::vector<unsigned char> f = readFile(fixturesDir() + "/gfx/rgb16_4x3.tga");
  for (int type : {0, 3, 9, 10, 255}) {
    f[2] = static_cast<unsigned char>(type);
    put("t.tga", f);
    int r = 0;
    EXPECT_EQ(load("t.tga", 4, 3, &r), k16BitPixels) << type;
    EXPECT_EQ(r, 1);
  }
}

TEST_F(TgaTest, ConversionWorkedValues) {
  struct Case {
    uint16_t stored;
    Rgb565 loaded;
  };
  const Case cases[] = {{0x7FFF, 0xFFDF}, {0x8000, 0x0000}, {0x0000, 0x0000}, {0x03E0, 0x07C0},
                        {0x7C00, 0xF800}, {0x001F, 0x001F}, {0x0020, 0x0040}, {0xFFFF, 0xFFDF}};
  std::vector<uint16_t> row;
  for (const Case& c : cases) row.push_back(c.stored);
  put("w.tga", tga16(8, 1, row));
  int r = 0;
  std::vector<Rgb565> got = load("w.tga", 8, 1, &r);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].loaded) << std::hex << cases[i].stored;
    EXPECT_EQ(got[i] & 0x0020, 0) << "the lowest green bit is always clear";
  }
  // The palette: (b 255, g 255, r 255) is 0xFFFF, (b 0, g 4, r 8) red 1 green 1 blue 0.
  put("p.tga", tgaIndexed(2, 1, {0, 1}, {0xFFFFFF, 0x080400}));
  EXPECT_EQ(load("p.tga", 2, 1, &r), (std::vector<Rgb565>{0xFFFF, 0x0820}));
}

TEST_F(TgaTest, FirstStoredRowIsTheBottomRowWhateverTheDescriptor) {
  std::vector<unsigned char> f = readFile(fixturesDir() + "/gfx/rgb16_4x3.tga");
  f[17] = 0x20;  // "top-left origin": ignored, rows are always stored bottom first
  put("top.tga", f);
  int r = 0;
  EXPECT_EQ(load("top.tga", 4, 3, &r), k16BitPixels);
}

TEST_F(TgaTest, TheCallersSizeDecidesAndAPictureOfAnotherWidthShears) {
  putFixture("indexed_4x3.tga");
  // Read as 3 x 4, the 12 stored indices 1 2 3 4 5 6 200 255 0 1 0 2 are cut into rows of 3,
  // the last row read becoming the top one.
  int r = 0;
  std::vector<Rgb565> sheared = load("indexed_4x3.tga", 3, 4, &r);
  EXPECT_EQ(r, 1);
  const std::vector<Rgb565> expected = {
      0xFFFF, 0x0000, 0x0820,  // 1 0 2
      0x8410, 0xF800, 0x0000,  // 200 255 0
      0xF800, 0x07E0, 0x0000,  // 4 5 6
      0xFFFF, 0x0820, 0x001F,  // 1 2 3
  };
  EXPECT_EQ(sheared, expected);
  EXPECT_EQ(tgaHeader.width, 4);  // the file's own size is only kept
  EXPECT_EQ(tgaHeader.height, 3);
}

TEST_F(TgaTest, LargerThanTheFileReadsNothingPastIt) {
  // The file holds 4 x 3; asked for 6 x 5, the rows beyond its data are black.
  putFixture("rgb16_4x3.tga");
  int r = 0;
  std::vector<Rgb565> a = load("rgb16_4x3.tga", 6, 5, &r, 0x1111);
  std::vector<Rgb565> b = load("rgb16_4x3.tga", 6, 5, &r, 0x2222);
  EXPECT_EQ(a, b);
  // 12 stored values fill the bottom stored row (6 wide) and the next: output rows 4 and 3.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(a[i], 0) << i;
  EXPECT_EQ(a[4 * 6], 0xFFDF);
}

// A file cut at `keep` bytes: the pixels whose bytes are in the file are as in the full picture,
// every other pixel is black, the same whatever the destination held before.
struct ShortCase {
  const char* fixture;
  size_t keep;
  int pixelsKept;
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.fixture << " cut at " << c.keep; }
class ShortFiles : public TgaTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortFiles, MissingPartIsBlack) {
  const ShortCase s = GetParam();
  std::vector<unsigned char> f = readFile(fixturesDir() + "/gfx/" + s.fixture);
  ASSERT_LE(s.keep, f.size());
  f.resize(s.keep);
  put("short.tga", f);
  int r1 = 0, r2 = 0;
  std::vector<Rgb565> a = load("short.tga", 4, 3, &r1, 0x1111);
  std::vector<Rgb565> b = load("short.tga", 4, 3, &r2, 0xEEEE);
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(a, b);
  const bool indexed = std::string(s.fixture).find("indexed") == 0;
  const std::vector<Rgb565>& full = indexed ? kIndexedPixels : k16BitPixels;
  // The stored order is bottom row first, left to right.
  for (int stored = 0; stored < 12; ++stored) {
    const int out = (2 - stored / 4) * 4 + stored % 4;
    EXPECT_EQ(a[out], stored < s.pixelsKept ? full[out] : 0) << "stored pixel " << stored;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tga, ShortFiles,
    ::testing::Values(ShortCase{"indexed_4x3.tga", 0, 0}, ShortCase{"indexed_4x3.tga", 5, 0},
                      ShortCase{"indexed_4x3.tga", 18, 0}, ShortCase{"indexed_4x3.tga", 400, 0},
                      ShortCase{"indexed_4x3.tga", 786, 0}, ShortCase{"indexed_4x3.tga", 791, 5},
                      ShortCase{"indexed_4x3.tga", 797, 11}, ShortCase{"rgb16_4x3.tga", 0, 0},
                      ShortCase{"rgb16_4x3.tga", 17, 0}, ShortCase{"rgb16_4x3.tga", 19, 0},
                      ShortCase{"rgb16_4x3.tga", 28, 5}, ShortCase{"rgb16_4x3.tga", 29, 5},
                      ShortCase{"rgb16_4x3.tga", 41, 11}));

TEST_F(TgaTest, SmallIndexedPicturesReadTheirWholeData) {
  // A 3 x 2 indexed picture needs 792 bytes, more than 2 x (6 + 10) = 32: it must still load.
  put("small.tga", tgaIndexed(3, 2, {3, 4, 5, 1, 2, 200},
                              {0, 0xFFFFFF, 0x080400, 0x0000FF, 0xFF0000, 0x00FF00}));
  int r = 0;
  std::vector<Rgb565> got = load("small.tga", 3, 2, &r);
  EXPECT_EQ(got, (std::vector<Rgb565>{0xFFFF, 0x0820, 0x0000, 0x001F, 0xF800, 0x07E0}));
}

TEST_F(TgaTest, FilesThatDoNotOpenLeaveTheDestinationAlone) {
  putFixture("rgb16_4x3.tga");
  struct Case {
    const char* why;
    std::string name;
    int width, height;
  };
  const std::string tooLong(80, 'n');  // "\Program Files\Zyrn\" is 20 bytes: 80 + 20 + NUL > 100
  writeFile(folder_ + "/" + tooLong, readFile(fixturesDir() + "/gfx/rgb16_4x3.tga"));
  const Case cases[] = {{"missing", "nothere.tga", 4, 3},
                        {"a folder above the storage", "../rgb16_4x3.tga", 4, 3},
                        {"joined path does not fit", tooLong, 4, 3},
                        {"no width", "rgb16_4x3.tga", 0, 3},
                        {"negative height", "rgb16_4x3.tga", 4, -3}};
  for (const Case& c : cases) {
    Canvas dest(0x3333, 4, 3);
    EXPECT_EQ(loadTga(c.name.c_str(), c.width, c.height, dest.data()), 0) << c.why;
    EXPECT_EQ(dest.countNot(0x3333), 0) << c.why;
    EXPECT_TRUE(dest.guardsIntact());
  }
  EXPECT_EQ(loadTga(nullptr, 4, 3, Canvas().data()), 0);
  // One byte shorter fits exactly (79 + 20 + NUL = 100) and loads.
  const std::string longest(79, 'n');
  writeFile(folder_ + "/" + longest, readFile(fixturesDir() + "/gfx/rgb16_4x3.tga"));
  int r = 0;
  EXPECT_EQ(load(longest, 4, 3, &r), k16BitPixels);
  EXPECT_EQ(r, 1);
}

TEST_F(TgaTest, AllocationFailureLeavesTheDestinationAlone) {
  putFixture("indexed_4x3.tga");
  Canvas dest(0x3333, 4, 3);
  {
    FailNothrow fail(0);
    EXPECT_EQ(loadTga("indexed_4x3.tga", 4, 3, dest.data()), 0);
  }
  EXPECT_EQ(dest.countNot(0x3333), 0);
}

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

TEST_F(TgaTest, HeaderFieldsAreLittleEndianBytes) {
  const unsigned char h[18] = {0,    1,    1,    0x34, 0x12, 0x00, 0x01, 24, 0xFE,
                               0xFF, 0x02, 0x01, 0xF0, 0x00, 0x40, 0x01, 8,  0x20};
  parseTgaHeader(h);
  EXPECT_EQ(tgaHeader.idLength, 0);
  EXPECT_EQ(tgaHeader.colourMapType, 1);
  EXPECT_EQ(tgaHeader.imageType, 1);
  EXPECT_EQ(tgaHeader.colourMapFirst, 0x1234);
  EXPECT_EQ(tgaHeader.colourMapLength, 256);
  EXPECT_EQ(tgaHeader.colourMapEntrySize, 24);
  EXPECT_EQ(tgaHeader.xOrigin, 0xFFFE);
  EXPECT_EQ(tgaHeader.yOrigin, 0x0102);
  EXPECT_EQ(tgaHeader.width, 240);
  EXPECT_EQ(tgaHeader.height, 320);
  EXPECT_EQ(tgaHeader.pixelDepth, 8);
}

TEST_F(TgaTest, IndexedUtilityKeepsIndicesAndPalette) {
  putFixture("indexed_4x3.tga");
  putFixture("rgb16_4x3.tga");
  std::vector<uint8_t> idx(12, 0xAB);
  std::vector<Rgb565> pal(256, 0x4444);
  EXPECT_EQ(loadTgaIndexed("indexed_4x3.tga", 4, 3, idx.data(), pal.data()), 1);
  EXPECT_EQ(idx, (std::vector<uint8_t>{0, 1, 0, 2, 5, 6, 200, 255, 1, 2, 3, 4}));
  EXPECT_EQ(pal[1], 0xFFFF);
  EXPECT_EQ(pal[2], 0x0820);
  EXPECT_EQ(pal[200], 0x8410);
  EXPECT_EQ(pal[7], 0);
  // Without a palette destination only the indices are written.
  std::vector<uint8_t> idx2(12, 0);
  EXPECT_EQ(loadTgaIndexed("indexed_4x3.tga", 4, 3, idx2.data(), nullptr), 1);
  EXPECT_EQ(idx2, idx);
  // Refused: another size, the 16-bit form, a palette that is not 24-bit, a missing file.
  std::vector<unsigned char> f16 = readFile(fixturesDir() + "/gfx/indexed_4x3.tga");
  f16[7] = 16;
  put("pal16.tga", f16);
  const struct {
    const char* name;
    int w, h;
  } refused[] = {{"indexed_4x3.tga", 3, 4},
                 {"indexed_4x3.tga", 4, 2},
                 {"rgb16_4x3.tga", 4, 3},
                 {"pal16.tga", 4, 3},
                 {"nothere.tga", 4, 3}};
  for (auto& c : refused) {
    std::vector<uint8_t> untouched(12, 0xAB);
    EXPECT_EQ(loadTgaIndexed(c.name, c.w, c.h, untouched.data(), nullptr), 0) << c.name;
    EXPECT_EQ(untouched, std::vector<uint8_t>(12, 0xAB)) << c.name;
  }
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

// ---- pictures written by an independent tool -----------------------------------------------

bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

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
  std::string cmd = haveTool("tgatoppm")
                        ? "tgatoppm '" + tga + "' > '" + ppm + "' 2>/dev/null"
                        : "convert '" + tga + "' -auto-orient ppm:'" + ppm + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  return parsePpm(readFile(ppm), out);
}

TEST_F(TgaTest, IndexedPictureWrittenByImageMagick) {
  if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  // 16 x 16 pixels of 256 different colours, so the tool writes a 256-entry palette, the only
  // palette size the loader reads.
  const int w = 16, h = 16;
  std::vector<unsigned char> rgb;
  for (int i = 0; i < w * h; ++i) {
    rgb.push_back(static_cast<unsigned char>((i * 37) % 256));
    rgb.push_back(static_cast<unsigned char>((i * 91 + 13) % 256));
    rgb.push_back(static_cast<unsigned char>(255 - i));
  }
  writeFile(root_ + "/in.ppm", ppmBytes(w, h, rgb));
  const std::string tga = folder_ + "/im_indexed.tga";
  ASSERT_EQ(std::system(("convert '" + root_ + "/in.ppm' -type Palette '" + tga + "'").c_str()), 0);
  const std::vector<unsigned char> written = readFile(tga);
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
  if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const int w = 13, h = 7;  // an odd width: rows are not padded
  std::vector<unsigned char> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      rgb.push_back(static_cast<unsigned char>(x * 19));
      rgb.push_back(static_cast<unsigned char>(y * 36 + x));
      rgb.push_back(static_cast<unsigned char>(255 - x * y * 2));
    }
  writeFile(root_ + "/in16.ppm", ppmBytes(w, h, rgb));
  const std::string tga = folder_ + "/im_16.tga";
  ASSERT_EQ(std::system(("convert '" + root_ + "/in16.ppm' -depth 5 '" + tga + "'").c_str()), 0);
  const std::vector<unsigned char> written = readFile(tga);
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
