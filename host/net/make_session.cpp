// The one builder of a session's side (net_session.h): the role the options name, over the
// transport the caller made.
#include "host/net/host_session.h"
#include "host/net/joiner_session.h"

namespace net {

std::unique_ptr<NetSession> makeSession(const automation::Options& options, Transport* transport) {
  switch (roleOf(options.net.mode)) {
    case SessionRole::Host:
      return std::make_unique<HostSession>(options, transport);
    case SessionRole::Watcher:
      return std::make_unique<WatcherSession>(options, transport);
    case SessionRole::Guest:
      break;
  }
  return std::make_unique<GuestSession>(options, transport);
}

}  // namespace net
