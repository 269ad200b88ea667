// The screen memory of the iPAQ H3800, which the game writes directly on that device:
// a landscape array of 240 rows of 320 16-bit pixels, 640 bytes per row, from 0xAC050020.
#pragma once
#include <cstdint>

constexpr uint32_t kH3800ScreenBase = 0xAC050020u;
constexpr uint32_t kH3800ScreenBytes = 240u * 640u;

// The host address standing for a device address inside the screen memory, or null for an
// address outside it. The block exists on every device profile; only the H3800 shows it.
unsigned char* h3800ScreenAddress(uint32_t deviceAddress);
