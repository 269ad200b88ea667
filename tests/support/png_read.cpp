#include "support/png_read.h"

#include <png.h>

namespace {

// Finishes a read begun on `image`: its pixels, or empty (the image freed either way).
std::vector<unsigned char> finish(png_image& image, unsigned* w, unsigned* h) {
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  *w = image.width;
  *h = image.height;
  return pixels;
}

}  // namespace

std::vector<unsigned char> readPngRgb(const std::string& path, unsigned* w, unsigned* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  return finish(image, w, h);
}

std::vector<unsigned char> decodePngRgb(const std::vector<unsigned char>& file, unsigned* w,
                                        unsigned* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  return finish(image, w, h);
}

bool pngSize(const std::string& path, unsigned* w, unsigned* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  *w = image.width;
  *h = image.height;
  png_image_free(&image);
  return true;
}
