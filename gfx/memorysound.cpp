// A sound file held in memory and handed whole to the system's simple sound player.
#include "gfx/memorysound.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "gfx/paths.h"
#include "platform/win.h"

// Holds what could be read: a file that shrinks between its size and its read keeps the bytes
// read; nothing read (or no memory) leaves the sound empty.
MemorySound::MemorySound(const char* name) {
  const long size = fileSize(name);
  if (size <= 0) return;
  data_ = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
  if (!data_) return;
  std::FILE* f = openResource(name);
  size_t got = 0;
  if (f) {
    got = std::fread(data_, 1, static_cast<size_t>(size), f);
    std::fclose(f);
  }
  if (got == 0) {
    delete[] data_;
    data_ = nullptr;
    return;
  }
  size_ = static_cast<long>(got);
}

MemorySound::~MemorySound() { delete[] data_; }

void MemorySound::play() const {
  if (!data_) return;
  // Mended: the player is handed a pointer only and reads as many bytes as the data's RIFF
  // header says; a short or corrupt file would make it read past the block, so only a whole
  // RIFF file that fits in what was read is played.
  if (size_ < 12 || std::memcmp(data_, "RIFF", 4) != 0) return;
  const uint32_t stated = static_cast<uint32_t>(data_[4] | (data_[5] << 8) | (data_[6] << 16)) |
                          (static_cast<uint32_t>(data_[7]) << 24);
  if (static_cast<uint64_t>(stated) + 8 > static_cast<uint64_t>(size_)) return;
  // With SND_MEMORY the "name" is the whole file in memory; SND_ASYNC returns at once.
  sndPlaySoundW(reinterpret_cast<LPCWSTR>(data_), SND_MEMORY | SND_ASYNC);
}
