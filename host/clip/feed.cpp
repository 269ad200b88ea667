// --feed.
#include "host/clip/feed.h"
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include "host/common/picture.h"
#include "host/common/session.h"
#include "platform/crt.h"
#include "platform/device.h"

namespace clip {
namespace {

constexpr int kChunkFrames = 4096;   // as WavFile renders

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

void Feed::frame(uint64_t n, uint32_t tick) {
  elapsedMs_ += static_cast<uint32_t>(tick - lastTick_);
  lastTick_ = tick;
  const uint64_t due = elapsedMs_ * device::kAudioRate / 1000;
  const bool send = n >= from_;
  sound_.clear();
  std::vector<int16_t> chunk(kChunkFrames * 2);
  while (rendered_ < due) {
    int count = static_cast<int>(std::min<uint64_t>(kChunkFrames, due - rendered_));
    device::renderAudio(chunk.data(), count);
    rendered_ += count;
    if (send) sound_.insert(sound_.end(), chunk.begin(), chunk.begin() + 2 * count);
  }
  if (!send) return;
  automation::screenPicture(&picture_);
  const size_t samples = sound_.size() / 2;
  record_.resize(kFeedHeader + picture_.size() * 2 + sound_.size() * 2);
  std::memcpy(record_.data(), "ZFRM", 4);
  put32(&record_[4], static_cast<uint32_t>(n));
  put32(&record_[8], tick);
  put32(&record_[12], static_cast<uint32_t>(samples));
  unsigned char* p = &record_[kFeedHeader];
  picture::toLittleEndian(picture_.data(), picture_.size(), p);
  p += picture_.size() * 2;
  for (int16_t v : sound_) {
    *p++ = static_cast<uint16_t>(v) & 0xFF;
    *p++ = static_cast<uint16_t>(v) >> 8;
  }
  const unsigned char* at = record_.data();
  size_t left = record_.size();
  while (left > 0) {
    ssize_t w = write(1, at, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ce::exit(0);   // the viewer went (a seek, the window closed): nothing more to do
    at += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace clip
