// The headless host: virtual clock, scripted input, dumps, the trace and the mix as a WAV file.
#include "host/headless/headless_host.h"

#include "host/common/signals.h"
#include "platform/crt.h"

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
  return {};
}

void HeadlessHost::onFrame(uint64_t n) {
  // The signal's status, as a shell reports a process it ended: 130 for SIGINT, 143 for SIGTERM.
  if (int sig = automation::pendingStopSignal()) ce::exit(128 + sig);
  // The clock has already moved on by this frame's period (device::Clock::frame).
  wav_.catchUp(clock_.peek());
  automation::Session& s = session();
  s.present(n, clock_.peek());
  if (presented_) presented_(n, clock_.peek());
  s.postDue(n);
  s.limit(n);
}

void HeadlessHost::onShowRequest() {
  ++showRequests_;
  session().trace("show");
}

}  // namespace headless
