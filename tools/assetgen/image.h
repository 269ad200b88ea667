// Pictures for the generator: a floating-point canvas with a coverage mask, shapes measured by
// their signed distance, and the writers of the game's two TGA forms, BMP and PNG.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace art {

struct Rgb {
  double r = 0, g = 0, b = 0;
};
inline Rgb operator*(Rgb c, double k) { return {c.r * k, c.g * k, c.b * k}; }
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb lerp(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }
// 0-255 components.
inline Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

struct V2 {
  double x = 0, y = 0;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, double k) { return {a.x * k, a.y * k}; }
double dot(V2 a, V2 b);
double length(V2 a);

// Signed distances (negative inside), in pixels.
double sdSegment(V2 p, V2 a, V2 b);
double sdCircle(V2 p, V2 centre, double radius);
double sdBox(V2 p, V2 centre, V2 half, double cornerRadius = 0);
double sdPolygon(V2 p, const std::vector<V2>& points);

struct Canvas {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  std::vector<double> cover;  // 0 transparent .. 1 opaque (sprites)
  Canvas(int width, int height)
      : w(width), h(height), px(size_t(width) * height), cover(size_t(width) * height, 0.0) {}
  Rgb& at(int x, int y) { return px[size_t(y) * w + x]; }
  const Rgb& at(int x, int y) const { return px[size_t(y) * w + x]; }
  double& coverAt(int x, int y) { return cover[size_t(y) * w + x]; }
  // Calls f for every pixel centre (x + 0.5, y + 0.5) of the rectangle (clipped to the canvas).
  void each(double x0, double y0, double x1, double y1, const std::function<void(int, int, V2)>& f);
  void add(int x, int y, Rgb c) { at(x, y) = at(x, y) + c; }
  void over(int x, int y, Rgb c, double alpha) { at(x, y) = lerp(at(x, y), c, alpha); }
};

// Coverage of a shape at signed distance d, antialiased over one pixel.
double coverage(double d);
// A neon line: a solid core of the given width, whitened at its centre, and a soft glow.
void neonSegment(Canvas& c, V2 a, V2 b, double width, Rgb colour, double glowRadius, double glow);
void neonPolyline(Canvas& c, const std::vector<V2>& points, double width, Rgb colour,
                  double glowRadius, double glow, bool closed = false);

// Writers. Pixel values are computed as the game converts them (RGB565); every file is written
// bottom row first with an ID length of 0.
// 16-bit 1-5-5-5 (image type 2). Sprites: pixels whose coverage is below one half are 0, the
// others never 0. dither: a 4x4 ordered dither of one step against banding in gradients.
std::vector<uint8_t> tga16(const Canvas& c, bool sprite, bool dither);
// 8-bit indexed with a 256-entry 24-bit palette (image type 1), quantized by median cut. Index 0
// is black; for sprites it is the transparent colour and no other entry converts to 0.
std::vector<uint8_t> tgaIndexed(const Canvas& c, bool sprite);
// 8-bit indexed with a given palette (up to 256 BGR-ordered entries as Rgb in 0..1).
std::vector<uint8_t> tgaIndexedWith(const std::vector<uint8_t>& indices, int w, int h,
                                    const std::vector<Rgb>& palette);
// The quantization of tgaIndexed, as indices and palette, for other writers.
void quantize(const Canvas& c, bool sprite, int colours, std::vector<uint8_t>* indices,
              std::vector<Rgb>* palette);
// A 256-colour BMP (Windows 3 bitmap, bottom-up).
std::vector<uint8_t> bmpIndexed(const std::vector<uint8_t>& indices, int w, int h,
                                const std::vector<Rgb>& palette);
// PNG with stored (uncompressed) deflate blocks: the same bytes on every machine.
std::vector<uint8_t> pngIndexed(const std::vector<uint8_t>& indices, int w, int h,
                                const std::vector<Rgb>& palette);
// 8-bit RGB PNG, deflated by zlib (for the contact sheet).
std::vector<uint8_t> pngRgb(const std::vector<uint8_t>& rgb, int w, int h);

// The game's palette conversion of a 24-bit colour (components 0..255) to RGB565.
inline uint16_t rgb565(int r, int g, int b) {
  return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

}  // namespace art
