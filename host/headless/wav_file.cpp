// The mix as a WAV file.
#include "host/headless/wav_file.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include "platform/device.h"

namespace headless {
namespace {

constexpr int kChannels = 2;
constexpr int kChunkFrames = 4096;

void put16(unsigned char* p, uint32_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
void put32(unsigned char* p, uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

// A canonical 44-byte PCM header; the sizes are patched when the file is closed.
void wavHeader(unsigned char* h, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);                                   // PCM
  put16(h + 22, kChannels);
  put32(h + 24, device::kAudioRate);
  put32(h + 28, device::kAudioRate * kChannels * 2);  // bytes per second
  put16(h + 32, kChannels * 2);                       // bytes per frame
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
}

}  // namespace

WavFile::~WavFile() {
  if (file_) std::fclose(file_);
}

automation::Outcome WavFile::open(const std::string& path, uint32_t tick) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return automation::usage("--audio-out: cannot write '" + path + "': " + std::strerror(errno));
  unsigned char h[44];
  wavHeader(h, 0);
  std::fwrite(h, 1, sizeof h, file_);
  lastTick_ = tick;
  return {};
}

void WavFile::catchUp(uint32_t tick) {
  if (!file_) return;
  elapsedMs_ += static_cast<uint32_t>(tick - lastTick_);   // modulo 2^32
  lastTick_ = tick;
  uint64_t due = elapsedMs_ * device::kAudioRate / 1000;
  std::vector<int16_t> buf(kChunkFrames * kChannels);
  std::vector<unsigned char> bytes(buf.size() * 2);
  while (framesRendered_ < due) {
    int n = static_cast<int>(std::min<uint64_t>(kChunkFrames, due - framesRendered_));
    device::renderAudio(buf.data(), n);
    for (int i = 0; i < n * kChannels; ++i) put16(&bytes[2 * i], static_cast<uint16_t>(buf[i]));
    std::fwrite(bytes.data(), 1, static_cast<size_t>(n) * kChannels * 2, file_);
    bytes_ += static_cast<uint64_t>(n) * kChannels * 2;
    framesRendered_ += n;
  }
}

void WavFile::close() {
  if (!file_) return;
  // Mended: a WAV's sizes are 32-bit; a longer mix keeps its samples but says the largest size
  // instead of a size wrapped round to a short one.
  uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(bytes_, 0xFFFFFFFFull - 36));
  unsigned char h[44];
  wavHeader(h, data);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace headless
