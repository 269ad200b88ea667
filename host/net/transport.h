// What the session needs of a network: peers by number, datagrams to them, and everything that
// came since the last look. The session's protocol (lockstep.h, peer.h) knows nothing else, so a
// transport over ENet (enet_transport.h), over memory (tests) or over a WebSocket relay slots in
// the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

using PeerId = uint32_t;

// Unreliable: may be lost, doubled or reordered (input, pings). Reliable: arrives once, in order,
// or the connection ends (the handshake, confirmed input, pause, end).
enum class Channel : uint8_t { Unreliable = 0, Reliable = 1 };

struct Incoming {
  enum Kind { Data, Connected, Disconnected };
  Kind kind = Data;
  PeerId peer = 0;
  Channel channel = Channel::Unreliable;
  std::vector<uint8_t> bytes;
  // steadyMs() when the transport took it off the network (0: not known; the reader's own time).
  uint64_t at = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Queues a datagram for the peer (one that is gone: nothing happens).
  virtual void send(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes) = 0;
  // Everything since the last call (datagrams, peers that came or went), waiting up to waitMs for
  // the first when there is none yet; sends what is queued first.
  virtual void receive(std::vector<Incoming>* out, int waitMs) = 0;
  // Ends the connection to the peer once what is queued for it went out (within a bound: a
  // peer that does not answer is let go after a few seconds, its Disconnected then).
  virtual void disconnect(PeerId peer) = 0;
  // The bytes sent to the peer on the reliable channel not yet known to have arrived (0: all
  // of them, or the transport cannot tell): what the session holds back more of it by.
  virtual size_t backlog(PeerId) const { return 0; }
  // The peer as a person reads it ("192.0.2.7:7466"), for messages.
  virtual std::string name(PeerId) const { return "the other side"; }
  // Through a relay room (relay_transport.h): the watchers are one peer that reads the reliable
  // messages sent to it from the relay's log and answers nothing.
  virtual bool relayed() const { return false; }
  // The one connection everything goes through has ended (a relay's): no one can come any more.
  virtual bool ended() const { return false; }
};

}  // namespace net
