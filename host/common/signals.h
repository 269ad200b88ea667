// SIGINT and SIGTERM as a request to end cleanly: the host ends the run at its next frame through
// the normal exit path (trace closed, WAV finalised, temporary folder removed).
#pragma once

namespace automation {
// Installs the handlers (they only note the signal).
void installStopSignals();
// The signal that asked the run to stop, 0 when none did.
int pendingStopSignal();
}  // namespace automation
