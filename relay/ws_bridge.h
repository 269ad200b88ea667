// The rooms' WebSockets between the library and the hub: each connection's messages (reassembled
// from their frames, within the size bound) to the hub, and the hub's answers (its Outbox) back:
// the messages it queues, written at once while the socket takes them, and its closes, whose frame
// goes out before the connection is read again. Every frame a client sends is counted, also those
// the library answers or drops itself (audit()).
#pragma once

#include <libwebsockets.h>
#ifdef ZYRN_RELAY_LIBEV
#include <ev.h>
#endif

#include <memory>
#include <string>
#include <unordered_map>

#include "relay/hub.h"
#include "relay/latency.h"
#include "relay/options.h"

namespace relay {

class WsBridge final : public Outbox {
 public:
  // hub may be one not yet made (the server makes its hub with this bridge as its Outbox): it is
  // used from the first callback on.
  WsBridge(const Config& config, Hub& hub) : config_(config), hub_(hub) {}
#ifdef ZYRN_RELAY_LIBEV
  // On libev's loop: a read watcher of the bridge's own on each WebSocket (beforeRead).
  void useLoop(struct ev_loop* loop);
#endif

  // Outbox
  // Writes at once while the socket takes it (a WebSocket over HTTP/1 may be written outside its
  // writeable callback when its pipe is not choked): asking for a writeable callback first costs
  // two changes of the event set and a wakeup per message, most of the relay's time under load.
  // A choked socket, or one being closed, waits for its callback.
  void wake(ConnId id) override;
  void close(ConnId id, uint16_t code, std::string_view reason) override;
  void log(const std::string& line) override;

  // The library's callbacks.
  void established(lws* wsi);                         // ESTABLISHED
  int pong(lws* wsi, size_t len);                     // RECEIVE_PONG
  int receive(lws* wsi, const void* in, size_t len);  // RECEIVE
  int writeable(lws* wsi);                            // SERVER_WRITEABLE
  int peerClosing(lws* wsi);                          // WS_PEER_INITIATED_CLOSE
  void ended(lws* wsi);                               // CLOSED, WSI_DESTROY

  // The bytes each WebSocket's client sent that no frame seen explains, counted as frames; twice
  // a second.
  void audit();
  bool empty() const { return ws_.empty(); }
  const AddedLatency& latency() const { return latency_; }

 private:
  struct WsState {
    ConnId id = 0;
    std::string rx;
    bool refused = false;  // a message was refused: the rest of what comes is ignored
    uint16_t closeCode = 0;
    std::string closeReason;
    bool closeSent = false;
    bool writing = false;  // inside writeQueued()
    bool failed = false;   // a write outside the callback failed: closed at the next one
    // Every frame counts in the rate bucket, also those the library answers or drops without
    // telling (pings, empty pongs): what the client sent (the socket's count of bytes received
    // since the upgrade) beyond the frames seen here is counted as frames of the smallest size.
    uint64_t baseline = 0;   // bytes received on the socket up to the upgrade
    uint64_t explained = 0;  // bytes of the frames seen since, with their headers
    size_t frameBytes = 0;   // of the frame being received
  };

  std::string address(lws* wsi);
  void guardReads(lws* wsi, bool on);
  void beforeRead(lws* wsi, int fd);
  int writeQueued(lws* wsi, WsState& s);

  const Config& config_;
  Hub& hub_;
  std::unordered_map<lws*, WsState> ws_;
  std::unordered_map<ConnId, lws*> byId_;
  ConnId nextId_ = 1;
  AddedLatency latency_;
#ifdef ZYRN_RELAY_LIBEV
  // A read watcher of the bridge's own on each WebSocket, served before the library's.
  struct ReadGuard {
    ev_io io;  // first: the callback finds the guard from it
    lws* wsi;
    WsBridge* bridge;
  };
  struct ev_loop* loop_ = nullptr;
  std::unordered_map<lws*, std::unique_ptr<ReadGuard>> guards_;
#endif
};

}  // namespace relay
