// The automation both hosts share.
#include "host/common/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "host/common/checksum.h"
#include "host/common/picture.h"
#include "host/common/png.h"
#include "platform/crt.h"
#include "platform/device.h"
#include "platform/message.h"

namespace automation {

void screenPicture(std::vector<uint16_t>* out) {
  out->resize(picture::kPixels);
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
  // Chosen: --frames given with --replay is where the run ends, before or after the recording's
  // end (past it the game runs on without input, as with a recording that has no end line).
  if (!maxFrames_) end_ = options.recordingEnd;
}

Session::~Session() { closeFiles(); }

Outcome Session::open() {
  if (opened_) return {};
  if (!tracePath_.empty())
    if (auto f = trace_.open(tracePath_)) return f;
  if (!recordPath_.empty()) {
    if (auto f = record_.open(recordPath_)) return f;
    if (auto f = record_.write(formatRecordingHeader(header_))) {
      failed_ = true;
      return f;
    }
  }
  opened_ = true;
  return {};
}

void Session::post(const Event& e) {
  // Recorded first (flushed at once: a session killed mid-way keeps every event up to its last
  // frame); a quit ends the run inside postEvent.
  if (record_.isOpen()) frameLine(e.frame, FrameOutput::Recording, formatEvent(e));
  if (e.kind == Event::KeyTap)
    tapUps_.emplace_back(e.frame > UINT64_MAX - e.hold ? UINT64_MAX : e.frame + e.hold, e.code);
  postEvent(e);
}

void Session::frameLine(uint64_t frame, FrameOutput to, std::string line) {
  hold({frame, to, std::move(line)});
}

void Session::frameCheck(uint64_t frame, uint32_t tick, uint32_t crc) {
  HeldLine h{frame, FrameOutput::Check, {}};
  h.tick = tick;
  h.crc = crc;
  hold(std::move(h));
}

void Session::hold(HeldLine h) {
  if (silent_) return;
  const uint64_t frame = h.frame;
  held_.push_back(std::move(h));
  confirm(frame);  // (every frame is confirmed as it writes: see session.h)
}

void Session::confirm(uint64_t n) {
  while (!held_.empty() && held_.front().frame <= n) {
    HeldLine h = std::move(held_.front());
    held_.pop_front();
    switch (h.to) {
      case FrameOutput::Trace:
        trace(h.line);
        break;
      case FrameOutput::Recording:
        writeLine(record_, h.line);
        break;
      case FrameOutput::Check:
        if (lockstep_) lockstep_->check(h.frame, h.tick, h.crc);
        break;
    }
  }
}

void Session::told(const Failure& f) {
  failed_ = true;
  device::tellf("%s", f.message.c_str());
}

void Session::failed(const char* option, const std::string& path, int error) {
  failed_ = true;
  device::tell(std::string(option) + ": cannot write '" + excerpt(path, 1024) +
               "': " + writeError(path, error));
}

// Chosen: an output that fails is closed at once and the run goes on (the game, the other outputs)
// to end with status 3: its whole lines stay, nothing more is tried on that file (LineWriter).
void Session::writeLine(LineWriter& f, const std::string& line) {
  if (silent_) return;
  if (auto failure = f.write(line)) told(*failure);
}

bool Session::nextStreamed() {
  if (havePending_) return true;
  if (!stream_) return false;
  std::string why;
  if (stream_->next(&pending_, &why)) return havePending_ = true;
  // The file was checked whole before the run: a bad line now means it changed since.
  if (!why.empty())
    device::tell(excerpt(stream_->path(), 1024) + ": " + why +
                 " (the script changed during the run; its events stop here)");
  stream_.reset();
  return false;
}

void Session::start() {
  inFrame_ = true;
  postDue(0);
  if (end_ && end_->frame == 0 && end_->stop == RecordingEnd::AfterInput) stopRun();
  inFrame_ = false;
}

void Session::postDue(uint64_t n) {
  // Chosen: a tap's key-up comes before the frame's other events (its key went down first).
  for (size_t i = 0; i < tapUps_.size();) {
    if (tapUps_[i].first <= n) {
      if (lockstep_) {  // the other side gets the up with the frame's input, as its own event
        Event up;
        up.kind = Event::KeyUp;
        up.code = tapUps_[i].second;
        up.frame = n;
        localInput_.push_back(up);
      } else {
        device::postKeyUp(tapUps_[i].second);
      }
      tapUps_.erase(tapUps_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  // With a lockstep, this side's input is handed over and the frame's whole input comes back.
  // A key tap is its key down now and its key up `hold` frames on (the frames it has here without
  // a lockstep): the other side needs nothing but key events to see the same.
  auto take = [&](const Event& e) {
    if (!lockstep_) return post(e);
    if (e.kind != Event::KeyTap) return localInput_.push_back(e);
    Event down = e;
    down.kind = Event::KeyDown;
    down.hold = 0;
    localInput_.push_back(down);
    tapUps_.emplace_back(e.frame > UINT64_MAX - e.hold ? UINT64_MAX : e.frame + e.hold, e.code);
  };
  while (next_ < script_.size() && script_[next_].frame <= n) take(script_[next_++]);
  while (nextStreamed() && pending_.frame <= n) {
    havePending_ = false;
    take(pending_);
  }
  if (!lockstep_) return;
  std::vector<Event> local;
  local.swap(localInput_);
  for (Event e : lockstep_->exchange(n, std::move(local))) {
    e.frame = n;
    post(e);
  }
}

void Session::postInput(Event e) {
  e.frame = presented_;
  if (lockstep_)
    localInput_.push_back(e);
  else
    post(e);
}

void Session::present(uint64_t n, uint32_t tick) {
  // The replayed run ended in the game's own time after its last frame (its EXIT, a signal): it
  // has done so here too by now, or this frame is one it never showed.
  if (end_ && end_->stop == RecordingEnd::BeforeNext && n > end_->frame) {
    stopRun();
    return;
  }
  // A watcher holds here until it has this frame's input; an end that comes meanwhile (the host's
  // last frame was the one before) ends the run as one that went on past its last frame's input.
  if (lockstep_) lockstep_->presenting(n, tick);
  inFrame_ = true;
  presented_ = n;
  bool wantsLine = trace_.isOpen() || hooks_.onLine;
  const uint32_t crc = lockstep_ || wantsLine ? screenChecksum() : 0;
  if (lockstep_) frameCheck(n, tick, crc);
  bool dumpNow = false;
  for (auto& d : dumps_) dumpNow = dumpNow || (d.first == n && !silent_);
  if (dumpNow) screenPicture(&picture_);
  if (wantsLine) {
    char line[64];
    std::snprintf(line, sizeof line, "frame %" PRIu64 " %" PRIu32 " %08" PRIx32, n, tick, crc);
    frameLine(n, FrameOutput::Trace, line);
  }
  if (dumpNow)
    for (size_t i = 0; i < dumps_.size(); ++i) {
      auto& d = dumps_[i];
      if (d.first != n) continue;
      dumped_[i] = true;
      errno = 0;
      if (!writePng(d.second, picture_.data()))
        failed("--dump-frame", d.second, errno ? errno : EIO);
    }
  device::pollInstanceRequests();
}

void Session::limit(uint64_t n) {
  if ((maxFrames_ && n >= maxFrames_) ||
      (end_ && end_->stop == RecordingEnd::AfterInput && n >= end_->frame))
    stopRun();
  inFrame_ = false;
}

void Session::stopRun() {
  if (hooks_.onFrameLimit)
    hooks_.onFrameLimit();
  else
    ce::exit(0);
}

void Session::trace(const std::string& line) {
  if (silent_) return;
  if (hooks_.onLine) hooks_.onLine(line);
  // Flushed at once, so the trace of a run still going (or one that crashed) can be read.
  if (trace_.isOpen()) writeLine(trace_, line);
}

void Session::finish(int code) {
  if (finished_ || silent_) return;
  finished_ = true;
  // A dump whose frame never came (the game ended before it: EXIT, quit, a signal) is an output
  // not written; a frame past --frames was refused before the run. A session never opened never
  // ran (a start that handed over, a file refused): it has nothing to tell.
  for (size_t i = 0; i < dumps_.size() && opened_; ++i)
    if (!dumped_[i]) {
      failed_ = true;
      device::tell("--dump-frame: frame " + std::to_string(dumps_[i].first) +
                   " never came (the run ended after frame " + std::to_string(presented_) + "): '" +
                   excerpt(dumps_[i].second, 1024) + "' not written");
    }
  // The recording says where its run ended, so that its replay, the viewer and --export end there
  // too. Both sides of a network session present the same frames, so their lines are the same.
  if (record_.isOpen() && opened_)
    writeLine(record_, formatRecordingEnd({presented_, inFrame_ ? RecordingEnd::AfterInput
                                                                : RecordingEnd::BeforeNext}));
  if (code == 0 && failed_) code = Failure::kOutputStatus;
  if (lockstep_) lockstep_->finish(code);
  trace("exit " + std::to_string(code));
  closeFiles();
}

void Session::closeFiles() {
  if (auto f = trace_.close()) told(*f);
  if (auto f = record_.close()) told(*f);
}

}  // namespace automation
