// The device's speaker: one mix that the host pulls through device::renderAudio at 22050 Hz
// stereo. The playing music modules, rendered by libxmp (one player context per loaded song), plus
// 32 voices of our own for the samples of the sound library (fmod.cpp), plus one voice for the
// system's simple sound player (mmsystem.cpp). The samples are mixed here rather than by libxmp's
// effect mixer because that mixer sounds only while a module plays (the effects must stay audible
// when the music file is missing), loads mono WAV files from a path only (sndPlaySoundW plays from
// memory) and has its own volume scale.
//
// Volumes are linear in amplitude: a song at volume v is mixed at 2v/255 of libxmp's level, every
// sample at the effects volume/255; the two never touch each other. The system player's voice is
// the device's own and plays at full level, whatever the library's volumes, with or without
// FSOUND_Init. Inside the platform library only.
#pragma once
#include <xmp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/fmod.h"
#include "platform/sound_wav.h"

struct FSOUND_SAMPLE {
  std::string name;                       // the file name, for the trace
  std::shared_ptr<const sound::Pcm> pcm;  // shared with the voices playing it
};

struct FMUSIC_MODULE {
  std::string name;
  xmp_context player = nullptr;
  int volume = 255;
  bool playing = false;
  ~FMUSIC_MODULE() {
    if (!player) return;
    if (playing) xmp_end_player(player);
    xmp_release_module(player);
    xmp_free_context(player);
  }
};

namespace sound {

constexpr int kRate = device::kAudioRate;
constexpr int kDefaultVolume = 255;
constexpr int kMaxChannels = 256;
constexpr uint32_t kOne = 1u << 16;  // voice positions are 16.16 fixed point
// The module player leaves a few dB of headroom and mixes its channels quietly, so the music is
// taken at twice its level: volume 128 is the module as rendered, 255 twice that (the mix
// saturates rather than wraps). Still linear in the volume.
constexpr int64_t kMusicGain = 2;

struct Voice {
  std::shared_ptr<const Pcm> pcm;  // null: free
  uint64_t position = 0;           // 16.16 frames
  uint32_t step = kOne;            // source frames per output frame, 16.16
  uint64_t started = 0;            // play order, for taking the oldest voice
};

struct Mixer {
  std::mutex lock;
  bool open = false;
  int sfxVolume = kDefaultVolume;
  std::vector<std::unique_ptr<FMUSIC_MODULE>> songs;
  std::vector<std::unique_ptr<FSOUND_SAMPLE>> samples;
  std::map<std::string, FSOUND_SAMPLE*> cache;  // host path -> sample; null: unusable file
  std::vector<Voice> voices;
  Voice systemVoice;
  uint64_t plays = 0;
  std::vector<int16_t> songBuffer;
  std::vector<int64_t> accumulator;
};

// The one mixer of the device.
Mixer& mixer();
// Starts the voice on this sound from its beginning; order is the play count (the oldest voice
// is the one taken when all are busy).
void startVoice(Voice& v, std::shared_ptr<const Pcm> pcm, uint64_t order);
// Stops and releases everything of the library; the lock is held. The system player's voice is
// the device's and is left alone.
void closeLocked(Mixer& m);
// One line on standard error: "zyrn: sound: WHAT WHY".
void warn(const std::string& what, const std::string& why);
// A line "sound LINE" for the host's trace.
void trace(const std::string& line);

}  // namespace sound
