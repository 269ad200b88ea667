// The sound library stand-in and the device's speaker.
//
// One mix, pulled by the host through device::renderAudio at 22050 Hz stereo: the playing music
// modules, rendered by libxmp (one player context per loaded song), plus 32 voices of our own for
// the samples, plus one voice for the system's simple sound player (sndPlaySoundW). The samples
// are mixed here rather than by libxmp's effect mixer because that mixer sounds only while a
// module plays (the effects must stay audible when the music file is missing), loads mono WAV
// files from a path only (sndPlaySoundW plays from memory) and has its own volume scale.
//
// Volumes are linear in amplitude: a song at volume v is mixed at 2v/255 of libxmp's level, every
// sample at the effects volume/255; the two never touch each other. The system player's voice is
// the device's own and plays at full level, whatever the library's volumes, with or without
// FSOUND_Init.
//
// Every call is written to the trace before it acts and outside the mixer's lock, so a host may
// bring its audio up to date from its trace handler. The formats (handles named by the file name
// they were loaded from, "null" for a null or unknown handle):
//   sound FSOUND_Init 22050 32 2
//   sound FMUSIC_LoadSong /Program Files/Zyrn/quindo-zyrne.s3m
//   sound FMUSIC_SetMasterVolume quindo-zyrne.s3m 40
//   sound FMUSIC_PlaySong quindo-zyrne.s3m
//   sound FSOUND_SetSFXMasterVolume 40
//   sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0
//   sound FSOUND_PlaySound -1 cycle.wav
//   sound FSOUND_Close
//   sound sndPlaySoundW memory 8044 5      (SND_MEMORY: the size the data states, the flags)
//   sound sndPlaySoundW \Windows\x.wav 1   (a device path)
//   sound sndPlaySoundW null 0             (stops the system player's sound)
#include "platform/fmod.h"
#include <xmp.h>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/crt.h"
#include "platform/device.h"
#include "platform/sound_wav.h"
#include "platform/win.h"

struct FSOUND_SAMPLE {
  std::string name;                        // the file name, for the trace
  std::shared_ptr<const sound::Pcm> pcm;   // shared with the voices playing it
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

namespace {

constexpr int kRate = device::kAudioRate;
constexpr int kDefaultVolume = 255;
constexpr int kMaxChannels = 256;
constexpr uint32_t kOne = 1u << 16;   // voice positions are 16.16 fixed point
// The module player leaves a few dB of headroom and mixes its channels quietly, so the music is
// taken at twice its level: volume 128 is the module as rendered, 255 twice that (the mix
// saturates rather than wraps). Still linear in the volume.
constexpr int64_t kMusicGain = 2;

struct Voice {
  std::shared_ptr<const sound::Pcm> pcm;   // null: free
  uint64_t position = 0;                   // 16.16 frames
  uint32_t step = kOne;                    // source frames per output frame, 16.16
  uint64_t started = 0;                    // play order, for taking the oldest voice
};

struct Mixer {
  std::mutex lock;
  bool open = false;
  int sfxVolume = kDefaultVolume;
  std::vector<std::unique_ptr<FMUSIC_MODULE>> songs;
  std::vector<std::unique_ptr<FSOUND_SAMPLE>> samples;
  std::map<std::string, FSOUND_SAMPLE*> cache;     // host path -> sample; null: unusable file
  std::vector<Voice> voices;
  Voice systemVoice;
  uint64_t plays = 0;
  std::vector<int16_t> songBuffer;
  std::vector<int64_t> accumulator;
};

Mixer& mixer() {
  static Mixer m;
  return m;
}

std::string fileName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void warn(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "zyrn: sound: %s %s\n", what.c_str(), why.c_str());
}

void trace(const std::string& line) { device::trace("sound " + line); }

// Callers hold the lock.
bool liveSong(Mixer& m, const FMUSIC_MODULE* song) {
  return song && std::any_of(m.songs.begin(), m.songs.end(),
                             [song](const auto& s) { return s.get() == song; });
}
bool liveSample(Mixer& m, const FSOUND_SAMPLE* sample) {
  return sample && std::any_of(m.samples.begin(), m.samples.end(),
                               [sample](const auto& s) { return s.get() == sample; });
}
std::string songName(const FMUSIC_MODULE* song) {
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  return liveSong(m, song) ? song->name : "null";
}
std::string sampleName(const FSOUND_SAMPLE* sample) {
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  return liveSample(m, sample) ? sample->name : "null";
}

void startVoice(Voice& v, std::shared_ptr<const sound::Pcm> pcm, uint64_t order) {
  v.step = uint32_t((uint64_t(pcm->rate) << 16) / kRate);
  if (v.step == 0) v.step = 1;
  v.pcm = std::move(pcm);
  v.position = 0;
  v.started = order;
}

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

// Stops and releases everything of the library; the lock is held. The system player's voice is
// the device's and is left alone.
void closeLocked(Mixer& m) {
  m.open = false;
  m.voices.clear();
  m.songs.clear();
  m.cache.clear();
  m.samples.clear();
  m.sfxVolume = kDefaultVolume;
}

std::string toDevicePath(LPCWSTR text) {
  std::string out;
  for (; *text; ++text) out += *text < 128 ? char(*text) : '?';
  return out;
}

}  // namespace

