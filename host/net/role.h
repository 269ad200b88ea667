// Who a side of a network session is: the one role of the session, its lockstep and the relay
// client. The wire has its own: Hello's and Welcome's role (packet.h: a player or a watcher) and
// the relay's role bytes (relay_link.cpp), each converted where its message is read or written;
// the command line's mode (--host, --join, --watch) is converted once, by roleOf.
#pragma once
#include <cstdint>

#include "host/common/options.h"
#include "host/net/packet.h"

namespace net {

enum class SessionRole : uint8_t { Host, Guest, Watcher };

// --host: the host; --watch: a watcher; --join (and anything else): a guest.
inline SessionRole roleOf(automation::NetOptions::Mode mode) {
  return mode == automation::NetOptions::Mode::Host    ? SessionRole::Host
         : mode == automation::NetOptions::Mode::Watch ? SessionRole::Watcher
                                                       : SessionRole::Guest;
}

// "host", "guest", "watcher" (the help's session line).
inline const char* roleName(SessionRole r) {
  return r == SessionRole::Host ? "host" : r == SessionRole::Guest ? "guest" : "watcher";
}

// Hello's and Welcome's role: the guest is the player; the host never says it is one.
inline Role toWire(SessionRole r) {
  return r == SessionRole::Watcher ? Role::Watcher : Role::Player;
}
inline SessionRole fromWire(Role r) {
  return r == Role::Watcher ? SessionRole::Watcher : SessionRole::Guest;
}

}  // namespace net
