// The desktop's part of a network session (the SDL host's hooks; this file includes no SDL).
#include "host/sdl/net_hooks.h"

#include <memory>
#include <string>

#include "host/net/net_session.h"
#include "host/net/program_start.h"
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
  using net::SessionEvent;
  session->listen([host, banner, show](const SessionEvent& e) {
    switch (e.kind) {
      case SessionEvent::Waited:
        host->slipClock(e.ms);
        break;
      case SessionEvent::CatchingUp:
        host->catchingUp(e.on);
        break;
      case SessionEvent::Waiting:
        banner->waiting = e.on;
        show();
        break;
      case SessionEvent::PeerPaused:
        banner->paused = e.on ? e.who : "";
        show();
        break;
      default:  // the run's end is the program's (startSession)
        break;
    }
  });
  host->networked([session] { return session->describe(); }, [session] { session->idle(); },
                  [session](bool on) { session->pause(on); });
}

}  // namespace sdlhost
