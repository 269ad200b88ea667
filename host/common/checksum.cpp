// The trace's checksum. The folding CRC is the carry-less multiply method of Gopal et al.,
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Intel, 2009), for
// zlib's bit-reflected polynomial 0xEDB88320: four 128-bit lanes folded 64 bytes at a time, then
// into one lane, then a Barrett reduction to 32 bits. Buffers shorter than 64 bytes and the last
// bytes past a multiple of 16 go through plainCrc32 (zlib's own crc32; in the browser build, where
// there is no zlib, host/web's table).
#include "host/common/checksum.h"

#include <bit>
#include <vector>

#include "host/common/picture.h"
#include "platform/device.h"
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZYRN_FOLDING_CRC 1
#endif

namespace automation {

namespace {

#ifdef ZYRN_FOLDING_CRC
#define ZYRN_CLMUL __attribute__((target("pclmul,sse4.1")))

ZYRN_CLMUL inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// x carried 128 bits further by the constants k, with the next 16 bytes added.
ZYRN_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// The CRC register (not inverted) of len bytes, len >= 64 and a multiple of 16.
ZYRN_CLMUL uint32_t foldCrc(uint32_t crc, const unsigned char* buf, size_t len) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = load(buf), x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  len -= 64;
  while (len >= 64) {
    x1 = fold(x1, k, load(buf));
    x2 = fold(x2, k, load(buf + 16));
    x3 = fold(x3, k, load(buf + 32));
    x4 = fold(x4, k, load(buf + 48));
    buf += 64;
    len -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  while (len >= 16) {
    x1 = fold(x1, k, load(buf));
    buf += 16;
    len -= 16;
  }
  // 128 bits to 64, then the Barrett reduction.
  __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  t = _mm_and_si128(x1, mask32);
  t = _mm_clmulepi64_si128(t, k, 0x10);
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool processorFolds() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

CrcPath chosenPath = CrcPath::Best;

}  // namespace

bool foldingCrcAvailable() {
#ifdef ZYRN_FOLDING_CRC
  return processorFolds();
#else
  return false;
#endif
}

void setCrcPath(CrcPath path) { chosenPath = path; }

uint32_t crc32(uint32_t crc, const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
#ifdef ZYRN_FOLDING_CRC
  if (chosenPath == CrcPath::Best && size >= 64 && processorFolds()) {
    const size_t folded = size & ~static_cast<size_t>(15);
    crc = ~foldCrc(~crc, p, folded);
    p += folded;
    size -= folded;
  }
#endif
  return plainCrc32(crc, p, size);
}

uint32_t screenChecksum() {
  // Portrait16's display memory is the picture itself, row after row, each value in the
  // device's byte order (little-endian): on a little-endian host its bytes are summed where they
  // lie. Every other display is decoded into a buffer kept for the next frame.
  if constexpr (std::endian::native == std::endian::little) {
    if (device::config().profile == device::Profile::Portrait16) {
      size_t bytes = 0;
      const unsigned char* m = device::displayMemory(&bytes);
      if (bytes == picture::kPixels * 2) return crc32(0, m, bytes);
    }
  }
  static std::vector<uint16_t> shown(picture::kPixels);
  device::decodeScreen(shown.data());
  if constexpr (std::endian::native == std::endian::little)
    return crc32(0, shown.data(), shown.size() * 2);
  std::vector<unsigned char> le(shown.size() * 2);
  picture::toLittleEndian(shown.data(), shown.size(), le.data());
  return crc32(0, le.data(), le.size());
}

}  // namespace automation
