// The replay viewer's frame record: what the headless `--feed` run (host/feed/feed.h) writes down
// the pipe for each frame and the viewer (host/sdl/replay_feed.h) reads, in one place.
//
// A record: "ZFRM", then the frame number, the clock's reading and the count of sound frames that
// follow the picture (three 32-bit little-endian values), the picture (240x320 RGB565,
// little-endian) and the sound rendered up to that frame since the frame before (stereo 16-bit
// samples at 22050 Hz, little-endian), exactly as --audio-out renders it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace automation {

struct FeedFrame {
  uint64_t n = 0;
  uint32_t tick = 0;
  std::vector<uint16_t> picture;  // 240x320 RGB565
  std::vector<int16_t> sound;     // stereo, 22050 Hz: what was rendered up to this frame
};

constexpr size_t kFeedHeader = 16;

// The record of frame n (its number kept to 32 bits), into *out (resized to it).
void encodeFeedRecord(uint64_t n, uint32_t tick, const std::vector<uint16_t>& picture,
                      const std::vector<int16_t>& sound, std::vector<unsigned char>* out);

// The header's parts: false when the 16 bytes are not one ("ZFRM" missing). `bodyBytes`: what
// follows it (the picture and the sound).
bool decodeFeedHeader(const unsigned char* header, uint64_t* n, uint32_t* tick, size_t* bodyBytes);

// The frame of a header's parts and its body (decodeFeedHeader's bodyBytes of them).
void decodeFeedBody(uint64_t n, uint32_t tick, const unsigned char* body, size_t bodyBytes,
                    FeedFrame* f);

}  // namespace automation
