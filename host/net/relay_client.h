// A session's transport through a zyrn-relay room (docs/relay.md): one WebSocket to the relay,
// carrying the session's messages inside the relay's two-byte routing header. The relay's members
// become the session's peers:
//   - at the host: each arrival of a guest is a new peer (so a returning guest is a new Hello),
//     and all the watchers together are one peer, kWatchers, that never says anything: what the
//     host sends it on the reliable channel goes as the room's confirmed input (INPUT, kept in the
//     relay's log), so a watcher joining late reads the session from its start off the relay;
//   - at a guest or a watcher: the host is peer kRelayHost.
// Over a WebSocket every message arrives once and in order or the connection ends, so both
// channels are the same here; the end of the connection is the host's Disconnected.
// Messages queued between two receive() calls go out as one relay message per destination (a
// u16 length before each), and at most kRelayMessagesPerSecond relay messages a second leave
// (the relay closes a connection that sends faster): over the budget they wait and merge.
//
// RelayLink is the relay's message format; RelayClient is everything a client does with it
// whatever carries the WebSocket: the desktop's libwebsockets (relay_transport.h) or the browser's
// own WebSocket (host/web/web_relay.h) give it a socket and nothing else.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/common/failure.h"
#include "host/net/role.h"
#include "host/net/transport.h"

namespace net {

constexpr PeerId kRelayHost = 1;
constexpr PeerId kWatchers = 0xffffffffu;
constexpr int kRelayMessagesPerSecond = 100;

// The relay's messages as the client reads and writes them (no sockets: the tests drive it).
class RelayLink {
 public:
  // The host makes a room (CREATE), the others join one as who they are.
  using Want = SessionRole;
  explicit RelayLink(Want want, std::string code = "") : want_(want), code_(std::move(code)) {}
  // The first message to send once the WebSocket is open (CREATE or JOIN).
  std::vector<uint8_t> opening() const;
  // One message from the relay: what it means for the session goes to *out. False when the
  // message breaks the protocol (the connection is then ended).
  bool read(const uint8_t* bytes, size_t size, std::vector<Incoming>* out);
  // Queues one session message for a peer.
  void queue(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes);
  // The relay messages to write now (merged per destination), with `budget` the most to give.
  std::vector<std::vector<uint8_t>> take(int budget);
  bool queued() const { return !pending_.empty(); }
  size_t queuedBytes() const {
    size_t n = 0;
    for (const Out& o : pending_) n += o.bytes.size();
    return n;
  }
  // CREATED's code (host), "" before it.
  const std::string& code() const { return code_; }
  bool joined() const { return joined_; }
  PeerId guest() const { return guest_; }

 private:
  struct Out {
    uint8_t type, mask;
    std::vector<uint8_t> bytes;  // the merged session messages, each after its u16 length
  };
  Want want_;
  std::string code_;
  bool joined_ = false;
  PeerId guest_ = 0;  // host: the guest's peer while one is in the room
  PeerId nextGuest_ = 2;
  std::deque<Out> pending_;
};

class RelayClient : public Transport {
 public:
  const std::string& code() const { return link_.code(); }

  void send(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes) override;
  void receive(std::vector<Incoming>* out, int waitMs) override;
  void disconnect(PeerId peer) override;
  std::string name(PeerId peer) const override;
  bool relayed() const override { return true; }
  // What waits here to be written, for any peer (the relay's own queue is its own to bound).
  size_t backlog(PeerId) const override {
    size_t n = link_.queuedBytes();
    for (const auto& m : unsent_) n += m.size();
    return n;
  }
  bool ended() const override { return closed_; }

 protected:
  // where: "ws://HOST:PORT", for messages.
  RelayClient(RelayLink::Want want, const std::string& code, std::string where)
      : link_(want, code), where_(std::move(where)) {}

  // The socket's side. choked: it takes nothing more now (and calls flush() again once it
  // does, or the next receive() does); write: one binary message, false when the connection
  // failed; serve: the socket's events for at most waitMs (0: only those already due); shut:
  // closes the connection.
  virtual bool choked() = 0;
  virtual bool write(const std::vector<uint8_t>& message) = 0;
  virtual void serve(int waitMs) = 0;
  virtual void shut() = 0;

  // Told by the socket's side: the WebSocket opened (CREATE or JOIN goes); one whole message
  // came; the relay's close frame (its code and reason); the connection ended (why: what ended
  // it, when no close frame said).
  void opened();
  void took(const uint8_t* bytes, size_t size);
  void said(int code, const std::string& reason);
  void lost(const std::string& why);
  // Writes what is queued, within the socket and the rate.
  void flush();
  // After opening: waits up to waitMs for the relay's CREATED or JOINED; else the refusal, one
  // line ("network: relay ws://…: no such room (or it has ended)").
  automation::Outcome awaitRoom(int waitMs);
  bool isOpen() const { return open_ && !closed_; }

 private:
  RelayLink link_;
  std::string where_;
  bool open_ = false, closed_ = false, toldClosed_ = false;
  std::string closeReason_;
  int closeCode_ = 0;  // the relay's close frame's (relay/wire.h), 0 before one
  std::vector<Incoming> in_;
  std::deque<std::vector<uint8_t>> unsent_;  // taken from the link, waiting for the socket
  double tokens_ = kRelayMessagesPerSecond;
  uint64_t lastToken_ = 0, lastPing_ = 0;
};

}  // namespace net
