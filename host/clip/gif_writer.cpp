// The GIF clip. Each frame is only the rectangle that changed since the last one, its unchanged
// pixels transparent, with a colour table of its own chosen by libimagequant from the pixels that
// changed (exact when they have at most 256 colours, 255 beside a transparent one, as a match's
// frames do; the title's and the intro's have more and come out close, not exact); a frame that
// changed nothing lengthens the one before instead of adding an empty frame. The delays are
// hundredths summing to the clip's true length (gifDelay). It loops for ever.
//
// Chosen: no dithering. The game's pictures are flat colours; a dither pattern would shimmer from
// frame to frame where a rectangle's colours were chosen anew.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/clip/clip_writer.h"
extern "C" {
#include <gif_lib.h>
#include <libimagequant.h>
}

namespace clip {
namespace {

struct Pending {
  bool have = false;
  int left = 0, top = 0, width = 0, height = 0;  // device pixels
  std::vector<uint8_t> indices;                  // width x height
  std::vector<GifColorType> colours;
  int transparent = NO_TRANSPARENT_COLOR;
  int delay = 0;
};

class GifWriter : public Writer {
 public:
  ~GifWriter() override {
    if (gif_) EGifCloseFile(gif_, nullptr);
  }

  bool open(int fd, int scale) {
    fd_ = fd;
    scale_ = scale;
    int err = 0;
    gif_ = EGifOpen(this, &GifWriter::out, &err);
    if (!gif_) return fail(GifErrorString(err));
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, kWidth * scale, kHeight * scale, 8, 0, nullptr) == GIF_ERROR)
      return failed();
    // Loop for ever (the NETSCAPE2.0 application extension).
    static const unsigned char loop[3] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR)
      return failed();
    previous_.assign(kWidth * kHeight * 3, 0);
    return true;
  }

  bool frame(const uint8_t* rgb, uint64_t startMs, uint64_t endMs) override {
    ++count_;
    const int delay = gifDelay(startMs, endMs);
    // The rectangle that changed (all of it for the first frame).
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
    auto same = [&](int i) { return std::memcmp(rgb + 3 * i, previous_.data() + 3 * i, 3) == 0; };
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (count_ == 1 || !same(y * kWidth + x)) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x);
          y0 = std::min(y0, y);
          y1 = std::max(y1, y);
        }
    if (x1 < 0) {  // nothing changed: the frame before stays up longer
      pending_.delay += delay;
      return true;
    }
    if (!flush()) return false;
    Pending& p = pending_;
    p.have = true;
    p.left = x0;
    p.top = y0;
    p.width = x1 - x0 + 1;
    p.height = y1 - y0 + 1;
    p.delay = delay;
    std::vector<unsigned char> rgba(static_cast<size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        int i = (y0 + y) * kWidth + x0 + x;
        unsigned char* q = &rgba[4 * (y * p.width + x)];
        std::memcpy(q, rgb + 3 * i, 3);
        q[3] = count_ == 1 || !same(i) ? 255 : 0;
      }
    if (!quantise(rgba, p)) return false;
    std::memcpy(previous_.data(), rgb, previous_.size());
    return true;
  }

  bool audio(const int16_t*, int) override { return true; }  // a GIF has no sound

  bool finish() override {
    if (!flush()) return false;
    int err = 0;
    int r = EGifCloseFile(gif_, &err);
    gif_ = nullptr;
    if (r == GIF_ERROR) {
      if (!errno_) errno_ = EIO;
      if (error_.empty()) error_ = GifErrorString(err);
      return false;
    }
    return errno_ == 0;
  }

 private:
  int fd_ = -1, scale_ = 2;
  GifFileType* gif_ = nullptr;
  uint64_t count_ = 0;
  std::vector<uint8_t> previous_;
  Pending pending_;

  static int out(GifFileType* g, const GifByteType* data, int n) {
    auto* self = static_cast<GifWriter*>(g->UserData);
    if (self->errno_) return 0;
    int left = n;
    while (left > 0) {
      ssize_t w = write(self->fd_, data, static_cast<size_t>(left));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        self->errno_ = w == 0 ? ENOSPC : errno;
        self->error_ = std::strerror(self->errno_);
        return 0;
      }
      data += w;
      left -= static_cast<int>(w);
    }
    return n;
  }

  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }
  bool failed() {
    if (error_.empty()) error_ = GifErrorString(gif_->Error);
    if (!errno_) errno_ = EIO;
    return false;
  }

  bool quantise(std::vector<unsigned char>& rgba, Pending& p) {
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 256);
    liq_set_speed(attr, 5);
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), p.width, p.height, 0);
    liq_result* result = nullptr;
    bool ok = image && liq_image_quantize(image, attr, &result) == LIQ_OK;
    if (ok) {
      liq_set_dithering_level(result, 0);
      p.indices.resize(static_cast<size_t>(p.width) * p.height);
      ok = liq_write_remapped_image(result, image, p.indices.data(), p.indices.size()) == LIQ_OK;
    }
    if (ok) {
      const liq_palette* pal = liq_get_palette(result);
      p.colours.assign(pal->count, GifColorType{0, 0, 0});
      p.transparent = NO_TRANSPARENT_COLOR;
      for (unsigned i = 0; i < pal->count; ++i) {
        p.colours[i] = GifColorType{pal->entries[i].r, pal->entries[i].g, pal->entries[i].b};
        if (pal->entries[i].a < 128) p.transparent = static_cast<int>(i);
      }
    }
    if (result) liq_result_destroy(result);
    if (image) liq_image_destroy(image);
    liq_attr_destroy(attr);
    if (!ok) return fail("the colours of a frame could not be chosen");
    return true;
  }

  bool flush() {
    Pending& p = pending_;
    if (!p.have) return true;
    p.have = false;
    GraphicsControlBlock gcb;
    gcb.DisposalMode = DISPOSE_DO_NOT;  // the next frame draws over this one
    gcb.UserInputFlag = false;
    gcb.DelayTime = p.delay;
    gcb.TransparentColor = p.transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR) return failed();
    int size = 2;
    while (size < static_cast<int>(p.colours.size())) size *= 2;
    std::vector<GifColorType> table(size, GifColorType{0, 0, 0});
    std::copy(p.colours.begin(), p.colours.end(), table.begin());
    ColorMapObject* map = GifMakeMapObject(size, table.data());
    const int s = scale_;
    int r = EGifPutImageDesc(gif_, p.left * s, p.top * s, p.width * s, p.height * s, false, map);
    GifFreeMapObject(map);
    if (r == GIF_ERROR) return failed();
    std::vector<GifPixelType> line(static_cast<size_t>(p.width) * s);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x)
        std::memset(&line[static_cast<size_t>(x) * s], p.indices[y * p.width + x], s);
      for (int j = 0; j < s; ++j)
        if (EGifPutLine(gif_, line.data(), static_cast<int>(line.size())) == GIF_ERROR)
          return failed();
    }
    return true;
  }
};

}  // namespace

// The frame rate is carried by each frame's stamps (gifDelay); the caller has checked it is one a
// GIF can show.
std::unique_ptr<Writer> makeGif(int fd, int /*fps*/, int scale, std::string* why) {
  auto w = std::make_unique<GifWriter>();
  if (!w->open(fd, scale)) {
    *why = w->error();
    return nullptr;
  }
  return w;
}

}  // namespace clip
