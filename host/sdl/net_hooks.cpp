// The desktop's part of a network session (the SDL host's hooks; this file includes no SDL).
#include "host/sdl/net_hooks.h"

#include <memory>
#include <string>

#include "host/net/net_session.h"
#include "host/sdl/sdl_host.h"

namespace sdlhost {

void attachDesktop(net::NetSession* session, SdlHost* host) {
  // What the banner says (sessionBanner).
  struct Banner {
    std::string paused;
    bool waiting = false;
  };
  auto banner = std::make_shared<Banner>();
  auto show = [host, banner] {
    host->netBanner(net::sessionBanner(banner->paused, banner->waiting));
  };
  session->whileWaiting = [host] { return host->serveWindow(); };
  session->onWaited = [host](double ms) { host->slipClock(ms); };
  session->onCatchingUp = [host](bool on) { host->catchingUp(on); };
  session->onWaiting = [banner, show](bool on) {
    banner->waiting = on;
    show();
  };
  session->onPeerPause = [banner, show](const std::string& who, bool on) {
    banner->paused = on ? who : "";
    show();
  };
  host->networked([session] { return session->describe(); }, [session] { session->idle(); },
                  [session](bool on) { session->pause(on); });
}

}  // namespace sdlhost
