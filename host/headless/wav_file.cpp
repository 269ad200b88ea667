// The mix as a WAV file. A stored file is always a valid WAV of what it holds: samples go out a
// second at a time, each time followed by a header stating them, so a run killed at any point
// leaves a file that plays up to its last whole second (or to its end, when it ended normally).
// A pipe or a device cannot be written twice at one place: it gets the header of a stream of
// unknown length first (both sizes 0xFFFFFFFF, as sox and ffmpeg write to a pipe; readers take the
// samples up to the end of the stream), then the samples as they come.
#include "host/headless/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/common/descriptors.h"
#include "host/common/mix_render.h"
#include "host/common/output_file.h"
#include "host/common/script.h"
#include "platform/device.h"
#include "platform/message.h"

namespace headless {
namespace {

constexpr int kChannels = 2;
constexpr size_t kHeaderBytes = 44;
constexpr size_t kBytesPerSecond = device::kAudioRate * kChannels * 2;

void put16(unsigned char* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

// A canonical 44-byte PCM header. Mended: a WAV's sizes are 32-bit; a longer mix keeps its
// samples but says the largest size instead of a size wrapped round to a short one. `stream`: the
// length is not known (both sizes kUnknownLength).
void wavHeader(unsigned char* h, uint64_t sampleBytes, bool stream = false) {
  const uint32_t dataBytes =
      stream ? kUnknownLength
             : static_cast<uint32_t>(std::min<uint64_t>(sampleBytes, 0xFFFFFFFFull - 36));
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, stream ? kUnknownLength : 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, kChannels);
  put32(h + 24, device::kAudioRate);
  put32(h + 28, kBytesPerSecond);  // bytes per second
  put16(h + 32, kChannels * 2);    // bytes per frame
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
}

bool writeHeader(int fd, uint64_t sampleBytes) {
  unsigned char h[kHeaderBytes];
  wavHeader(h, sampleBytes);
  return pwrite(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
}

}  // namespace

WavFile::~WavFile() {
  if (fd_ >= 0) ::close(fd_);
}

automation::Outcome WavFile::open(const std::string& path, uint32_t tick) {
  std::string why;
  fd_ = automation::openOutput(path, true, &why);
  if (fd_ < 0)
    return automation::usage("--audio-out: cannot write '" + automation::excerpt(path, 1024) +
                             "': " + why);
  path_ = path;
  struct stat st;
  stream_ = fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode);
  unsigned char h[kHeaderBytes];
  wavHeader(h, 0, stream_);
  if (!automation::writeAll(fd_, h, sizeof h)) {
    int error = errno;
    // A header cut short is no WAV: nothing rather than that. Should cutting it fail too, the
    // write's error is still the one told.
    if (!stream_) {
      [[maybe_unused]] const int cut = ftruncate(fd_, 0);
    }
    ::close(fd_);
    fd_ = -1;
    failed_ = true;
    return automation::output("--audio-out: cannot write '" + automation::excerpt(path, 1024) +
                              "': " + automation::writeError(path, error));
  }
  mix_ = automation::MixRenderer(tick);
  rendering_ = true;
  return {};
}

void WavFile::fail(int error) {
  failed_ = true;
  device::tell("--audio-out: cannot write '" + automation::excerpt(path_, 1024) +
               "': " + automation::writeError(path_, error));
}

// Chosen: the mix is rendered the same way whatever becomes of the file (a write failed, a
// checkpoint's copy writes nothing): the mix's state is the device's, and a run again from a
// checkpoint must render what the run did.
void WavFile::catchUp(uint32_t tick, const std::function<void(const int16_t*, int)>& also) {
  if (!rendering_) return;
  mix_.catchUp(tick, [&](const int16_t* buf, int n) {
    if (also) also(buf, n);
    if (silent_ || failed_ || fd_ < 0) return true;
    size_t at = pending_.size();
    pending_.resize(at + static_cast<size_t>(n) * kChannels * 2);
    for (int i = 0; i < n * kChannels; ++i)
      put16(&pending_[at + 2 * i], static_cast<uint16_t>(buf[i]));
    if (pending_.size() >= kBytesPerSecond) flush();
    return true;
  });
}

bool WavFile::flush() {
  if (fd_ < 0 || failed_ || silent_) return false;
  bool ok = automation::writeAll(fd_, pending_.data(), pending_.size());
  int error = errno;
  const size_t bytes = pending_.size();
  pending_.clear();
  if (stream_) {
    if (!ok) fail(error ? error : EIO);
    return ok;
  }
  // A write that failed part way is cut off again, so the file holds what its header states.
  if (ok)
    written_ += bytes;
  else if (ftruncate(fd_, static_cast<off_t>(kHeaderBytes + written_)) != 0) {
  }
  if (ok && !writeHeader(fd_, written_)) {
    ok = false;
    error = errno;
  } else if (!ok) {
    writeHeader(fd_, written_);  // in place: it needs no new space
  }
  if (!ok) fail(error ? error : EIO);
  return ok;
}

void WavFile::close() {
  rendering_ = false;
  if (fd_ < 0 || silent_) return;
  flush();
  if (::close(fd_) != 0 && !failed_) fail(errno);
  fd_ = -1;
}

}  // namespace headless