signed char FSOUND_Init(int mixRate, int maxChannels, unsigned int flags) {
  trace("FSOUND_Init " + std::to_string(mixRate) + " " + std::to_string(maxChannels) + " " +
        std::to_string(flags));
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.open) return 1;
  if (mixRate <= 0 || maxChannels <= 0) return 0;
  // The speaker always runs at 22050 Hz; another rate asked for is accepted and mixed at 22050.
  m.voices.assign(size_t(std::min(maxChannels, kMaxChannels)), Voice{});
  m.open = true;
  return 1;
}

FMUSIC_MODULE* FMUSIC_LoadSong(const char* devicePath) {
  std::string path = devicePath ? devicePath : "null";
  trace("FMUSIC_LoadSong " + path);
  if (!devicePath) return nullptr;
  {
    Mixer& m = mixer();
    std::lock_guard<std::mutex> hold(m.lock);
    if (!m.open) return nullptr;
  }
  std::vector<unsigned char> bytes;
  std::string why;
  if (!sound::readDeviceFile(devicePath, &bytes, &why)) {
    warn(path, why);
    return nullptr;
  }
  auto song = std::make_unique<FMUSIC_MODULE>();
  song->name = fileName(path);
  song->player = xmp_create_context();
  if (!song->player) return nullptr;
  if (xmp_load_module_from_memory(song->player, bytes.data(), long(bytes.size())) != 0) {
    warn(path, "is not a module that can be played");
    return nullptr;
  }
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  if (!m.open) return nullptr;
  m.songs.push_back(std::move(song));
  return m.songs.back().get();
}

signed char FMUSIC_SetMasterVolume(FMUSIC_MODULE* song, int volume) {
  trace("FMUSIC_SetMasterVolume " + songName(song) + " " + std::to_string(volume));
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  if (!liveSong(m, song)) return 0;
  song->volume = std::clamp(volume, 0, 255);
  return 1;
}

signed char FMUSIC_PlaySong(FMUSIC_MODULE* song) {
  trace("FMUSIC_PlaySong " + songName(song));
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  if (!liveSong(m, song)) return 0;
  if (song->playing) {
    xmp_restart_module(song->player);
    return 1;
  }
  if (xmp_start_player(song->player, kRate, 0) != 0) return 0;
  song->playing = true;
  return 1;
}

void FSOUND_SetSFXMasterVolume(int volume) {
  trace("FSOUND_SetSFXMasterVolume " + std::to_string(volume));
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  m.sfxVolume = std::clamp(volume, 0, 255);
}

