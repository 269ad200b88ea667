// The transport between native peers: UDP through ENet. Channel 0 carries the reliable messages,
// channel 1 the unreliable ones.
//
// A thread of its own serves ENet whenever a datagram comes (and every few ms for ENet's own
// timers), stamping each arrival (Incoming::at) and sending ENet's acknowledgements at once: the
// session reads the network only between its frames, and a round trip measured there would add
// a frame on each side. Every use of ENet is under one lock; what came waits in a queue for
// receive().
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/common/failure.h"
#include "host/net/transport.h"

struct _ENetHost;
struct _ENetPeer;

namespace net {

class EnetTransport : public Transport {
 public:
  ~EnetTransport() override;
  // Listens on UDP `port` of every address (0: any free port; port() then says which).
  static automation::Outcome listen(uint16_t port, size_t maxPeers,
                                    std::unique_ptr<EnetTransport>* out);
  // Starts connecting to host:port (a name or IPv4 address); Connected comes from receive().
  static automation::Outcome connect(const std::string& host, uint16_t port,
                                     std::unique_ptr<EnetTransport>* out);
  uint16_t port() const;

  // Data goes at once; an End ends the peer's connection once what is queued for it went out.
  void send(const Outgoing& item) override;
  void receive(std::vector<Incoming>* out, int waitMs) override;
  // A peer told to end that has not finished within this long is let go.
  static constexpr uint32_t kDisconnectMs = 2000;

 private:
  EnetTransport() = default;
  void bound();
  // Resets the peers told to disconnect kDisconnectMs ago and still there, their Disconnected
  // into queue_ (mutex_ held); whether there was one.
  bool letGoLate();
  void serveLocked();  // takes ENet's events into queue_ (mutex_ held)
  void sendData(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes);
  void disconnect(PeerId peer);
  // The Backlog items owed (mutex_ held): each peer sent to on the reliable channel since the
  // last receive, and each whose backlog changed since it was last told.
  void reportBacklogs(std::vector<Incoming>* out);
  void run();  // the thread
  _ENetHost* host_ = nullptr;
  std::map<PeerId, _ENetPeer*> peers_;
  PeerId next_ = 1;
  // Per peer, the bytes of its reliable packets ENet still holds (each packet's userData; its
  // free callback takes its bytes off once the peer acknowledged it, or the peer is gone, inside
  // ENet's calls: read where those run, or under the same lock).
  struct Backlog {
    size_t bytes = 0;
    size_t told = 0;    // what the last Backlog item said
    bool owed = false;  // a reliable datagram went since: the next receive tells it
  };
  std::map<PeerId, std::unique_ptr<Backlog>> backlog_;
  std::map<PeerId, uint32_t> closing_;  // peers told to disconnect -> when they are let go
  mutable std::mutex mutex_;
  std::condition_variable came_;
  std::deque<Incoming> queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace net
