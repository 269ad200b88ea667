// The sound library stand-in over the device's mix (mixer.h).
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
#include "platform/fmod.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/mixer.h"

using namespace sound;

namespace {

std::string fileName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Mended: a handle the library does not hold (null, made up, or released by FSOUND_Close) is
// refused by every call rather than used. Callers hold the lock.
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

}  // namespace

signed char FSOUND_Init(int mixRate, int maxChannels, unsigned int flags) {
  trace("FSOUND_Init " + std::to_string(mixRate) + " " + std::to_string(maxChannels) + " " +
        std::to_string(flags));
  Mixer& m = mixer();
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.open) return 1;
  if (mixRate <= 0 || maxChannels <= 0) return 0;
  // Kept: the speaker always runs at 22050 Hz; another rate asked for is accepted and mixed at
  // 22050.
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
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* devicePath, unsigned int mode,
                                  int memLength) {
  std::string path = devicePath ? devicePath : "null";
  trace("FSOUND_Sample_Load " + std::to_string(index) + " " + path + " " + std::to_string(mode) +
        " " + std::to_string(memLength));
  if (!devicePath) return nullptr;
  std::string key = ce::hostPath(devicePath);
  Mixer& m = mixer();
  {
    std::lock_guard<std::mutex> hold(m.lock);
    if (!m.open) return nullptr;
    if (key.empty()) key = "\n" + path;  // outside the storage: remembered by its device path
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
