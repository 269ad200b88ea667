// The system's simple sound player (the device's own voice, apart from the sound library in
// fmod.h). win.h includes this header as well.
#pragma once
#include "platform/windef.h"

constexpr UINT SND_ASYNC = 0x0001;
constexpr UINT SND_MEMORY = 0x0004;

// Plays a WAV sound, cutting the one playing; a null sound stops it. With SND_MEMORY, sound
// points at a whole WAV file in memory, else it is a device path. FALSE when it cannot be played.
BOOL sndPlaySoundW(LPCWSTR sound, UINT flags);
