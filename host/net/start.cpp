// The program's network session.
#include "host/net/start.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/net/enet_transport.h"
#include "host/net/net_session.h"
#include "platform/message.h"

namespace net {

int startSession(automation::Options* o, NetSession** out, const StartHooks& hooks) {
  using Mode = automation::NetOptions::Mode;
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
