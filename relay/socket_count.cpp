/*
 * Carries each counted address from accept to the connection's end: one pending slot holds it
 * until made() or madeHttp() files it under its connection, and take() removes it.
 */
#include "relay/socket_count.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace relay {
namespace {

std::string peerAddress(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

bool SocketCount::accepted(const lws_filter_network_conn_args* accept, Millis now) {
  if (!perAddress_ || !accept) return true;
  if (pending_) hub_.released(accepting_);  // the last one was never made a connection
  accepting_ = peerAddress(accept->cli_addr);
  // A refusal leaves pending_ false, so the next accept gives nothing back for it.
  pending_ = hub_.accepted(accepting_, now);
  return pending_;
}

void SocketCount::made(lws* wsi) {
  if (!pending_) return;
  byConnection_[wsi] = accepting_;
  pending_ = false;
}

void SocketCount::madeHttp(lws* wsi) {
  if (!handing_) return made(wsi);
  if (!handingAddress_.empty()) byConnection_[wsi] = handingAddress_;
  // Tells adopting() that a connection was made; left true, the address would be released while
  // still in use.
  handing_ = false;
}

std::string SocketCount::take(lws* wsi) {
  auto it = byConnection_.find(wsi);
  if (it == byConnection_.end()) return "";
  std::string address = std::move(it->second);
  // With the entry gone, a second ended() for this connection releases nothing.
  byConnection_.erase(it);
  return address;
}

}  // namespace relay
