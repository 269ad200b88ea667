// The program's network session: the transport and the session for --host, --join or --watch.
#pragma once
#include "host/common/lockstep_source.h"
#include "host/common/options.h"

namespace net {

class NetSession;

// Opens the transport and starts the session (the host waits for its player; a joiner takes the
// host's fps and device into *o). 0 with *out set (it lives until the process ends), else the exit
// status after one line on stderr.
int startSession(automation::Options* o, NetSession** out);

}  // namespace net

namespace net {
// The session as the device's sessions see it.
automation::LockstepSource* lockstepOf(NetSession* session);
}  // namespace net
