// Clip files made from the device's frames: an MP4 (H.264 video and AAC sound, through FFmpeg's
// libraries) and an animated GIF (colours chosen by libimagequant, written by giflib). Both write
// into a file descriptor the caller made; the caller gives it its final name once finish() worked.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace clip {

constexpr int kWidth = 240, kHeight = 320;   // the device's picture

class Writer {
 public:
  virtual ~Writer() = default;
  // The next frame, 240x320 8-bit RGB (3 bytes a pixel, rows top down).
  virtual bool frame(const uint8_t* rgb) = 0;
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

// An MP4 at `fps` frames a second, each device pixel a scale x scale block (scale even), written
// to `path` (an existing empty file the writer opens by name: the MP4 muxer reads it back to move
// its index to the front). *why says what failed when it returns nullptr; *encoder names the
// video encoder used.
std::unique_ptr<Writer> makeMp4(const std::string& path, int fps, int scale, std::string* encoder,
                                std::string* why);
// A GIF at `fps` (1 to 100) frames a second written into `fd` (left open: the caller closes it).
std::unique_ptr<Writer> makeGif(int fd, int fps, int scale, std::string* why);

// The delay of frame k (1, 2, ...) of a GIF at fps frames a second, in hundredths: frame k ends at
// floor(k * 100 / fps), so the delays sum to the clip's true length (30 fps: 3, 3, 4, 3, 3, 4...).
inline int gifDelay(uint64_t k, int fps) {
  return static_cast<int>(k * 100 / fps - (k - 1) * 100 / fps);
}

}  // namespace clip
