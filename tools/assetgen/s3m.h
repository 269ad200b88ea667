// A Scream Tracker 3 module writer: header "SCRM", sample instruments "SCRS" with 16-bit data,
// packed 64-row patterns.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace s3m {

constexpr uint8_t kNoNote = 255;
constexpr uint8_t kNoteOff = 254;
constexpr uint8_t kNoVolume = 255;
constexpr int kRows = 64;
constexpr int kMaxChannels = 16;

// Effect commands by letter: A set speed, B jump to order, C break, D volume slide, H vibrato...
constexpr uint8_t command(char letter) { return uint8_t(letter - 'A' + 1); }

// A note by octave and semitone (0 = C) as the pattern stores it.
constexpr uint8_t note(int octave, int semitone) { return uint8_t(octave << 4 | semitone); }
// A note counted in semitones from C-0.
constexpr uint8_t noteFromIndex(int index) { return note(index / 12, index % 12); }

struct Cell {
  uint8_t note = kNoNote;
  uint8_t instrument = 0;  // 1-based, 0 none
  uint8_t volume = kNoVolume;
  uint8_t command = 0;
  uint8_t info = 0;
};

struct Pattern {
  std::array<std::array<Cell, kMaxChannels>, kRows> rows{};
};

struct Sample {
  std::string name;      // up to 27 characters
  std::string fileName;  // up to 12
  std::vector<int16_t> data;
  bool loop = false;
  uint32_t loopStart = 0, loopEnd = 0;
  int volume = 64;
  uint32_t c2spd = 8363;  // the rate at which C-4 plays
};

struct Song {
  std::string name;
  int speed = 6, tempo = 125, globalVolume = 64, masterVolume = 48;
  int channels = 4;
  std::array<int, kMaxChannels> pan{};  // 0 left .. 15 right
  std::vector<uint8_t> orders;
  std::vector<Sample> samples;
  std::vector<Pattern> patterns;
};

std::vector<uint8_t> write(const Song& song);

}  // namespace s3m
