// The page in a network session through a zyrn-relay room: the browser's own WebSocket under the
// relay client (host/net/relay_client.h), and what the page shows of the session, as the desktop
// shows it: the room's code while the host waits for a player, the banner over the screen
// ("WAITING FOR THE OTHER PLAYER", "PAUSED BY THE GUEST"), the session's line (its round trip
// and D), and the lines that end it ("out of sync at frame N").
#pragma once
#include <string>

#include "host/common/options.h"

namespace net {
class NetSession;
}

namespace webhost {

// Opens the room (--host, --join or --watch with a ws:// or wss:// address) and starts the
// session: 0 with *out set, else the exit status, after its line and "exit STATUS" in the page's
// trace. deviceFolder: in, the device's
// files; out, the folder to boot on (a guest's private copy of the host's files).
int startWebSession(automation::Options* o, net::NetSession** out, std::string* deviceFolder);

// The page's hooks on the session (its banner, the other side told of this side's pause).
void attachPage(net::NetSession* session);
// The session's line for the page, now and then (at most twice a second): called at the hosts'
// yields.
void tellSessionLine();
// This side pauses (true) or resumes: the other side is told; while paused, idle() keeps the
// session served. Nothing when no session runs.
void sessionPaused(bool on);
void sessionIdle();
// Sleeps up to ms (the page's frame loop, the device's waits on the counter, a pause), woken at
// once by a message of the session, which is then taken (NetSession::serve): the round trip
// measured from a ping's own stamp is the link's, not the link's plus the rest of a frame, and
// the other side's pings are answered as they come. Without a session, a plain sleep. A message
// still untaken when the sleep it came in has ended is counted, and the count told to the page
// (its zyrnNet.late).
void sessionSleep(double ms);

}  // namespace webhost
