// The system's simple sound player, the device's own voice in the mix (mixer.h). Its trace lines:
//   sound sndPlaySoundW memory 8044 5      (SND_MEMORY: the size the data states, the flags)
//   sound sndPlaySoundW \Windows\x.wav 1   (a device path)
//   sound sndPlaySoundW null 0             (stops the system player's sound)
#include "platform/mmsystem.h"

#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/mixer.h"

using namespace sound;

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
    what = device::internal::ascii(sound);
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
