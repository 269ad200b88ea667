// The TCP connections the relay counts per address (Hub::accepted, --max-sockets-per-address),
// from the accept until the connection ends, whatever it becomes on the way: the socket accepted
// last until the library makes its connection, then by connection, and a socket handed from the
// relay's reading of its first head to the library's HTTP (http_front.h) with its count.
#pragma once

#include <libwebsockets.h>

#include <string>
#include <unordered_map>

#include "relay/hub.h"

namespace relay {

class SocketCount {
 public:
  // perAddress false (behind a proxy, --forwarded-for): every connection is the proxy's, whose own
  // bounds count them, so none is counted here.
  SocketCount(Hub& hub, bool perAddress) : hub_(hub), perAddress_(perAddress) {}

  // The library's filter of a new TCP connection: false hangs it up (its address holds its bound).
  bool accepted(const lws_filter_network_conn_args* accept, Millis now);
  // The library made a connection (a raw socket, or an HTTP one): the socket accepted last.
  void made(lws* wsi);
  // An HTTP connection made: the socket being handed over (adopting()), else the one accepted last.
  void madeHttp(lws* wsi);
  // Runs adopt, the library's adoption of a socket handed over that address counts: the connection
  // it makes takes the count; none made, the count is given back.
  template <class Adopt>
  void adopting(const std::string& address, Adopt adopt) {
    handing_ = true;
    handingAddress_ = address;
    adopt();
    if (handing_) release(address);  // never made a connection
    handing_ = false;
  }
  // The connection's address, no longer counted by the connection ("" for one not counted): its
  // socket goes on, or the caller releases it.
  std::string take(lws* wsi);
  void release(const std::string& address) {
    if (!address.empty()) hub_.released(address);
  }
  // The connection ended.
  void ended(lws* wsi) { release(take(wsi)); }

 private:
  Hub& hub_;
  bool perAddress_;
  std::string accepting_;  // the socket accepted last, until the library makes its connection
  bool pending_ = false;
  bool handing_ = false;  // inside adopting()
  std::string handingAddress_;
  std::unordered_map<lws*, std::string> byConnection_;
};

}  // namespace relay
