// The mix written as a WAV file (22050 Hz, stereo, 16-bit), rendered up to the virtual clock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/common/failure.h"
#include "host/common/mix_render.h"

namespace headless {

class WavFile {
 public:
  WavFile() = default;
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Creates the file with a header of zero sizes (a pipe or a device: of unknown length); a usage
  // failure names --audio-out, an output failure when not even the header can be written.
  automation::Outcome open(const std::string& path, uint32_t tick);
  bool isOpen() const { return fd_ >= 0; }
  // Renders the mix from the last call up to the clock reading `tick` (modulo 2^32); every second
  // of sound rendered is written out with the header brought up to it. `also` is given every
  // piece rendered (its samples, its count of stereo frames), written or not.
  void catchUp(uint32_t tick, const std::function<void(const int16_t*, int)>& also = {});
  // From now on the mix is rendered as before and nothing is written, not even at close(): this
  // is a checkpoint's copy running again, whose run writes the file.
  void silence() { silent_ = true; }
  // Writes what is rendered and the header's sizes for it; false when a write failed.
  bool flush();
  // Flushes and closes the file.
  void close();
  // Whether a write failed. The failure printed one line "zyrn: --audio-out: cannot write 'FILE':
  // why" and no more is written; the file keeps the whole seconds written before, with a header
  // stating them (or is left empty when not even the header went in).
  bool failed() const { return failed_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  bool stream_ = false;
  bool rendering_ = false;  // opened and not yet closed: the mix is rendered
  bool silent_ = false;     // a pipe or a device: the header of unknown length, written once
  std::string path_;
  void fail(int error);
  std::vector<unsigned char> pending_;  // rendered, not yet written
  uint64_t written_ = 0;                // sample bytes in the file
  automation::MixRenderer mix_;         // from the clock's reading when the file was opened
};

}  // namespace headless
