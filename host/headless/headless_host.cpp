// The headless host: virtual clock, scripted input, dumps, the trace and the mix as a WAV file.
#include "host/headless/headless_host.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "host/common/checksum.h"
#include "host/common/signals.h"
#include "platform/crt.h"
#include "platform/device.h"
#include "platform/message.h"

namespace headless {
namespace {

automation::SessionHooks keeping(automation::SessionHooks hooks, KeepTrace keep,
                                 std::vector<std::string>* lines) {
  if (keep == KeepTrace::Yes) hooks.onLine = [lines](const std::string& l) { lines->push_back(l); };
  return hooks;
}

}  // namespace

HeadlessHost::HeadlessHost(const automation::Options& options, automation::SessionHooks hooks,
                           KeepTrace keep, automation::ExitPath* path)
    : AutomatedHost(options, keeping(std::move(hooks), keep, &trace_), path),
      audioOut_(options.headless.audioOut),
      clock_(0, options.fps) {
  exitPath().at(automation::ExitPath::Sound, [this](int) {
    // The checkpoints' copies go first: killed and reaped, none outlives the run or holds its
    // files a moment longer.
    if (checkpoints_) checkpoints_->release(UINT64_MAX);
    wav_.catchUp(clock_.peek());
    wav_.close();
    if (wav_.failed()) exitPath().noteOutputFailure();
  });
}

HeadlessHost::~HeadlessHost() { exitPath().at(automation::ExitPath::Sound, nullptr); }

automation::Outcome HeadlessHost::open() {
  if (opened_) return {};
  if (auto f = session().open()) return f;
  if (!audioOut_.empty())
    if (auto f = wav_.open(audioOut_, clock_.peek())) return f;
  opened_ = true;
  return {};
}

automation::Outcome HeadlessHost::install() {
  if (auto f = open()) return f;
  AutomatedHost::install(&clock_);
  holdCheckpoint(0);  // the frame-0 events posted: the game has not started
  return {};
}

void HeadlessHost::checkSync(int k, std::unique_ptr<automation::Checkpoints> checkpoints) {
  checkpoints_ = std::move(checkpoints);
  sync_ = std::make_unique<automation::SyncCheck>(k, checkpoints_.get());
  syncMix_ = automation::MixRenderer(clock_.peek());
  // In the copy, as it starts to run again: everything the run writes goes silent.
  checkpoints_->onRunAgain([this](uint64_t from) {
    session().silence();
    wav_.silence();
    plantFault(from);
  });
}

// The checkpoint of the boundary after frame n. A run again takes none: it is a checkpoint.
void HeadlessHost::holdCheckpoint(uint64_t n) {
  if (!sync_ || checkpoints_->runningAgain()) return;
  if (auto f = sync_->boundary(n)) {
    device::tell("--sync-test: " + f->message);
    ce::exit(f->status());
  }
}

// Chosen: the mix a frame is compared by is what the run renders anyway, the WAV's with
// --audio-out (rendering it a second time would move the mix on twice and change the file);
// else the host renders it itself, in the WAV's pieces, and nothing hears it.
void HeadlessHost::renderSound() {
  const uint32_t tick = clock_.peek();
  if (!checkpoints_) return wav_.catchUp(tick);
  auto keep = [this](const int16_t* samples, int frames) {
    shown_.samples += static_cast<uint32_t>(frames);
    shown_.samplesCrc =
        automation::crc32(shown_.samplesCrc, samples, static_cast<size_t>(frames) * 2 * 2);
  };
  if (!audioOut_.empty())
    wav_.catchUp(tick, keep);
  else
    syncMix_.catchUp(tick, [&](const int16_t* samples, int frames) {
      keep(samples, frames);
      return true;
    });
}

void HeadlessHost::plantFault(uint64_t from) {
#ifdef ZYRN_TEST_FAULTS
  const char* fault = std::getenv("ZYRN_TEST_CHECKPOINT_FAULT");
  if (!fault) return;
  const std::string f = fault;
  const size_t colon = f.find(':');
  if (colon == std::string::npos || std::strtoull(f.c_str() + colon + 1, nullptr, 10) != from)
    return;
  const std::string what = f.substr(0, colon);
  if (what == "tick") {
    clock_.set(clock_.peek() + 1);
  } else if (what == "sound") {
    int16_t one[2];
    device::renderAudio(one, 1);
  }
#else
  (void)from;
#endif
}

void HeadlessHost::onTrace(const std::string& line) {
  if (checkpoints_) {
    ++shown_.calls;
    shown_.callsCrc = automation::crc32(shown_.callsCrc, line.data(), line.size());
    shown_.callsCrc = automation::crc32(shown_.callsCrc, "\n", 1);
  }
  AutomatedHost::onTrace(line);
}

void HeadlessHost::onExit(int code) {
  // A run again that the game ends (it never should: its input is the run's) ends in _exit,
  // before any step of the run's exit path.
  if (checkpoints_ && checkpoints_->runningAgain()) checkpoints_->endAgain();
  AutomatedHost::onExit(code);
}

void HeadlessHost::onFrame(uint64_t n) {
  const bool again = checkpoints_ && checkpoints_->runningAgain();
  // The signal's status, as a shell reports a process it ended: 130 for SIGINT, 143 for SIGTERM.
  // (A run again is ended by its run.)
  if (!again)
    if (int sig = automation::pendingStopSignal()) ce::exit(128 + sig);
  // The clock has already moved on by this frame's period (device::Clock::frame).
  renderSound();
  automation::Session& s = session();
  s.present(n, clock_.peek());
  if (presented_) presented_(n, clock_.peek());
  if (checkpoints_) {
    automation::FrameRecord r = shown_;
    shown_ = {};
    r.frame = n;
    r.tick = clock_.peek();
    r.checksum = automation::screenChecksum();
    if (again) {
      checkpoints_->ranFrame(r);  // (at its last frame the run again ends here)
    } else {
      std::optional<std::string> outOfSync;
      if (auto f = sync_->frame(r, &outOfSync)) {
        device::tell("--sync-test: " + f->message);
        ce::exit(f->status());
      }
      // Told as a network session tells its devices' difference, and with its status.
      if (outOfSync) {
        device::tell(*outOfSync);
        ce::exit(automation::kOutOfSyncStatus);
      }
    }
  }
  s.postDue(n);
  s.limit(n);
  holdCheckpoint(n);
}

void HeadlessHost::onShowRequest() {
  ++showRequests_;
  session().trace("show");
}

}  // namespace headless
