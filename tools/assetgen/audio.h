// Sounds for the generator: the effect samples, the module's instruments and the module itself.
#pragma once
#include <cstdint>
#include <vector>

namespace audio {

constexpr int kRate = 22050;

// A mono 16-bit PCM WAV file.
std::vector<uint8_t> wavMono16(const std::vector<int16_t>& samples, int rate);
// Floating-point signal (about -1..1) to 16-bit, scaled so its peak is `peak` of full scale.
std::vector<int16_t> normalize(const std::vector<double>& signal, double peak);

// The game's three effects, at 22050 Hz.
std::vector<double> cycleStart();  // a cycle starting up, about 1 s
std::vector<double> cycleTurn();   // a short turn, about 0.15 s
std::vector<double> cycleCrash();  // a crash, about 1 s

// The music, a Scream Tracker 3 module with its own instruments.
std::vector<uint8_t> musicModule();

}  // namespace audio
