// PNG files and CRC-32 without zlib, for the browser build: the image data goes into stored
// (uncompressed) deflate blocks, which every PNG reader accepts. Header-only, so the native tests
// check it against zlib and libpng.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace storedpng {

// zlib's crc32(crc, data, size): the CRC-32 of ISO 3309 (reflected polynomial 0xEDB88320).
inline uint32_t crc32(uint32_t crc, const unsigned char* data, size_t size) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The zlib stream's Adler-32 of data.
inline uint32_t adler32(const unsigned char* data, size_t size) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

namespace detail {
inline void put32(std::vector<unsigned char>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<unsigned char>(v >> s));
}
inline void chunk(std::vector<unsigned char>* out, const char type[4],
                  const std::vector<unsigned char>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  put32(out, crc32(0, out->data() + start, out->size() - start));
}
}  // namespace detail

// An 8-bit RGB PNG of width x height pixels (rgb: 3 bytes a pixel, rows top to bottom).
inline std::vector<unsigned char> encodeRgb(const unsigned char* rgb, int width, int height) {
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  detail::put32(&ihdr, static_cast<uint32_t>(width));
  detail::put32(&ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  detail::chunk(&out, "IHDR", ihdr);
  // The filtered rows: a 0 (no filter) before each row.
  std::vector<unsigned char> raw;
  const size_t row = static_cast<size_t>(width) * 3;
  raw.reserve((row + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb + y * row, rgb + (y + 1) * row);
  }
  // A zlib stream of stored blocks of at most 65535 bytes each.
  std::vector<unsigned char> z = {0x78, 0x01};
  size_t at = 0;
  do {
    size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
    bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<unsigned char>(n & 0xFF));
    z.push_back(static_cast<unsigned char>(n >> 8));
    z.push_back(static_cast<unsigned char>(~n & 0xFF));
    z.push_back(static_cast<unsigned char>((~n >> 8) & 0xFF));
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  detail::put32(&z, adler32(raw.data(), raw.size()));
  detail::chunk(&out, "IDAT", z);
  detail::chunk(&out, "IEND", {});
  return out;
}

}  // namespace storedpng
