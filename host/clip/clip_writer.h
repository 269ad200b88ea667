// Clip files made from the device's frames: an MP4 (H.264 video and AAC sound, through FFmpeg's
// libraries) and an animated GIF (colours chosen by libimagequant, written by giflib). Both write
// into a file descriptor the caller made; the caller gives it its final name once finish() worked.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/common/picture.h"

namespace clip {

constexpr int kWidth = picture::kWidth, kHeight = picture::kHeight;  // the device's picture

class Writer {
 public:
  virtual ~Writer() = default;
  // The next frame, 240x320 8-bit RGB (3 bytes a pixel, rows top down), on from `startMs` to
  // `endMs` after the clip's start: the span of the device's clock its sound was rendered over
  // (the previous frame's end to its own; the counter's readings, so a wait of the game that
  // presents nothing keeps the frame up for its length, as the window did).
  virtual bool frame(const uint8_t* rgb, uint64_t startMs, uint64_t endMs) = 0;
  // The sound that goes with the frames so far: `frames` stereo 16-bit samples at 22050 Hz.
  virtual bool audio(const int16_t* samples, int frames) = 0;
  // Writes what is left and closes the file; false when something could not be written.
  virtual bool finish() = 0;
  // Why the last call failed (errno's text or the library's).
  const std::string& error() const { return error_; }
  // Whether the failure was the disk's (space, size limit, a write that failed) rather than the
  // encoder's.
  int errorNumber() const { return errno_; }

 protected:
  std::string error_;
  int errno_ = 0;
};

// An MP4 at `fps` frames a second (each frame stamped with its start in milliseconds), each device
// pixel a scale x scale block (scale even), written to `path` (an existing empty file the writer
// opens by name: the MP4 muxer reads it back to move its index to the front). *why says what failed
// when it returns nullptr; *encoder names the video encoder used.
std::unique_ptr<Writer> makeMp4(const std::string& path, int fps, int scale, std::string* encoder,
                                std::string* why);
// A GIF at `fps` (1 to 100) frames a second written into `fd` (left open: the caller closes it).
std::unique_ptr<Writer> makeGif(int fd, int fps, int scale, std::string* why);

// The delay in hundredths of a GIF frame on from startMs to endMs: each frame ends at its end's
// whole hundredth, so the delays sum to the clip's true length (at 30 fps with no wait, ends at
// 33, 66, 100, ... ms: 3, 3, 4, 3, 3, 4...).
inline int gifDelay(uint64_t startMs, uint64_t endMs) {
  return static_cast<int>(endMs / 10 - startMs / 10);
}

}  // namespace clip
