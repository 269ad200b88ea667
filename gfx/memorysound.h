// A whole file from the executable's folder held in memory, played with the simple sound player.
// Nothing in the game uses it.
#pragma once

class MemorySound {
 public:
  // Reads the file (its size from fileSize); empty when nothing could be read.
  explicit MemorySound(const char* name);
  ~MemorySound();
  MemorySound(const MemorySound&) = delete;
  MemorySound& operator=(const MemorySound&) = delete;
  // Starts the sound and returns at once; nothing when empty or not a whole RIFF file.
  void play() const;
  const unsigned char* data() const { return data_; }
  long size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  long size_ = 0;
};
