// The game's sound helpers: every load has the same form, and a sound effect is a load followed
// by a play on any free channel.
#include "game/sound.h"

FSOUND_SAMPLE* currentSample = nullptr;

FSOUND_SAMPLE* loadSample(const char* path) { return FSOUND_Sample_Load(-2, path, 41, 0); }

FSOUND_SAMPLE* playSampleFile(const char* path) {
  FSOUND_SAMPLE* sample = loadSample(path);
  FSOUND_PlaySound(-1, sample);
  return sample;
}
