// The replay viewer's frame record.
#include "host/common/feed_record.h"

#include <algorithm>
#include <cstring>

#include "host/common/picture.h"

namespace automation {
namespace {

constexpr size_t kPictureBytes = picture::kPixels * 2;

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void encodeFeedRecord(uint64_t n, uint32_t tick, const std::vector<uint16_t>& pixels,
                      const std::vector<int16_t>& sound, std::vector<unsigned char>* out) {
  out->resize(kFeedHeader + kPictureBytes + sound.size() * 2);
  unsigned char* p = out->data();
  std::memcpy(p, "ZFRM", 4);
  put32(p + 4, static_cast<uint32_t>(n));
  put32(p + 8, tick);
  put32(p + 12, static_cast<uint32_t>(sound.size() / 2));
  p += kFeedHeader;
  std::memset(p, 0, kPictureBytes);
  picture::toLittleEndian(pixels.data(), std::min<size_t>(pixels.size(), picture::kPixels), p);
  p += kPictureBytes;
  for (int16_t v : sound) {
    *p++ = static_cast<uint16_t>(v) & 0xFF;
    *p++ = static_cast<uint16_t>(v) >> 8;
  }
}

bool decodeFeedHeader(const unsigned char* h, uint64_t* n, uint32_t* tick, size_t* bodyBytes) {
  if (std::memcmp(h, "ZFRM", 4) != 0) return false;
  *n = get32(h + 4);
  *tick = get32(h + 8);
  *bodyBytes = kPictureBytes + size_t{get32(h + 12)} * 4;
  return true;
}

void decodeFeedBody(uint64_t n, uint32_t tick, const unsigned char* body, size_t bodyBytes,
                    FeedFrame* f) {
  f->n = n;
  f->tick = tick;
  f->picture.resize(picture::kPixels);
  for (size_t i = 0; i < f->picture.size(); ++i)
    f->picture[i] = static_cast<uint16_t>(body[2 * i] | body[2 * i + 1] << 8);
  const size_t samples = bodyBytes > kPictureBytes ? (bodyBytes - kPictureBytes) / 2 : 0;
  f->sound.resize(samples);
  const unsigned char* s = body + kPictureBytes;
  for (size_t i = 0; i < samples; ++i)
    f->sound[i] = static_cast<int16_t>(static_cast<uint16_t>(s[2 * i] | s[2 * i + 1] << 8));
}

}  // namespace automation
