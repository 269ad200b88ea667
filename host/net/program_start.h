// The program's network session: its transport (ENet, or libwebsockets' client through a relay
// room) and the session for --host, --join or --watch; the seat kept in the instance folder.
#pragma once
#include <string>

#include "host/common/lockstep_source.h"
#include "host/common/options.h"
#include "host/net/transport_start.h"

namespace net {

// The seat kept in the file "seat" of the instance folder (--instance-dir, else the desktop's
// own; "": nowhere), written whole (a temporary file renamed) and readable by its owner only.
void keepSeatIn(const std::string& instanceFolder, StartHooks* hooks);
// Opens the transport and starts the session (the host waits for its player; a joiner takes the
// host's fps and device into *o). 0 with *out set (it lives until the process ends), else the exit
// status after one line on stderr. The run ends (the device's exit) when the session ends.
int startSession(automation::Options* o, NetSession** out, const StartHooks& hooks = {});

}  // namespace net

namespace net {
// The session as the device's sessions see it.
automation::LockstepSource* lockstepOf(NetSession* session);
}  // namespace net
