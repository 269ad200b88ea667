// Frame pictures as PNG (libpng) and as the trace's checksum (zlib's CRC-32).
#include "host/common/png.h"
#include <png.h>
#include <zlib.h>
#include <cstdio>
#include <vector>

namespace automation {

bool writePng(const std::string& path, const uint16_t* picture, int width, int height) {
  if (!picture || width <= 0 || height <= 0) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    return false;
  }
  // Every row is built before libpng is entered, so nothing here needs cleaning up on a longjmp
  // except what the handler below releases.
  std::vector<png_byte> rgb(static_cast<size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    uint16_t c = picture[i];
    unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    rgb[3 * i + 0] = static_cast<png_byte>((r << 3) | (r >> 2));
    rgb[3 * i + 1] = static_cast<png_byte>((g << 2) | (g >> 4));
    rgb[3 * i + 2] = static_cast<png_byte>((b << 3) | (b >> 2));
  }
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * width * 3;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::remove(path.c_str());
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

uint32_t pictureCrc(const uint16_t* picture, int pixels) {
  // The values as little-endian bytes whatever the host's byte order.
  std::vector<unsigned char> bytes(static_cast<size_t>(pixels) * 2);
  for (int i = 0; i < pixels; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(picture[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(picture[i] >> 8);
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc);
}

}  // namespace automation
