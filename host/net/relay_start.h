// A session through a zyrn-relay room, whatever carries its WebSocket (the desktop's
// libwebsockets, the browser's own): the room joined or made, the host's lines (its code, the
// link for browsers, the joiners' command), the session started.
#pragma once
#include <functional>
#include <memory>

#include "host/common/failure.h"
#include "host/common/options.h"
#include "host/net/relay_client.h"
#include "host/net/start.h"

namespace net {

// Opens the relay's WebSocket for the role and waits for the room (bounded by --net-timeout).
using RelayOpener =
    std::function<automation::Outcome(RelayLink::Want want, std::unique_ptr<RelayClient>* out)>;

// As startSession (start.h), for o->net.relay set.
int startRelayed(automation::Options* o, NetSession** out, const StartHooks& hooks,
                 const RelayOpener& open);

}  // namespace net
