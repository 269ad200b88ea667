// The program's network session: the transport and the session for --host, --join or --watch.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "host/common/lockstep_source.h"
#include "host/common/options.h"

namespace net {

class NetSession;
struct SessionEvent;

// Opens the transport and starts the session (the host waits for its player; a joiner takes the
// host's fps and device into *o). 0 with *out set (it lives until the process ends), else the exit
// status after one line on stderr.
// `listening` is told the host's port before it waits; `serve` runs while it waits (false: the
// player closed the window, the run ends with status 0).
struct StartHooks {
  std::function<void(uint16_t port)> listening;
  // Through a relay, instead of `listening`: the room's code and the relay (ws://HOST:PORT).
  std::function<void(const std::string& code, const std::string& relay)> inRoom;
  std::function<bool()> serve;
  // In: this side's device storage folder. Out: the folder the device boots on (a joiner's
  // private copy of the host's files), and the private folder to remove when the run ends ("").
  std::string* deviceFolder = nullptr;
  std::string* privateCopy = nullptr;
  // Where a guest keeps its seat's secret between runs (NetSession::loadSeat/saveSeat); unset:
  // nowhere (it cannot come back as the same player).
  std::function<std::string()> loadSeat;
  std::function<void(const std::string&)> saveSeat;
  // Told of the session's events from its start on (NetSession::listen).
  std::function<void(const SessionEvent&)> onEvent;
};

// The seat kept in the file "seat" of the instance folder (--instance-dir, else the desktop's
// own; "": nowhere), written whole (a temporary file renamed) and readable by its owner only.
void keepSeatIn(const std::string& instanceFolder, StartHooks* hooks);
int startSession(automation::Options* o, NetSession** out, const StartHooks& hooks = {});

}  // namespace net

namespace net {
// The session as the device's sessions see it.
automation::LockstepSource* lockstepOf(NetSession* session);
}  // namespace net

namespace sdlhost {
class SdlHost;
}

namespace net {
// The desktop's part of a session: its window served while the session waits, the banner
// ("WAITING FOR THE OTHER PLAYER", "PAUSED BY THE GUEST"), the help's session line, the pause
// told both ways.
void attachDesktop(NetSession* session, sdlhost::SdlHost* host);
}  // namespace net
