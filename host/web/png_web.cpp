// Frame pictures as PNG and their checksum in the browser build, where host/common/png.cpp (libpng,
// zlib) is not linked: the same pixels and the same CRC, the PNG stored uncompressed.
#include <cstdio>
#include <vector>

#include "host/common/checksum.h"
#include "host/common/png.h"
#include "host/web/stored_png.h"

namespace automation {

bool writePng(const std::string& path, const uint16_t* picture, int width, int height) {
  if (!picture || width <= 0 || height <= 0) return false;
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    uint16_t c = picture[i];
    unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    rgb[3 * i + 0] = static_cast<unsigned char>((r << 3) | (r >> 2));
    rgb[3 * i + 1] = static_cast<unsigned char>((g << 2) | (g >> 4));
    rgb[3 * i + 2] = static_cast<unsigned char>((b << 3) | (b >> 2));
  }
  std::vector<unsigned char> png = storedpng::encodeRgb(rgb.data(), width, height);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

uint32_t pictureCrc(const uint16_t* picture, int pixels) {
  std::vector<unsigned char> bytes(static_cast<size_t>(pixels) * 2);
  for (int i = 0; i < pixels; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(picture[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(picture[i] >> 8);
  }
  return crc32(0, bytes.data(), bytes.size());
}

}  // namespace automation
