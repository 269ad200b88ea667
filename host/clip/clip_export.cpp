// --export.
#include "host/clip/clip_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/common/output_file.h"
#include "host/common/picture.h"
#include "host/common/session.h"
#include "platform/device.h"
#include "platform/message.h"

namespace clip {
namespace {

std::string shown(const std::string& path) { return "'" + automation::excerpt(path, 1024) + "'"; }

}  // namespace

Export::Export(const automation::Options& o)
    : path_(o.headless.exportPath), fps_(o.fps), from_(o.headless.from), to_(o.headless.to) {
  size_t dot = path_.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path_.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  gif_ = ext == "gif";
  // Chosen: a GIF's default block is 2x2 (480x640: small enough for a chat), an MP4's 4x4 (its
  // colour samples are 2x2, and 960x1280 stays sharp on a phone's screen).
  scale_ = o.desktop.scale ? o.desktop.scale : gif_ ? 2 : 4;
  tty_ = isatty(2);
}

Export::~Export() {
  if (fd_ >= 0) close(fd_);
}

automation::Outcome Export::open() {
  // Chosen: a GIF into a pipe or a device (`--export /dev/stdout.gif` is not one, but a named pipe
  // `clip.gif` is) is written as it comes, through the outputs' one open (a pipe without a reader
  // is refused after its wait); no temporary file then, as a rename would replace the pipe with a
  // file nobody reads. An MP4 needs a stored file: its index is written last, over its start.
  struct stat st;
  std::string why;
  if (stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (!gif_)
      return automation::usage("--export: " + shown(path_) +
                               " is not a stored file: an MP4 is "
                               "written into one (its index goes last); a GIF can go to a pipe");
    fd_ = automation::openOutput(path_, false, &why);
    if (fd_ < 0) return automation::usage("--export: cannot write " + shown(path_) + ": " + why);
    streamed_ = true;
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    std::string gifWhy;
    writer_ = makeGif(fd_, fps_, scale_, &gifWhy);
    if (!writer_)
      return automation::output("--export: cannot write " + shown(path_) + ": " + gifWhy);
    return {};
  }
  // The temporary: in the same folder (so the rename at the end is within one file system),
  // hidden, named for the clip and this run (a run killed on the way leaves one the next run in
  // that folder removes).
  std::string made;
  fd_ = automation::makeTemporary(path_, &made, &why);
  if (fd_ < 0) return automation::usage("--export: cannot write " + shown(path_) + ": " + why);
  temp_ = made;
  std::string encoder;
  if (gif_) {
    writer_ = makeGif(fd_, fps_, scale_, &why);
  } else {
    writer_ = makeMp4(temp_, fps_, scale_, &encoder, &why);
    if (writer_ && encoder != "libx264")
      device::tell("--export: libavcodec has no libx264; using its " + encoder + " encoder");
  }
  if (!writer_) {
    removeTemp();
    return automation::output("--export: cannot write " + shown(path_) + ": " + why);
  }
  return {};
}

void Export::frame(uint64_t n, uint32_t tick) {
  lastFrame_ = n;
  previousTick_ = mix_.elapsedMs();  // the clock at the frame before (its readings, unwrapped)
  const bool inRange = n >= from_ && n <= to_;
  mix_.catchUp(tick, [&](const int16_t* s, int count) {
    if (inRange && !failed_ && !writer_->audio(s, count)) writeFailed();
    return true;
  });
  const uint64_t elapsedMs = mix_.elapsedMs();
  if (!inRange || failed_) {
    progress(n);
    return;
  }
  automation::screenPicture(&picture_);
  rgb_.resize(picture_.size() * 3);
  for (size_t i = 0; i < picture_.size(); ++i) {  // widened as the PNGs and the window widen
    picture::Rgb c = picture::widen(picture_[i]);
    rgb_[3 * i] = c.r;
    rgb_[3 * i + 1] = c.g;
    rgb_[3 * i + 2] = c.b;
  }
  if (n == from_) clipStart_ = previousTick_;
  if (!writer_->frame(rgb_.data(), previousTick_ - clipStart_, elapsedMs - clipStart_))
    writeFailed();
  progress(n);
}

void Export::progress(uint64_t n) {
  if (!tty_) return;
  int percent = static_cast<int>(n * 100 / to_);
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  if (n < from_)
    std::fprintf(stderr, "\rzyrn: --export: running to frame %" PRIu64 "... %3d%%", from_, percent);
  else
    std::fprintf(stderr,
                 "\rzyrn: --export: frame %" PRIu64 " of %" PRIu64 " (%" PRIu64 " to %" PRIu64
                 ") %3d%%",
                 n - from_ + 1, to_ - from_ + 1, from_, to_, percent);
  std::fflush(stderr);
}

void Export::writeFailed() {
  failed_ = true;
  if (tty_ && shownPercent_ >= 0) std::fputc('\n', stderr);
  shownPercent_ = -2;
  tty_ = false;
  device::tell("--export: cannot write " + shown(path_) + ": " + writer_->error());
}

void Export::removeTemp() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

void Export::end(int code, automation::ExitPath& path) {
  if (done_) return;
  done_ = true;
  if (tty_ && shownPercent_ >= 0) std::fputc('\n', stderr);
  const bool whole = lastFrame_ >= to_;
  if (!failed_ && whole && code == 0) {
    if (!writer_->finish()) {
      writeFailed();
    } else if (streamed_) {  // into a pipe or a device: nothing to sync or to rename
      if (close(fd_) != 0) {
        failed_ = true;
        device::tell("--export: cannot write " + shown(path_) + ": " + std::strerror(errno));
      }
      fd_ = -1;
    } else if (fsync(fd_) != 0 || close(fd_) != 0) {
      fd_ = -1;
      failed_ = true;
      device::tell("--export: cannot write " + shown(path_) + ": " + std::strerror(errno));
    } else {
      fd_ = -1;
      if (rename(temp_.c_str(), path_.c_str()) != 0) {
        failed_ = true;
        device::tell("--export: cannot write " + shown(path_) + ": " + std::strerror(errno));
      } else {
        temp_.clear();
      }
    }
  }
  writer_.reset();
  removeTemp();
  if (failed_) {
    path.noteOutputFailure();
  } else if (!whole && code == 0) {
    device::tell("--export: frame " + std::to_string(to_) +
                 " is outside the recording (it ends at "
                 "frame " +
                 std::to_string(lastFrame_) + "); nothing written");
    path.noteUsageFailure();
  }
}

}  // namespace clip
