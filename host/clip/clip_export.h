// --export: the frames --from..--to of a replayed recording made into a clip as the headless run
// goes, with a progress line on a terminal. The clip is written under a temporary name in the
// output's folder (".NAME.zyrn-tmp-PID", see output_file.h) and takes its final name only when
// whole: a run that fails or is stopped leaves nothing under that name, and one killed leaves a
// temporary the next run in that folder removes. A GIF into a pipe or a device is written into it
// as it goes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/clip/clip_writer.h"
#include "host/common/exit_path.h"
#include "host/common/mix_render.h"
#include "host/common/options.h"

namespace clip {

class Export {
 public:
  explicit Export(const automation::Options& options);
  ~Export();
  // Makes the temporary file and the writer; a usage failure names --export and the file.
  automation::Outcome open();
  // Frame n was presented and the clock reads `tick` (every frame from the first: the sound is
  // rendered all along, as --audio-out does, and kept for the range).
  void frame(uint64_t n, uint32_t tick);
  // The run ends with `code`: a whole clip takes its name; else the temporary file goes, and a
  // run that ended before the range's end (code 0) is told as a usage failure.
  void end(int code, automation::ExitPath& path);

 private:
  std::string path_, temp_;
  bool gif_ = false;
  int fps_ = 30, scale_ = 4;
  uint64_t from_ = 1, to_ = 1;
  int fd_ = -1;
  std::unique_ptr<Writer> writer_;
  bool failed_ = false, done_ = false;
  bool streamed_ = false;   // into a pipe or a device: no temporary name
  uint64_t lastFrame_ = 0;  // the frame last presented
  // The sound, rendered as --audio-out renders it, from the clock's 0 before the first frame.
  automation::MixRenderer mix_;
  uint64_t previousTick_ = 0, clipStart_ = 0;  // the clock at the frame before; at from - 1
  std::vector<uint16_t> picture_;
  std::vector<uint8_t> rgb_;
  // The progress line (only on a terminal).
  bool tty_ = false;
  int shownPercent_ = -1;
  void progress(uint64_t n);
  void writeFailed();
  void removeTemp();
};

}  // namespace clip
