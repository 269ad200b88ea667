// The matches' marks.
#include "host/common/match_marks.h"

#include <cstdio>

namespace automation {
namespace {

// The intro's first two pictures stay this long (game/intro.cpp): the splash, then "ZYRN.".
constexpr uint32_t kSplashMs = 500, kNameMs = 1000;

}  // namespace

void MatchMarker::line(const std::string& l) {
  unsigned long long n;
  unsigned t;
  if (l.rfind("frame ", 0) == 0) {
    // A frame line without both numbers is dropped and leaves the window untouched.
    if (std::sscanf(l.c_str(), "frame %llu %u", &n, &t) != 2) return;
    frame_ = n;
    for (int i = 0; i < 2; ++i) {
      n_[i] = n_[i + 1];
      tick_[i] = tick_[i + 1];
    }
    n_[2] = n;
    tick_[2] = static_cast<uint32_t>(t);
    // The zeroed slots must be gone before gaps mean anything, hence three frames. The uint32_t
    // differences stay right when the clock wraps. Frames 5, 6, 7 at 100, 600, 1600 ms make intro_
    // 5.
    if (++seen_ >= 3 && uint32_t(tick_[1] - tick_[0]) >= kSplashMs &&
        uint32_t(tick_[2] - tick_[1]) >= kNameMs)
      intro_ = n_[0];
  } else if (l.rfind("sound FMUSIC_PlaySong ", 0) == 0) {
    titleSoundDue_ = true;
  } else if (l == "sound FSOUND_PlaySound -1 cycle.wav") {
    if (titleSoundDue_) {
      titleSoundDue_ = false;
    } else {
      marks_.starts.push_back(intro_ ? intro_ : frame_);
    }
    // Cleared for the title's sound too, so a start without an intro of its own falls back to
    // frame_.
    intro_ = 0;
  } else if (l == "sound FSOUND_PlaySound -1 cycledead.wav") {
    marks_.ends.push_back(frame_);
  }
}

}  // namespace automation
