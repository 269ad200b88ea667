// libFuzzer target of the TGA loaders. The input is a stated size followed by the file:
//   bytes 0-1  width, little-endian, taken modulo 257 (0 to 256)
//   bytes 2-3  height, little-endian, taken modulo 321 (0 to 320)
//   the rest   the file's bytes, whatever they are
// loadTga runs at the stated size into a destination of exactly that many pixels, twice, over
// destinations filled differently: both results must be equal (every pixel is written, the
// same way). loadTgaIndexed runs at the stated size too, and at the size the file's header
// states when that is at most 256 x 320. The sanitizers catch any read or write past a buffer and
// any leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_file.h"
#include "gfx/tga.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  if (n < 4) return 0;
  const int width = (bytes[0] | bytes[1] << 8) % 257;
  const int height = (bytes[2] | bytes[3] << 8) % 321;
  fuzzfile::data = bytes + 4;
  fuzzfile::size = n - 4;
  fuzzfile::missing = false;
  const size_t pixels = static_cast<size_t>(width) * height;

  // Exactly sized heap blocks, so the address checker sees a write one past the end.
  const size_t bytesA = pixels ? pixels * sizeof(Rgb565) : 1;
  Rgb565* a = static_cast<Rgb565*>(std::malloc(bytesA));
  Rgb565* b = static_cast<Rgb565*>(std::malloc(bytesA));
  for (size_t i = 0; i < pixels; ++i) {
    a[i] = 0xAAAA;
    b[i] = 0x5555;
  }
  const int ra = loadTga("fuzz.tga", width, height, a);
  const int rb = loadTga("fuzz.tga", width, height, b);
  check(ra == rb);
  if (ra) {
    check(std::memcmp(a, b, pixels * sizeof(Rgb565)) == 0);
  } else {
    for (size_t i = 0; i < pixels; ++i) check(a[i] == 0xAAAA && b[i] == 0x5555);
  }
  std::free(a);
  std::free(b);

  {
    uint8_t* indices = static_cast<uint8_t*>(std::malloc(pixels ? pixels : 1));
    Rgb565* palette = static_cast<Rgb565*>(std::malloc(256 * sizeof(Rgb565)));
    loadTgaIndexed("fuzz.tga", width, height, indices, palette);
    std::free(indices);
    std::free(palette);
  }

  if (fuzzfile::size >= 16) {
    const int hw = fuzzfile::data[12] | fuzzfile::data[13] << 8;
    const int hh = fuzzfile::data[14] | fuzzfile::data[15] << 8;
    if (hw <= 256 && hh <= 320) {
      const size_t count = static_cast<size_t>(hw) * hh;
      uint8_t* indices = static_cast<uint8_t*>(std::malloc(count ? count : 1));
      std::vector<Rgb565> palette(256);
      loadTgaIndexed("fuzz.tga", hw, hh, indices, palette.data());
      std::free(indices);
    }
  }

  // A file that does not open leaves the destination alone.
  fuzzfile::missing = true;
  Rgb565 one = 0x1234;
  check(loadTga("fuzz.tga", 1, 1, &one) == 0 && one == 0x1234);
  return 0;
}
