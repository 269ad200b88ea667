// SIGINT, SIGTERM and SIGHUP noted for the host's next frame (or the network's next turn).
#include "host/common/signals.h"

#include <signal.h>

#include <csignal>

namespace automation {
namespace {
volatile std::sig_atomic_t stopSignal = 0;
void noteStop(int sig) { stopSignal = sig; }
// A closed terminal (SIGHUP) ends a run as SIGINT and SIGTERM do.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

void installStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = noteStop;
  sa.sa_flags = SA_RESETHAND;  // a second signal ends the process the hard way
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

void defaultStopSignals() {
  for (int sig : kStopSignals) signal(sig, SIG_DFL);
}

int pendingStopSignal() { return stopSignal; }

}  // namespace automation
