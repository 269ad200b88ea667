// The checksum's byte-at-a-time CRC: zlib's own. The browser build, which has no zlib, links
// host/web/table_crc.cpp in its place.
#include <zlib.h>

#include "host/common/checksum.h"

namespace automation {

uint32_t plainCrc32(uint32_t crc, const unsigned char* p, size_t n) {
  // zlib takes a uInt length: long buffers go in pieces.
  while (n > 0) {
    const size_t piece = n > (1u << 30) ? (1u << 30) : n;
    crc = static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(piece)));
    p += piece;
    n -= piece;
  }
  return crc;
}

}  // namespace automation
