// The device's speaker: the mix of the songs, the sample voices and the system player's voice.
#include "platform/mixer.h"

#include <algorithm>
#include <cstdio>

#include "platform/message.h"

namespace sound {

namespace {

// Adds one voice into the accumulator at gain/255, linear interpolation between source frames.
void mixVoice(Voice& v, int64_t gain, int64_t* acc, int frames) {
  const std::vector<int16_t>& src = v.pcm->frames;
  const uint64_t length = uint64_t(src.size()) << 16;
  for (int i = 0; i < frames; ++i) {
    if (v.position >= length) {
      v.pcm.reset();
      return;
    }
    size_t at = size_t(v.position >> 16);
    int32_t a = src[at];
    int32_t b = at + 1 < src.size() ? src[at + 1] : a;
    int32_t frac = int32_t(v.position & 0xFFFF);
    int64_t s = a + ((int64_t(b - a) * frac) >> 16);
    acc[2 * i] += s * gain;
    acc[2 * i + 1] += s * gain;
    v.position += v.step;
  }
  if (v.position >= length) v.pcm.reset();
}

}  // namespace

Mixer& mixer() {
  static Mixer m;
  return m;
}

void startVoice(Voice& v, std::shared_ptr<const Pcm> pcm, uint64_t order) {
  v.step = uint32_t((uint64_t(pcm->rate) << 16) / kRate);
  if (v.step == 0) v.step = 1;
  v.pcm = std::move(pcm);
  v.position = 0;
  v.started = order;
}

void closeLocked(Mixer& m) {
  m.open = false;
  m.voices.clear();
  m.songs.clear();
  m.cache.clear();
  m.samples.clear();
  m.sfxVolume = kDefaultVolume;
}

void warn(const std::string& what, const std::string& why) {
  device::tell("sound: " + what + " " + why);
}

void trace(const std::string& line) { device::trace("sound " + line); }

}  // namespace sound

namespace device {

void renderAudio(int16_t* out, int frames) {
  if (!out || frames <= 0) return;
  sound::Mixer& m = sound::mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  const size_t values = size_t(frames) * 2;
  m.accumulator.assign(values, 0);
  int64_t* acc = m.accumulator.data();
  for (auto& song : m.songs) {
    if (!song->playing) continue;
    m.songBuffer.assign(values, 0);
    // Loop count 0: the module plays for ever, back to its restart position at its end.
    if (xmp_play_buffer(song->player, m.songBuffer.data(), int(values * sizeof(int16_t)), 0) != 0) {
      song->playing = false;
      xmp_end_player(song->player);
      continue;
    }
    for (size_t i = 0; i < values; ++i)
      acc[i] += int64_t(m.songBuffer[i]) * song->volume * sound::kMusicGain;
  }
  for (auto& v : m.voices)
    if (v.pcm) sound::mixVoice(v, m.sfxVolume, acc, frames);
  if (m.systemVoice.pcm) sound::mixVoice(m.systemVoice, 255, acc, frames);
  // Mended: a loud mix saturates, never wraps.
  for (size_t i = 0; i < values; ++i)
    out[i] = int16_t(std::clamp<int64_t>(acc[i] / 255, -32768, 32767));
}

void resetSound() {
  sound::Mixer& m = sound::mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  sound::closeLocked(m);
  m.systemVoice = sound::Voice{};
  m.plays = 0;
}

}  // namespace device
