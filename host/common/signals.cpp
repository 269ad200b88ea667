// SIGINT and SIGTERM noted for the host's next frame.
#include "host/common/signals.h"
#include <signal.h>
#include <csignal>

namespace automation {
namespace {
volatile std::sig_atomic_t stopSignal = 0;
void noteStop(int sig) { stopSignal = sig; }
}  // namespace

void installStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = noteStop;
  sa.sa_flags = SA_RESETHAND;   // a second signal ends the process the hard way
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int pendingStopSignal() { return stopSignal; }

}  // namespace automation
