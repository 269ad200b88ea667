// libFuzzer target of the sound library's file loading: the input is written as a sample and as a
// module into a storage folder of the target's own, then FSOUND_Sample_Load and FMUSIC_LoadSong
// read them through the device's files, play what loaded and mix a little of it. The sanitizers
// catch any read or write past a buffer, any undefined arithmetic and any leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/fmod.h"

namespace {
std::string root;

void writeFile(const std::string& path, const uint8_t* bytes, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (n && std::fwrite(bytes, 1, n, f) != n) std::abort();
  if (std::fclose(f) != 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zyrn-sound-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  root = pattern;
  device::Config config;
  config.storageRoot = root;
  device::boot(config);
  std::atexit([] {
    unlink((root + "/f.wav").c_str());
    unlink((root + "/f.s3m").c_str());
    rmdir(root.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  writeFile(root + "/f.wav", bytes, n);
  writeFile(root + "/f.s3m", bytes, n);
  if (!FSOUND_Init(22050, 32, 0)) std::abort();
  FSOUND_SAMPLE* sample = FSOUND_Sample_Load(FSOUND_UNMANAGED, "\\f.wav", 0, 0);
  if (sample) FSOUND_PlaySound(FSOUND_FREE, sample);
  FMUSIC_MODULE* song = FMUSIC_LoadSong("/f.s3m");
  if (song) FMUSIC_PlaySong(song);
  std::vector<int16_t> out(2 * 2048);
  device::renderAudio(out.data(), 2048);
  FSOUND_Close();
  return 0;
}
