// What the session needs of a network: two methods. send() hands over one outgoing item (a
// datagram for a peer, or the end of a peer's connection); receive() gives everything that came
// since the last call, the connection's events among it. The session's protocol knows nothing
// else, so a transport over ENet (enet_transport.h), over memory (tests) or through a relay room
// (relay_client.h) slots in the same way; whatever differs between them reaches the session as
// facts in the items received (a peer's name, what it is, its backlog), never as a method.
//
// The contract every transport's receive() keeps (tests/net/transport_test.cpp runs it over each):
//   - A peer's items come between its Connected and its Disconnected: nothing of a peer before it
//     connected, nothing after it went. Each peer connects once (a peer that comes back is a new
//     one) and goes at most once.
//   - Data on the reliable channel arrives once and in order, or the peer goes; on the unreliable
//     channel it may be lost, doubled or reordered.
//   - After an End sent to a peer, what was sent to it before goes out first (within a bound),
//     then the peer's Disconnected comes (at the latest a few seconds later, for a peer that does
//     not answer); nothing more is sent to it.
//   - After a reliable datagram sent to a peer, the next receive() reports that peer's Backlog, and
//     later ones again whenever it changed, until it is 0: the bytes sent to it on the reliable
//     channel not yet known to have arrived (0: all of them, or the transport cannot tell).
//   - Ended comes once, when the one connection everything goes through is gone (a relay's): every
//     peer still connected has its Disconnected in the same receive(), before it, and nothing comes
//     after it.
//   - receive() first sends what is queued, then waits up to waitMs for the first item when there
//     is none yet (0: no wait). It clears *out first.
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

// One item for the transport: a datagram for a peer, or the end of the peer's connection (once
// what was sent to it went out). A peer that is gone: nothing happens.
struct Outgoing {
  enum Kind { Data, End };
  Kind kind = Data;
  PeerId peer = 0;
  Channel channel = Channel::Unreliable;
  std::vector<uint8_t> bytes;

  static Outgoing data(PeerId peer, Channel channel, std::vector<uint8_t> bytes) {
    Outgoing o;
    o.peer = peer;
    o.channel = channel;
    o.bytes = std::move(bytes);
    return o;
  }
  static Outgoing end(PeerId peer) {
    Outgoing o;
    o.kind = End;
    o.peer = peer;
    return o;
  }
};

// One item that came: a datagram, or an event of the connection.
struct Incoming {
  enum Kind {
    Data,          // `bytes` from `peer` on `channel`, at `at`
    Connected,     // `peer` is here: `name`, and what it is (readsOnly, loggedFrames, fromLog)
    Disconnected,  // `peer` went (its connection ended, or it was told to end)
    Backlog,       // `peer`'s reliable backlog is now `backlog` bytes
    Ended,         // the link everyone came through ended: no one can come any more
  };
  Kind kind = Data;
  PeerId peer = 0;
  Channel channel = Channel::Unreliable;
  std::vector<uint8_t> bytes;
  // steadyMs() when the transport took it off the network (0: not known; the reader's own time).
  uint64_t at = 0;

  // Connected: the peer as a person reads it ("192.0.2.7:7466", "the guest (through ws://…)").
  std::string name;
  // Connected: the peer reads what is sent to it on the reliable channel and answers nothing
  // (through a relay room, all the watchers are this one peer: what goes to them is kept in the
  // room's log, from which a watcher joining late reads the session from its start).
  bool readsOnly = false;
  // Connected: the confirmed frames the room's log held when this peer came (it read those from
  // there); 0 without a log.
  uint32_t loggedFrames = 0;
  // Connected (a joiner's host): the host's reliable messages reach this side from a room's log
  // first (the Welcome the host gave the watchers, the confirmed frames so far, then the live
  // ones as the host sends them to its reads-only peer); a watcher makes no handshake there.
  bool fromLog = false;

  // Backlog: the bytes sent to the peer on the reliable channel not yet known to have arrived.
  size_t backlog = 0;
};

// The steady clock in ms, which Incoming::at and every time of the session are in.
uint64_t steadyMs();

class Transport {
 public:
  virtual ~Transport() = default;
  virtual void send(const Outgoing& item) = 0;
  virtual void receive(std::vector<Incoming>* out, int waitMs) = 0;
};

}  // namespace net
