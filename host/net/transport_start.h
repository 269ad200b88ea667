// A session started over a transport the caller opened (program_start.h's for ENet and the
// desktop's relay client, host/web's for the page's): the session made and started, a refusal
// told in one line, and both kept for the rest of the run. startRelayed is the same through a
// zyrn-relay room, whatever carries its WebSocket: the room joined or made, and the host's lines
// (its code, the link for browsers, the joiners' command). A stop signal while either waits
// (signals.h) ends the start with 128 + the signal, without a line.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/common/failure.h"
#include "host/common/options.h"
#include "host/net/relay_client.h"

namespace net {

class NetSession;
struct SessionEvent;

// What a start tells its caller and asks of it.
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

// As startSession (program_start.h), for o->net.relay set.
int startRelayed(automation::Options* o, NetSession** out, const StartHooks& hooks,
                 const RelayOpener& open);

}  // namespace net
