// The automation both hosts share.
#include "host/common/session.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include "host/common/checksum.h"
#include "host/common/png.h"
#include "platform/crt.h"
#include "platform/device.h"

namespace automation {

void screenPicture(std::vector<uint16_t>* out) {
  out->resize(240 * 320);
  device::decodeScreen(out->data());
}

Session::Session(const Options& options, SessionHooks hooks)
    : script_(options.script),
      stream_(options.scriptStream),
      maxFrames_(options.frames),
      dumps_(options.dumps),
      tracePath_(options.tracePath),
      recordPath_(options.recordPath),
      hooks_(std::move(hooks)) {
  header_.fps = options.fps;
  header_.profile = options.profile;
  header_.version = ZYRN_VERSION;
  dumped_.assign(dumps_.size(), false);
}

Session::~Session() { closeFiles(); }

Outcome Session::open() {
  auto create = [&](const std::string& path, const char* option, std::FILE** f) -> Outcome {
    if (path.empty() || *f) return {};
    *f = std::fopen(path.c_str(), "w");
    if (*f) return {};
    return usage(std::string(option) + ": cannot write '" + excerpt(path, 1024) +
                 "': " + std::strerror(errno));
  };
  if (auto f = create(tracePath_, "--trace", &trace_)) return f;
  bool fresh = !record_;
  if (auto f = create(recordPath_, "--record", &record_)) return f;
  if (record_ && fresh) {
    const std::string line = formatRecordingHeader(header_);
    std::fputs(line.c_str(), record_);
    std::fputc('\n', record_);
    recordBytes_ = line.size() + 1;
    if (std::fflush(record_) != 0) {
      int error = errno;
      std::fclose(record_);
      record_ = nullptr;
      failed_ = true;
      return output("--record: cannot write '" + excerpt(recordPath_, 1024) +
                    "': " + std::strerror(error));
    }
  }
  return {};
}

void Session::post(const Event& e) {
  // Recorded first: a quit ends the run inside postEvent.
  if (record_) writeRecord(formatEvent(e));
  postEvent(e);
}

void Session::writeRecord(const std::string& line) {
  // Flushed at once: a session killed mid-way keeps every event up to its last frame.
  writeLine(&record_, &recordBytes_, "--record", recordPath_, line);
}

void Session::failed(const char* option, const std::string& path, int error) {
  failed_ = true;
  std::fprintf(stderr, "zyrn: %s: cannot write '%s': %s\n", option, excerpt(path, 1024).c_str(),
               std::strerror(error));
}

// Chosen: an output that fails is closed at once and the run goes on (the game, the other outputs)
// to end with status 3: its whole lines stay (a line the failure cut is taken off a stored file
// again), nothing more is tried on that file.
void Session::writeLine(std::FILE** f, uint64_t* whole, const char* option,
                        const std::string& path, const std::string& line) {
  if (!*f) return;
  errno = 0;
  std::fputs(line.c_str(), *f);
  std::fputc('\n', *f);
  if (std::fflush(*f) == 0 && !std::ferror(*f)) {
    *whole += line.size() + 1;
    return;
  }
  int error = errno ? errno : EIO;
  struct stat st;
  if (fstat(fileno(*f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > *whole)
    if (ftruncate(fileno(*f), static_cast<off_t>(*whole)) != 0) {}
  std::fclose(*f);
  *f = nullptr;
  failed(option, path, error);
}

bool Session::nextStreamed() {
  if (havePending_) return true;
  if (!stream_) return false;
  std::string why;
  if (stream_->next(&pending_, &why)) return havePending_ = true;
  // The file was checked whole before the run: a bad line now means it changed since.
  if (!why.empty())
    std::fprintf(stderr, "zyrn: %s: %s (the script changed during the run; its events stop here)\n",
                 excerpt(stream_->path(), 1024).c_str(), why.c_str());
  stream_.reset();
  return false;
}

void Session::start() { postDue(0); }

void Session::postDue(uint64_t n) {
  // With a lockstep, this side's input is handed over and the frame's whole input comes back.
  auto take = [&](const Event& e) {
    if (lockstep_) localInput_.push_back(e);
    else post(e);
  };
  while (next_ < script_.size() && script_[next_].frame <= n) take(script_[next_++]);
  while (nextStreamed() && pending_.frame <= n) {
    havePending_ = false;
    take(pending_);
  }
  if (!lockstep_) return;
  std::vector<Event> local;
  local.swap(localInput_);
  for (Event e : lockstep_->exchange(n, n ? lastTick_ : 0, n ? lastCrc_ : 0, std::move(local))) {
    e.frame = n;
    post(e);
  }
}

void Session::postInput(Event e) {
  e.frame = presented_;
  if (lockstep_) localInput_.push_back(e);
  else post(e);
}

void Session::present(uint64_t n, uint32_t tick) {
  presented_ = n;
  if (lockstep_) {
    lastTick_ = tick;
    lastCrc_ = screenChecksum();
  }
  bool wantsLine = trace_ || hooks_.onLine;
  bool dumpNow = false;
  for (auto& d : dumps_) dumpNow = dumpNow || d.first == n;
  if (dumpNow) screenPicture(&picture_);
  if (wantsLine) {
    char line[64];
    std::snprintf(line, sizeof line, "frame %" PRIu64 " %" PRIu32 " %08" PRIx32, n, tick,
                  lockstep_ ? lastCrc_ : screenChecksum());
    trace(line);
  }
  if (dumpNow)
    for (size_t i = 0; i < dumps_.size(); ++i) {
      auto& d = dumps_[i];
      if (d.first != n) continue;
      dumped_[i] = true;
      errno = 0;
      if (!writePng(d.second, picture_.data())) failed("--dump-frame", d.second, errno ? errno : EIO);
    }
  device::pollInstanceRequests();
}

void Session::limit(uint64_t n) {
  if (maxFrames_ && n >= maxFrames_) {
    if (hooks_.onFrameLimit) hooks_.onFrameLimit();
    else ce::exit(0);
  }
}

void Session::trace(const std::string& line) {
  if (hooks_.onLine) hooks_.onLine(line);
  if (!trace_) return;
  // Flushed at once, so the trace of a run still going (or one that crashed) can be read.
  writeLine(&trace_, &traceBytes_, "--trace", tracePath_, line);
}

void Session::finish(int code) {
  if (finished_) return;
  finished_ = true;
  // A dump whose frame never came (the game ended before it: EXIT, quit, a signal) is an output
  // not written; a frame past --frames was refused before the run.
  for (size_t i = 0; i < dumps_.size(); ++i)
    if (!dumped_[i]) {
      failed_ = true;
      std::fprintf(stderr, "zyrn: --dump-frame: frame %" PRIu64 " never came (the run ended after "
                   "frame %" PRIu64 "): '%s' not written\n", dumps_[i].first, presented_,
                   excerpt(dumps_[i].second, 1024).c_str());
    }
  if (code == 0 && failed_) code = Failure::kOutputStatus;
  if (lockstep_) lockstep_->finish(code);
  trace("exit " + std::to_string(code));
  closeFiles();
}

void Session::closeFiles() {
  auto close = [&](std::FILE** f, const char* option, const std::string& path) {
    if (!*f) return;
    errno = 0;
    if (std::fclose(*f) != 0) failed(option, path, errno ? errno : EIO);
    *f = nullptr;
  };
  close(&trace_, "--trace", tracePath_);
  close(&record_, "--record", recordPath_);
}

}  // namespace automation
