// The program's network session (program_start.h).
#include "host/net/program_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/common/local_addresses.h"
#include "host/net/enet_transport.h"
#include "host/net/net_session.h"
#include "host/net/relay_transport.h"
#include "platform/message.h"

namespace net {

namespace {

// Through a relay room, over libwebsockets' client when this build has it.
int startRelayedHere(automation::Options* o, NetSession** out, const StartHooks& hooks) {
#ifndef ZYRN_RELAY_CLIENT
  (void)out, (void)hooks;
  device::tellf("%s://%s:%d: this build has no WebSocket client (libwebsockets-dev)",
                o->net.relay.c_str(), o->net.address.c_str(), o->net.port);
  return kRefusedStatus;
#else
  const automation::Options& opts = *o;
  return startRelayed(o, out, hooks,
                      [&opts](RelayLink::Want want, std::unique_ptr<RelayClient>* t) {
                        std::unique_ptr<RelayTransport> made;
                        auto f = RelayTransport::open(opts.net.relay == "wss", opts.net.address,
                                                      opts.net.port, opts.net.relayPath, want,
                                                      opts.net.room, opts.net.timeoutMs, &made);
                        *t = std::move(made);
                        return f;
                      });
#endif
}

}  // namespace

void keepSeatIn(const std::string& folder, StartHooks* hooks) {
  if (folder.empty()) return;
  const std::string path = folder + "/seat";
  hooks->loadSeat = [path] {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line.size() > 200 ? std::string() : line;
  };
  hooks->saveSeat = [path](const std::string& text) {
    const std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;  // (then it cannot come back as this player: nothing else changes)
    const std::string line = text + "\n";
    bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    whole = ::close(fd) == 0 && whole;
    if (!whole || std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
  };
}

int startSession(automation::Options* o, NetSession** out, const StartHooks& given) {
  using Mode = automation::NetOptions::Mode;
  StartHooks hooks = given;
  hooks.onEvent = endRunWhenEnded(given.onEvent);
  if (!o->net.relay.empty()) return startRelayedHere(o, out, hooks);
  std::unique_ptr<EnetTransport> t;
  automation::Outcome f;
  if (o->net.mode == Mode::Host) {
    // The guest, watchers, and room for handshakes that will be refused.
    f = EnetTransport::listen(o->net.port, kMaxConnections + kFullAnswers, &t);
  } else {
    f = EnetTransport::connect(o->net.address, o->net.port, &t);
  }
  if (f && o->net.mode != Mode::Host) {
    // A host that cannot be found is one that cannot be reached (status 6), told with the option.
    device::tellf("--%s: %s", o->net.mode == Mode::Join ? "join" : "watch", f->message.c_str());
    return kRefusedStatus;
  }
  if (f) {
    device::tellf("%s", f->message.c_str());
    return f->status();
  }
  if (o->net.mode == Mode::Host) {
    // The port in use, always (with --host 0 it is the system's choice).
    // The same commands as the waiting screen's.
    std::string commands;
    for (const std::string& c : automation::joinCommands(t->port(), automation::localAddresses()))
      commands += (commands.empty() ? "" : " or ") + c;
    device::tellf("hosting on UDP port %u; waiting for a player (%s)", t->port(), commands.c_str());
    if (hooks.listening) hooks.listening(t->port());
  }
  // Both live until the process ends once the session started; a refused one is undone there.
  const std::string refusedAs =
      o->net.mode == Mode::Host ? ""
                                : "--" + std::string(o->net.mode == Mode::Join ? "join" : "watch") +
                                      " " + o->net.address + ":" + std::to_string(o->net.port);
  return beginSession(o, std::move(t), hooks, refusedAs, out);
}

}  // namespace net

namespace net {
automation::LockstepSource* lockstepOf(NetSession* session) { return session; }
}  // namespace net
