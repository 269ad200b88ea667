// WAV reading for the sound library: RIFF chunks, PCM and float encodings, mixed down to mono.
#include "platform/sound_wav.h"

#include <cstdio>
#include <cstring>

#include "platform/crt.h"

namespace sound {
namespace {

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The biggest file the player reads whole: 64 MB, about 25 minutes of 22050 Hz 16-bit stereo.
constexpr long kMaxFileBytes = 64L << 20;

// One sample of the given encoding, scaled to 32-bit signed range.
int32_t readSample(const unsigned char* p, int bits, bool isFloat) {
  if (isFloat) {
    float f;
    std::memcpy(&f, p, 4);
    if (!(f == f)) return 0;  // NaN
    if (f > 1.0f) f = 1.0f;
    if (f < -1.0f) f = -1.0f;
    return int32_t(double(f) * 2147483647.0);
  }
  switch (bits) {
    case 8:
      return (int32_t(p[0]) - 128) * (1 << 24);
    case 16:
      return int32_t(int16_t(le16(p))) * (1 << 16);
    case 24:
      return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    default:
      return int32_t(le32(p));
  }
}

}  // namespace

size_t riffFileSize(const unsigned char* data) {
  if (!data || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return 0;
  return size_t(le32(data + 4)) + 8;
}

bool parseWav(const unsigned char* data, size_t size, Pcm* out, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (!data || size == 0) return fail("is empty");
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return fail("is not a WAV file");
  // The RIFF length bounds the chunks, and the file bounds the RIFF length.
  size_t end = size;
  size_t riff = size_t(le32(data + 4)) + 8;
  if (riff >= 12 && riff < end) end = riff;

  const unsigned char* fmt = nullptr;
  uint32_t fmtSize = 0;
  const unsigned char* pcm = nullptr;
  size_t pcmSize = 0;
  size_t at = 12;
  while (at + 8 <= end) {
    uint32_t chunkSize = le32(data + at + 4);
    const unsigned char* body = data + at + 8;
    size_t room = end - (at + 8);
    if (std::memcmp(data + at, "fmt ", 4) == 0) {
      if (chunkSize < 16 || chunkSize > room) return fail("has a broken fmt chunk");
      fmt = body;
      fmtSize = chunkSize;
    } else if (std::memcmp(data + at, "data", 4) == 0) {
      pcm = body;
      // Mended: a data chunk that claims more than the file holds plays what is there.
      pcmSize = chunkSize < room ? chunkSize : room;
      break;
    }
    if (chunkSize > room) break;
    at += 8 + size_t(chunkSize) + (chunkSize & 1);  // chunks are padded to even sizes
  }
  if (!fmt) return fail("has no fmt chunk");
  if (!pcm) return fail("has no data chunk");

  uint16_t format = le16(fmt);
  int channels = le16(fmt + 2);
  uint32_t rate = le32(fmt + 4);
  int bits = le16(fmt + 14);
  if (format == kFormatExtensible && fmtSize >= 26) format = le16(fmt + 24);
  bool isFloat = format == kFormatFloat;
  if (format != kFormatPcm && !isFloat) return fail("is not PCM");
  if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return fail("has an unsupported sample size");
  if (channels < 1 || channels > 16) return fail("has an unsupported channel count");
  if (rate < 1000 || rate > 384000) return fail("has an unsupported sample rate");

  size_t frameBytes = size_t(channels) * size_t(bits / 8);
  size_t count = pcmSize / frameBytes;
  if (count == 0) return fail("holds no sound");
  out->rate = int(rate);
  out->frames.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* f = pcm + i * frameBytes;
    int64_t sum = 0;
    for (int c = 0; c < channels; ++c) sum += readSample(f + c * (bits / 8), bits, isFloat);
    out->frames[i] = int16_t((sum / channels) / (1 << 16));
  }
  return true;
}

bool readDeviceFile(const char* devicePath, std::vector<unsigned char>* out, std::string* why) {
  std::FILE* f = devicePath ? ce::fopen(devicePath, "rb") : nullptr;
  if (!f) {
    if (why) *why = "cannot be opened";
    return false;
  }
  out->clear();
  unsigned char chunk[65536];
  size_t got;
  bool tooLarge = false;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (long(out->size() + got) > kMaxFileBytes) {
      tooLarge = true;
      break;
    }
    out->insert(out->end(), chunk, chunk + got);
  }
  std::fclose(f);
  if (tooLarge) {
    if (why) *why = "is too large";
    return false;
  }
  if (out->empty()) {
    if (why) *why = "is empty";
    return false;
  }
  return true;
}

}  // namespace sound
