// WAV files for the sound library and the simple sound player: a RIFF WAVE file of integer PCM
// (8, 16, 24 or 32 bits) or 32-bit float, any channel count (mixed down to mono), read into
// 16-bit mono frames. Inside the platform library only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sound {

struct Pcm {
  std::vector<int16_t> frames;  // mono
  int rate = 0;                 // frames per second
};

// Parses a whole WAV file held in memory. False, with a short reason in *why, when the data is
// not a WAV it can play (no RIFF/WAVE header, no fmt or data chunk, an unknown encoding, no
// frames). A data chunk that claims more than the file holds is cut to what is there.
bool parseWav(const unsigned char* data, size_t size, Pcm* out, std::string* why);

// The size a RIFF file in memory states for itself (8 + its RIFF length), or 0 when data does not
// start with a RIFF WAVE header. Reads 12 bytes.
size_t riffFileSize(const unsigned char* data);

// Reads a whole file from a device path (through the device's storage folder). False with a
// reason ("cannot be opened", "is empty", "is too large") otherwise.
bool readDeviceFile(const char* devicePath, std::vector<unsigned char>* out, std::string* why);

}  // namespace sound