// The index, mode and length are the library's; files are read by their own header, so they are
// accepted and not used. A sample is kept for each path (its host path, so both separators meet)
// until FSOUND_Close, the same handle for every load; an unusable file is remembered as such too,
// so it costs one line on standard error, not one per load.
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* devicePath, unsigned int mode, int memLength) {
  std::string path = devicePath ? devicePath : "null";
  trace("FSOUND_Sample_Load " + std::to_string(index) + " " + path + " " + std::to_string(mode) +
        " " + std::to_string(memLength));
  if (!devicePath) return nullptr;
  std::string key = ce::hostPath(devicePath);
  Mixer& m = mixer();
  {
    std::lock_guard<std::mutex> hold(m.lock);
    if (!m.open) return nullptr;
    if (key.empty()) key = "\n" + path;   // outside the storage: remembered by its device path
    auto found = m.cache.find(key);
    if (found != m.cache.end()) return found->second;
  }
  std::vector<unsigned char> bytes;
  std::string why;
  auto pcm = std::make_shared<sound::Pcm>();
  bool usable = sound::readDeviceFile(devicePath, &bytes, &why) &&
                sound::parseWav(bytes.data(), bytes.size(), pcm.get(), &why);
  if (!usable) warn(path, why);
  std::lock_guard<std::mutex> hold(m.lock);
  if (!m.open) return nullptr;
  FSOUND_SAMPLE* result = nullptr;
  if (usable) {
    auto sample = std::make_unique<FSOUND_SAMPLE>();
    sample->name = fileName(path);
    sample->pcm = std::move(pcm);
    result = sample.get();
    m.samples.push_back(std::move(sample));
  }
  m.cache[key] = result;
  return result;
}

// Channel -1 takes a free voice, or, when all are busy, the one that started first (the newest
// sound is the one the player is waiting for). A channel number plays on that voice, cutting what
// it played.
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
  trace("FSOUND_PlaySound " + std::to_string(channel) + " " + sampleName(sample));
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  if (!m.open || !liveSample(m, sample) || m.voices.empty()) return -1;
  int chosen = -1;
  if (channel == FSOUND_FREE) {
    for (size_t i = 0; i < m.voices.size(); ++i) {
      if (!m.voices[i].pcm) {
        chosen = int(i);
        break;
      }
      if (chosen < 0 || m.voices[i].started < m.voices[size_t(chosen)].started) chosen = int(i);
    }
  } else if (channel >= 0 && size_t(channel) < m.voices.size()) {
    chosen = channel;
  } else {
    return -1;
  }
  startVoice(m.voices[size_t(chosen)], sample->pcm, ++m.plays);
  return chosen;
}

void FSOUND_Close() {
  trace("FSOUND_Close");
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  closeLocked(m);
}

// The system's simple sound player: one sound at a time, a new one cuts the one playing, a null
// sound stops it. Playback is always asynchronous (the device never blocks the game for a sound).
// With SND_MEMORY the data's own RIFF header tells how many bytes to read.
BOOL sndPlaySoundW(LPCWSTR sound, UINT flags) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(sound);
  size_t stated = 0;
  std::string what;
  if (!sound) {
    what = "null";
  } else if (flags & SND_MEMORY) {
    stated = sound::riffFileSize(data);
    what = "memory " + std::to_string(stated);
  } else {
    what = toDevicePath(sound);
  }
  trace("sndPlaySoundW " + what + " " + std::to_string(flags));
  Mixer& m = mixer();
  if (!sound) {
    std::lock_guard<std::mutex> hold(m.lock);
    m.systemVoice.pcm.reset();
    return TRUE;
  }
  auto pcm = std::make_shared<sound::Pcm>();
  std::string why;
  bool usable;
  if (flags & SND_MEMORY) {
    usable = stated > 0 ? sound::parseWav(data, stated, pcm.get(), &why)
                        : (why = "is not a WAV file", false);
    if (!usable) what = "sound data in memory";
  } else {
    std::vector<unsigned char> bytes;
    usable = sound::readDeviceFile(what.c_str(), &bytes, &why) &&
             sound::parseWav(bytes.data(), bytes.size(), pcm.get(), &why);
  }
  if (!usable) {
    warn(what, why);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(m.lock);
  startVoice(m.systemVoice, std::move(pcm), ++m.plays);
  return TRUE;
}

namespace device {

void renderAudio(int16_t* out, int frames) {
  if (!out || frames <= 0) return;
  Mixer& m = mixer();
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
    for (size_t i = 0; i < values; ++i) acc[i] += int64_t(m.songBuffer[i]) * song->volume * kMusicGain;
  }
  for (auto& v : m.voices)
    if (v.pcm) mixVoice(v, m.sfxVolume, acc, frames);
  if (m.systemVoice.pcm) mixVoice(m.systemVoice, 255, acc, frames);
  for (size_t i = 0; i < values; ++i)
    out[i] = int16_t(std::clamp<int64_t>(acc[i] / 255, -32768, 32767));
}

void resetSound() {
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  closeLocked(m);
  m.systemVoice = Voice{};
  m.plays = 0;
}

}  // namespace device
