// Frame pictures as PNG and as the trace's checksum.
#pragma once
#include <cstdint>
#include <string>

#include "host/common/picture.h"

namespace automation {
// Writes a 240x320 RGB565 picture as an 8-bit RGB PNG, channels expanded by bit replication.
// A file is replaced whole or left as it was (never removed); a pipe or device is written into.
bool writePng(const std::string& path, const uint16_t* picture, int width = picture::kWidth,
              int height = picture::kHeight);
// zlib's CRC-32 of the picture as little-endian RGB565 values.
uint32_t pictureCrc(const uint16_t* picture, int pixels = picture::kPixels);
}  // namespace automation
