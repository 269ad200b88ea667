// Where the matches are in a replay, from its trace: the one rule the desktop viewer and the page
// mark their bars by.
//
// A match begins with its intro and is under way once the cycle's sound the intro ends in plays;
// it ends as a cycle explodes (that sound). The title plays the same cycle sound once, after it
// starts the menu's music: that one is no match's, and a recording that never leaves the menu has
// no mark. The start's mark is the intro's first frame: the splash that stays 500 ms, then
// "ZYRN." that stays a second (the last such pair of frames before the start's sound; without one,
// the frame the sound started on). The end's mark is the frame on the screen as the explosion's
// sound started.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace automation {

struct MatchMarks {
  std::vector<uint64_t> starts, ends;
};

// Reads a trace a line at a time (the plain replay's, or the page's scan's).
class MatchMarker {
 public:
  void line(const std::string& traceLine);
  const MatchMarks& marks() const { return marks_; }
  // The frame last traced.
  uint64_t frame() const { return frame_; }

 private:
  MatchMarks marks_;
  uint64_t frame_ = 0;
  // The last three frames' numbers and clock readings, newest last.
  uint64_t n_[3] = {0, 0, 0};
  uint32_t tick_[3] = {0, 0, 0};
  int seen_ = 0;
  uint64_t intro_ = 0;          // the last intro's first frame since the last start (0: none)
  bool titleSoundDue_ = false;  // the title's music started: its cycle sound comes next
};

}  // namespace automation
