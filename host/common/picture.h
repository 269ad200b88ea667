// The device's picture as the hosts handle it: 240x320 RGB565 values, row after row. Its size,
// its widening to 8 bits a channel and its little-endian bytes, written once for every host (the
// PNG dumps, the trace's checksum, the desktop's window and screenshots, the browser's canvas).
#pragma once
#include <cstddef>
#include <cstdint>

namespace picture {

constexpr int kWidth = 240, kHeight = 320, kPixels = kWidth * kHeight;

struct Rgb {
  uint8_t r, g, b;
};

// RGB565 widened to 8 bits a channel by bit replication (31 -> 255, 0 -> 0, each step even), as
// the PNG dumps store it and every host shows it.
constexpr Rgb widen(uint16_t c) {
  unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
          static_cast<uint8_t>(b << 3 | b >> 2)};
}

// `n` values as little-endian bytes (2n of them), the device's byte order, whatever the host's.
inline void toLittleEndian(const uint16_t* values, size_t n, unsigned char* out) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<unsigned char>(values[i] & 0xFF);
    out[2 * i + 1] = static_cast<unsigned char>(values[i] >> 8);
  }
}

}  // namespace picture
