// The desktop replay viewer's bar, along the foot of the device's picture: its line, its track
// with the matches' marks and where the picture is, and the frame a click on it asks for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/common/match_marks.h"

namespace sdlhost {

// The bar's line: "FRAME/LENGTH  M:SS.CC  SPEED", the clock's reading at the frame; paused,
// "PAUSE SPEED": the speed play resumes at.
std::string barText(uint64_t frame, uint64_t length, uint32_t tick, int k, bool paused);

// The bar as an overlay of the device's size (ARGB, transparent above it): the line, the track
// with the matches' starts (green) and ends (red) and where the picture is. `tick` is the device's
// clock at the frame (what the session had lasted then).
std::vector<uint32_t> drawBar(uint64_t frame, uint64_t length, uint32_t tick, int k, bool paused,
                              const automation::MatchMarks& marks);

// Whether device row y is on the bar.
bool onBar(int y);
// The frame a click at device column x on the bar asks for: the track's left end is the first
// frame, its right end the last; beyond either end, that end.
uint64_t barFrameAt(int x, uint64_t length);

}  // namespace sdlhost
