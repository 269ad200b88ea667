// The checksum's byte-at-a-time CRC in the browser build, where zlib is not linked: the table CRC
// of stored_png.h, the same values as zlib's crc32 (tests/web/stored_png_test.cpp).
#include "host/common/checksum.h"
#include "host/web/stored_png.h"

namespace automation {

uint32_t plainCrc32(uint32_t crc, const unsigned char* p, size_t n) {
  return storedpng::crc32(crc, p, n);
}

}  // namespace automation
