// SIGINT, SIGTERM and SIGHUP as a request to end cleanly: the host ends the run at its next frame
// (a network wait at its next turn) through the normal exit path (trace closed, WAV finalised,
// temporary folder removed), with status 128 + the signal.
#pragma once

namespace automation {
// Installs the handlers (they only note the signal).
void installStopSignals();
// Their default handlers again: the desktop's window library then installs its own, which make
// SIGINT and SIGTERM the window's close (status 0).
void defaultStopSignals();
// The signal that asked the run to stop, 0 when none did.
int pendingStopSignal();
}  // namespace automation
