// A session started over a transport, and through a relay room (transport_start.h).
#include "host/net/transport_start.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/common/signals.h"
#include "host/net/net_session.h"
#include "platform/crt.h"
#include "platform/message.h"

namespace net {

int beginSession(automation::Options* o, std::unique_ptr<Transport> t, const StartHooks& hooks,
                 const std::string& refusedAs, NetSession** out) {
  std::unique_ptr<NetSession> session = makeSession(*o, t.get());
  session->whileWaiting = hooks.serve;
  session->listen(hooks.onEvent);
  session->loadSeat = hooks.loadSeat;
  session->saveSeat = hooks.saveSeat;
  // The host shares its device files with its guest (through a room too); a watcher through a
  // relay makes no handshake and boots on its own.
  if (hooks.deviceFolder) session->setDeviceFolder(*hooks.deviceFolder);
  std::string why;
  *out = nullptr;
  if (!session->start(o, &why)) {
    std::error_code ignored;  // a copy begun and refused is not kept
    if (!session->privateCopy().empty())
      std::filesystem::remove_all(session->privateCopy(), ignored);
    if (why == "the window was closed") return 0;
    // A signal while it waited (for its player, the host, the handshake) ends the run as a signal
    // ends any other: 128 + the signal, without a line.
    if (int sig = automation::pendingStopSignal()) return 128 + sig;
    device::tellf("%s%s%s", refusedAs.c_str(), refusedAs.empty() ? "" : ": ", why.c_str());
    return kRefusedStatus;
  }
  static NetSession* live = nullptr;  // reachable to the end, whoever ends the process
  // The transport too: held here only so that it stays reachable, never read.
  [[maybe_unused]] static Transport* liveTransport = nullptr;
  liveTransport = t.release();
  live = session.release();
  if (hooks.deviceFolder) *hooks.deviceFolder = live->deviceFolder();
  if (hooks.privateCopy) *hooks.privateCopy = live->privateCopy();
  *out = live;
  return 0;
}

std::function<void(const SessionEvent&)> endRunWhenEnded(
    std::function<void(const SessionEvent&)> then) {
  return [then = std::move(then)](const SessionEvent& e) {
    if (then) then(e);
    if (e.kind == SessionEvent::Ended || e.kind == SessionEvent::Stopped) ce::exit(e.status);
  };
}

int startRelayed(automation::Options* o, NetSession** out, const StartHooks& hooks,
                 const RelayOpener& open) {
  using Mode = automation::NetOptions::Mode;
  const bool tls = o->net.relay == "wss";
  const std::string where =
      o->net.relay + "://" + o->net.address + ":" + std::to_string(o->net.port);
  std::unique_ptr<RelayClient> t;
  const RelayLink::Want want = roleOf(o->net.mode);  // the host creates the room
  if (auto f = open(want, &t)) {
    if (int sig = automation::pendingStopSignal()) return 128 + sig;
    device::tellf("%s", f->message.c_str());
    return kRefusedStatus;
  }
  if (o->net.mode == Mode::Host) {
    // The page is served by the same relay, on the same port (http for ws, https for wss).
    device::tellf("room %s on %s; waiting for a player", t->code().c_str(), where.c_str());
    device::tellf("the link: %s://%s:%u/index.html?room=%s", tls ? "https" : "http",
                  o->net.address.c_str(), o->net.port, t->code().c_str());
    device::tellf("or: zyrn --join %s%s/%s", where.c_str(),
                  o->net.relayPath == "/relay" ? "" : o->net.relayPath.c_str(), t->code().c_str());
    std::fflush(stderr);
    if (hooks.inRoom) hooks.inRoom(t->code(), where);
  }
  return beginSession(o, std::move(t), hooks, where, out);
}

}  // namespace net
