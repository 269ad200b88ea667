// The program's network session.
#include "host/net/start.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/net/enet_transport.h"
#include "host/net/net_session.h"
#include "host/net/relay_transport.h"
#include "platform/message.h"

namespace net {

namespace {

// Through a relay room: the host prints the room's code, its link and the joiners' command.
int startRelayed(automation::Options* o, NetSession** out, const StartHooks& hooks) {
  using Mode = automation::NetOptions::Mode;
  const bool tls = o->net.relay == "wss";
  const std::string where =
      o->net.relay + "://" + o->net.address + ":" + std::to_string(o->net.port);
#ifndef ZYRN_RELAY_CLIENT
  (void)tls, (void)out, (void)hooks;
  device::tellf("%s: this build has no WebSocket client (libwebsockets-dev)", where.c_str());
  return kRefusedStatus;
#else
  std::unique_ptr<RelayTransport> t;
  RelayLink::Want want = o->net.mode == Mode::Host   ? RelayLink::Want::Create
                         : o->net.mode == Mode::Join ? RelayLink::Want::Guest
                                                     : RelayLink::Want::Watcher;
  if (auto f = RelayTransport::open(tls, o->net.address, o->net.port, o->net.relayPath, want,
                                    o->net.room, o->net.timeoutMs, &t)) {
    device::tellf("%s", f->message.c_str());
    return kRefusedStatus;
  }
  if (o->net.mode == Mode::Host) {
    // The page is served by the same relay, on the same port (http for ws, https for wss).
    device::tellf(
        "room %s on %s; waiting for a player\n"
        "zyrn: the link: %s://%s:%u/index.html?room=%s\n"
        "zyrn: or: zyrn --join %s%s/%s",
        t->code().c_str(), where.c_str(), tls ? "https" : "http", o->net.address.c_str(),
        o->net.port, t->code().c_str(), where.c_str(),
        o->net.relayPath == "/relay" ? "" : o->net.relayPath.c_str(), t->code().c_str());
    std::fflush(stderr);
    if (hooks.inRoom) hooks.inRoom(t->code(), where);
  }
  auto session = std::make_unique<NetSession>(*o, t.get());
  session->whileWaiting = hooks.serve;
  std::string why;
  if (!session->start(o, &why)) {
    if (why == "the window was closed") return 0;
    device::tellf("%s: %s", where.c_str(), why.c_str());
    return kRefusedStatus;
  }
  static NetSession* live = nullptr;
  static RelayTransport* liveTransport = nullptr;
  liveTransport = t.release();
  live = session.release();
  *out = live;
  return 0;
#endif
}

}  // namespace

int startSession(automation::Options* o, NetSession** out, const StartHooks& hooks) {
  using Mode = automation::NetOptions::Mode;
  if (!o->net.relay.empty()) return startRelayed(o, out, hooks);
  std::unique_ptr<EnetTransport> t;
  automation::Outcome f;
  if (o->net.mode == Mode::Host) {
    // The guest, watchers, and room for handshakes that will be refused.
    f = EnetTransport::listen(o->net.port, 32, &t);
  } else {
    f = EnetTransport::connect(o->net.address, o->net.port, &t);
  }
  if (f) {
    device::tellf("%s", f->message.c_str());
    return f->status();
  }
  if (o->net.mode == Mode::Host) {
    // The port in use, always (with --host 0 it is the system's choice).
    device::tellf(
        "hosting on UDP port %u; waiting for a player "
        "(zyrn --join THIS-MACHINE:%u)",
        t->port(), t->port());
    if (hooks.listening) hooks.listening(t->port());
  }
  // Both live until the process ends once the session started; a refused one is undone here.
  auto session = std::make_unique<NetSession>(*o, t.get());
  session->whileWaiting = hooks.serve;
  if (hooks.deviceFolder) session->setDeviceFolder(*hooks.deviceFolder);
  std::string why;
  if (!session->start(o, &why)) {
    std::error_code ignored;  // a copy begun and refused is not kept
    if (!session->privateCopy().empty())
      std::filesystem::remove_all(session->privateCopy(), ignored);
    if (why == "the window was closed") return 0;
    device::tellf("%s%s",
                  o->net.mode == Mode::Host
                      ? ""
                      : ("--" + std::string(o->net.mode == Mode::Join ? "join" : "watch") + " " +
                         o->net.address + ":" + std::to_string(o->net.port) + ": ")
                            .c_str(),
                  why.c_str());
    return kRefusedStatus;
  }
  static NetSession* live = nullptr;  // reachable to the end, whoever ends the process
  static EnetTransport* liveTransport = nullptr;
  liveTransport = t.release();
  live = session.release();
  if (hooks.deviceFolder) *hooks.deviceFolder = live->deviceFolder();
  if (hooks.privateCopy) *hooks.privateCopy = live->privateCopy();
  *out = live;
  return 0;
}

}  // namespace net

namespace net {
automation::LockstepSource* lockstepOf(NetSession* session) { return session; }
}  // namespace net
