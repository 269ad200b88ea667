// Frame pictures as PNG and their checksum in the browser build, where host/common/png.cpp (libpng,
// zlib) is not linked: the same pixels and the same CRC, the PNG stored uncompressed.
#include <cstdio>
#include <vector>

#include "host/common/checksum.h"
#include "host/common/picture.h"
#include "host/common/png.h"
#include "host/web/stored_png.h"

namespace automation {

bool writePng(const std::string& path, const uint16_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return false;
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    picture::Rgb c = picture::widen(pixels[i]);
    rgb[3 * i + 0] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
  std::vector<unsigned char> png = storedpng::encodeRgb(rgb.data(), width, height);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

uint32_t pictureCrc(const uint16_t* values, int pixels) {
  std::vector<unsigned char> bytes(static_cast<size_t>(pixels) * 2);
  picture::toLittleEndian(values, static_cast<size_t>(pixels), bytes.data());
  return crc32(0, bytes.data(), bytes.size());
}

}  // namespace automation
