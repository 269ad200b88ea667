// TGA pictures read from the executable's folder: the 8-bit indexed form with a 256-entry
// 24-bit palette and the uncompressed 16-bit 1-5-5-5 form, both stored bottom row first.
// Mended: every read is sized to what the caller's picture needs (the fixed read size of old
// fell short of a small indexed picture's palette and pixels), so no file can make a loader
// read or write past a buffer. A short file's missing bytes come out 0 (black, index 0).
//
// A picture that cannot be shown as it is stored costs one line on standard error, once per file
// in a run, in the sound library's words ("zyrn: picture: \Program Files\Zyrn\zyrn.tga cannot be
// opened"); what the game shows is the same with or without the line.
#include "gfx/tga.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "gfx/backbuffer.h"
#include "gfx/paths.h"

TgaHeader tgaHeader;

namespace {

constexpr size_t kHeaderBytes = 18;
constexpr size_t kPaletteEnd = 786;  // 18 + 256 x 3: where indexed pixels start
// Larger pictures are refused: their byte counts would not fit the loaders' arithmetic.
constexpr int64_t kMaxPixels = (INT_MAX - 1024) / 2;

bool validSize(int width, int height) {
  return width > 0 && height > 0 && static_cast<int64_t>(width) * height <= kMaxPixels;
}

// One line for the file `name` stands for, the first time it is found unusable in this run.
void reportPicture(const char* name, const char* why) {
  static std::set<std::string> told;
  const char* path = resourcePath(name);
  std::string file = path[0] ? path : (name ? name : "null");
  if (!told.insert(file).second) return;
  std::fprintf(stderr, "zyrn: picture: %s %s\n", file.c_str(), why);
}

// What the loaders can read: the indexed form with 256 24-bit palette entries right after the
// header, or the 16-bit form. Only the form is checked, not the stated size: the game reads
// pictures at sizes of its own (the intro's 256 x 256 texture from the 240 x 320 "grid.tga"), and
// a file too short for the size asked is told once its data are read.
const char* formProblem(bool indexedOnly) {
  const TgaHeader& h = tgaHeader;
  if (h.imageType == 1) {
    if (h.idLength != 0 || h.colourMapType != 1 || h.colourMapFirst != 0 ||
        h.colourMapLength != 256 || h.colourMapEntrySize != 24 || h.pixelDepth != 8)
      return "has a palette other than 256 24-bit colours";
    return nullptr;
  }
  if (indexedOnly) return "is not an indexed picture";
  if (h.imageType != 2 || h.pixelDepth != 16 || h.idLength != 0)
    return "is neither an indexed nor a 16-bit picture";
  return nullptr;
}

// Opens the file beside the executable and reads the header; null when it does not open.
// A file shorter than the header leaves the missing header bytes 0.
std::FILE* openAndReadHeader(const char* name, unsigned char* header, size_t* got,
                             bool indexedOnly = false) {
  std::FILE* f = openResource(name);
  if (!f) {
    reportPicture(name, "cannot be opened");
    return nullptr;
  }
  std::memset(header, 0, kHeaderBytes);
  *got = std::fread(header, 1, kHeaderBytes, f);
  parseTgaHeader(header);
  if (*got < kHeaderBytes)
    reportPicture(name, std::ferror(f) ? "cannot be read"
                        : *got == 0    ? "is empty"
                                       : "is too short for its header");
  else if (const char* why = formProblem(indexedOnly))
    reportPicture(name, why);
  return f;
}

// A picture whose file ended before its pixels did (they show black).
void reportShort(const char* name, size_t got, size_t need) {
  if (got < need && got >= kHeaderBytes) reportPicture(name, "is cut short");
}

// Reads the rest of the picture's data after the header into work (need bytes in all, header
// included) and closes the file. Returns how many bytes of the file are in work.
size_t readRest(std::FILE* f, unsigned char* work, const unsigned char* header, size_t headerGot,
                size_t need) {
  std::memcpy(work, header, kHeaderBytes);
  size_t got = headerGot;
  if (headerGot == kHeaderBytes) got += std::fread(work + kHeaderBytes, 1, need - kHeaderBytes, f);
  std::fclose(f);
  return got;
}

// How many of a row's `count` items of `itemBytes` bytes starting at `offset` were read.
int availableItems(size_t got, size_t offset, size_t itemBytes, int count) {
  if (got <= offset) return 0;
  const size_t items = (got - offset) / itemBytes;
  return items < static_cast<size_t>(count) ? static_cast<int>(items) : count;
}

void buildPalette(const unsigned char* work, size_t got, Rgb565* palette) {
  for (int i = 0; i < 256; ++i) {
    const size_t o = kHeaderBytes + 3 * static_cast<size_t>(i);
    if (o + 3 > got) {
      palette[i] = 0;
      continue;
    }
    const unsigned blue = work[o], green = work[o + 1], red = work[o + 2];
    palette[i] = static_cast<Rgb565>((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
  }
}

// Pictures at least this large are converted through a table of pixel pairs made from the
// picture's own palette; smaller ones (the cycles) through the palette itself. The table is made
// again whenever the palette just read differs from the one it was made from (the menu's backdrop
// reads the same palette every frame): it holds no picture, only every pair of palette entries.
constexpr size_t kPairTablePixels = 16384;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Entry (b << 8 | a) holds the pixels of the index bytes a then b as they lie in memory on a
// little-endian machine: palette[a] in its low half, palette[b] in its high half.
uint32_t pairTable[65536];

// A copy for processors with AVX2 beside the plain one where the compiler can make both (x86);
// elsewhere (the browser build's WebAssembly) the plain one alone, and under ThreadSanitizer,
// whose instrumented clone chooser would run before its runtime is set up, at load time.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define ZYRN_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZYRN_AVX2_CLONES
#endif
Rgb565 pairTablePalette[256];
bool pairTableMade = false;

ZYRN_AVX2_CLONES void fillPairTable(const Rgb565* palette) {
  uint32_t low[256];
  for (int a = 0; a < 256; ++a) low[a] = palette[a];
  for (int b = 0; b < 256; ++b) {
    const uint32_t high = static_cast<uint32_t>(palette[b]) << 16;
    uint32_t* row = pairTable + 256 * b;
    for (int a = 0; a < 256; ++a) row[a] = low[a] | high;
  }
}

void preparePairTable(const Rgb565* palette) {
  if (pairTableMade && std::memcmp(pairTablePalette, palette, sizeof pairTablePalette) == 0) return;
  fillPairTable(palette);
  std::memcpy(pairTablePalette, palette, sizeof pairTablePalette);
  pairTableMade = true;
}

// count pixels from count index bytes: eight at a time through the pair table when it is built,
// the rest (and everything without it) through the palette.
void convertIndexed(const unsigned char* in, Rgb565* out, int count, const Rgb565* palette,
                    bool pairs) {
  int c = 0;
  if (kLittleEndian && pairs) {
    for (; c + 8 <= count; c += 8) {
      uint64_t w;
      std::memcpy(&w, in + c, 8);
      const uint64_t p0 =
          pairTable[w & 0xFFFF] | static_cast<uint64_t>(pairTable[(w >> 16) & 0xFFFF]) << 32;
      const uint64_t p1 = pairTable[(w >> 32) & 0xFFFF] | static_cast<uint64_t>(pairTable[w >> 48])
                                                              << 32;
      std::memcpy(out + c, &p0, 8);
      std::memcpy(out + c + 4, &p1, 8);
    }
  }
  for (; c < count; ++c) out[c] = palette[in[c]];
}

// Red and blue keep their five bits, the five green bits fill the top of the six-bit field (its
// lowest bit stays 0) and bit 15 is dropped.
ZYRN_AVX2_CLONES void convert1555(const unsigned char* in, Rgb565* out, int count) {
  for (int c = 0; c < count; ++c) {
    uint16_t v;
    if constexpr (kLittleEndian)
      std::memcpy(&v, in + 2 * c, 2);
    else
      v = static_cast<uint16_t>(in[2 * c] | in[2 * c + 1] << 8);
    out[c] = static_cast<Rgb565>((v >> 5) << 6 | (v & 0x1F));
  }
}

}  // namespace

void parseTgaHeader(const unsigned char* b) {
  auto word = [b](int o) { return static_cast<int32_t>(b[o] + 256 * b[o + 1]); };
  tgaHeader.idLength = b[0];
  tgaHeader.colourMapType = b[1];
  tgaHeader.imageType = b[2];
  tgaHeader.colourMapFirst = word(3);
  tgaHeader.colourMapLength = word(5);
  tgaHeader.colourMapEntrySize = b[7];
  tgaHeader.xOrigin = word(8);
  tgaHeader.yOrigin = word(10);
  tgaHeader.width = word(12);
  tgaHeader.height = word(14);
  tgaHeader.pixelDepth = b[16];
}

// The caller's width and height decide how the data are read, whatever the header states (a
// file of another width comes out sheared). The read is sized to what that picture needs:
// 786 + width x height bytes for the indexed form, 18 + 2 x width x height for the 16-bit form,
// so nothing is read or written past any buffer whatever the file holds. A file shorter than
// that leaves the pixels whose bytes are missing black (0); a 16-bit pixel with only one of
// its two bytes counts as missing. A size of zero or less, a name whose joined path would not
// fit, a failed allocation and a file that does not open all return 0 with the destination
// untouched.
int loadTga(const char* name, int width, int height, Rgb565* destination) {
  if (!destination || !validSize(width, height)) return 0;
  unsigned char header[kHeaderBytes];
  size_t headerGot = 0;
  std::FILE* f = openAndReadHeader(name, header, &headerGot);
  if (!f) return 0;
  const bool indexed = tgaHeader.imageType == 1;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t need = indexed ? kPaletteEnd + pixels : kHeaderBytes + 2 * pixels;
  unsigned char* work = new (std::nothrow) unsigned char[need];
  if (!work) {
    std::fclose(f);
    return 0;
  }
  const size_t got = readRest(f, work, header, headerGot, need);
  reportShort(name, got, need);

  if (indexed) {
    Rgb565 palette[256];
    buildPalette(work, got, palette);
    const bool pairs = kLittleEndian && pixels >= kPairTablePixels;
    if (pairs) preparePairTable(palette);
    for (int r = 0; r < height; ++r) {
      const size_t offset = kPaletteEnd + static_cast<size_t>(height - 1 - r) * width;
      Rgb565* out = destination + static_cast<size_t>(r) * width;
      const int avail = availableItems(got, offset, 1, width);
      convertIndexed(work + offset, out, avail, palette, pairs);
      for (int c = avail; c < width; ++c) out[c] = 0;
    }
  } else {
    for (int r = 0; r < height; ++r) {
      const size_t offset = kHeaderBytes + 2 * static_cast<size_t>(height - 1 - r) * width;
      Rgb565* out = destination + static_cast<size_t>(r) * width;
      const int avail = availableItems(got, offset, 2, width);
      convert1555(work + offset, out, avail);
      for (int c = avail; c < width; ++c) out[c] = 0;
    }
  }
  delete[] work;
  return 1;
}

// Keeps the 8-bit indices (rows flipped as in loadTga) and, when asked, the palette in
// Rgb565. 0 unless the file opens and states exactly this width and height, image type 1
// and a 24-bit palette. Missing bytes of a short file read as index 0 and black entries.
int loadTgaIndexed(const char* name, int width, int height, uint8_t* indices, Rgb565* palette) {
  if (!indices || !validSize(width, height)) return 0;
  unsigned char header[kHeaderBytes];
  size_t headerGot = 0;
  std::FILE* f = openAndReadHeader(name, header, &headerGot, true);
  if (!f) return 0;
  if (tgaHeader.width != width || tgaHeader.height != height || tgaHeader.imageType != 1 ||
      tgaHeader.colourMapEntrySize != 24) {
    if (headerGot == kHeaderBytes && !formProblem(true))
      reportPicture(name, "is not of the size asked");
    std::fclose(f);
    return 0;
  }
  const size_t need = kPaletteEnd + static_cast<size_t>(width) * static_cast<size_t>(height);
  unsigned char* work = new (std::nothrow) unsigned char[need];
  if (!work) {
    std::fclose(f);
    return 0;
  }
  const size_t got = readRest(f, work, header, headerGot, need);
  reportShort(name, got, need);
  if (palette) buildPalette(work, got, palette);
  for (int r = 0; r < height; ++r) {
    const size_t offset = kPaletteEnd + static_cast<size_t>(height - 1 - r) * width;
    uint8_t* out = indices + static_cast<size_t>(r) * width;
    const int avail = availableItems(got, offset, 1, width);
    std::memcpy(out, work + offset, static_cast<size_t>(avail));
    std::memset(out + avail, 0, static_cast<size_t>(width - avail));
  }
  delete[] work;
  return 1;
}
