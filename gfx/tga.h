// TGA pictures (8-bit indexed with a 24-bit palette, or 16-bit 1-5-5-5) read from the
// executable's folder, and the paths of files beside the executable.
#pragma once
#include <cstddef>
#include <cstdint>
#include "gfx/backbuffer.h"
#include "platform/win.h"

struct TgaHeader {
  int32_t idLength, colourMapType, imageType, colourMapFirst, colourMapLength, colourMapEntrySize;
  int32_t xOrigin, yOrigin, width, height, pixelDepth;
};
extern TgaHeader tgaHeader;

// The executable's folder with its trailing backslash, then name; one shared buffer. An empty
// string when the joined path would not fit its 100 bytes (the loaders then return 0).
char* resourcePath(const char* name);
WCHAR* resourcePathW(const WCHAR* name);
void parseTgaHeader(const unsigned char* bytes);
// 1 when the file opened and was converted (width x height pixels, top row first), 0 otherwise.
int loadTga(const char* name, int width, int height, Rgb565* destination);
int loadTgaIndexed(const char* name, int width, int height, uint8_t* indices, Rgb565* palette);
long fileSize(const char* name);

// A whole file from the executable's folder held in memory, played with the simple sound player.
class MemorySound {
 public:
  explicit MemorySound(const char* name);
  ~MemorySound();
  MemorySound(const MemorySound&) = delete;
  MemorySound& operator=(const MemorySound&) = delete;
  void play() const;
  const unsigned char* data() const { return data_; }
  long size() const { return size_; }
 private:
  unsigned char* data_ = nullptr;
  long size_ = 0;
};

// The fatal-error screens: draw, wait for a fresh tap, shut down. Nothing in the game calls them.
[[noreturn]] void tgaFailedScreen(const char* name);
[[noreturn]] void fatalErrorScreen(const char* message);
