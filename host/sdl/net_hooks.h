// The desktop's part of a network session: the SDL host's hooks on the session (this file and its
// source include no SDL; the network's code knows nothing of the desktop).
#pragma once

namespace net {
class NetSession;
}

namespace sdlhost {

class SdlHost;

// Its window served while the session waits, the banner ("WAITING FOR THE OTHER PLAYER", "PAUSED
// BY THE GUEST"), the help's session line, the pause told both ways.
void attachDesktop(net::NetSession* session, SdlHost* host);

}  // namespace sdlhost
