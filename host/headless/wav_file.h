// The mix written as a WAV file (22050 Hz, stereo, 16-bit), rendered up to the virtual clock.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/common/failure.h"

namespace headless {

class WavFile {
 public:
  WavFile() = default;
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Creates the file with a header of zero sizes; a usage failure names --audio-out.
  automation::Outcome open(const std::string& path, uint32_t tick);
  bool isOpen() const { return file_ != nullptr; }
  // Renders the mix from the last call up to the clock reading `tick` (modulo 2^32).
  void catchUp(uint32_t tick);
  // Writes the real sizes into the header and closes the file.
  void close();

 private:
  std::FILE* file_ = nullptr;
  uint64_t bytes_ = 0;
  uint64_t framesRendered_ = 0;
  uint32_t lastTick_ = 0;   // the clock when the audio was last brought up to date
  uint64_t elapsedMs_ = 0;  // virtual milliseconds since the file was opened
};

}  // namespace headless
