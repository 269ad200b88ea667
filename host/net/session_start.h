// A session started over a transport the caller opened (start.h's for ENet and the desktop's
// relay client, host/web's for the page's): the session made and started, a refusal told in one
// line, and both kept for the rest of the run. startRelayed is the same through a zyrn-relay room,
// whatever carries its WebSocket: the room joined or made, and the host's lines (its code, the
// link for browsers, the joiners' command). A stop signal while either waits (signals.h) ends the
// start with 128 + the signal, without a line.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "host/common/failure.h"
#include "host/common/options.h"
#include "host/net/relay_client.h"
#include "host/net/start.h"

namespace net {

// Starts the session over t (which then lives until the process ends, as the session does): 0
// with *out set; the window closed while it waited: 0 and *out null; else kRefusedStatus after
// the line "REFUSED-AS: why" (REFUSED-AS: who refused, "" for none).
int beginSession(automation::Options* o, std::unique_ptr<Transport> t, const StartHooks& hooks,
                 const std::string& refusedAs, NetSession** out);

// `then`, and the run ended (the device's exit, the one way out) when the session ends or a stop
// signal comes while it waits: the program's and the page's answer to Ended and Stopped.
std::function<void(const SessionEvent&)> endRunWhenEnded(
    std::function<void(const SessionEvent&)> then);

// Opens the relay's WebSocket for the role and waits for the room (bounded by --net-timeout).
using RelayOpener =
    std::function<automation::Outcome(RelayLink::Want want, std::unique_ptr<RelayClient>* out)>;

// As startSession (start.h), for o->net.relay set.
int startRelayed(automation::Options* o, NetSession** out, const StartHooks& hooks,
                 const RelayOpener& open);

}  // namespace net
