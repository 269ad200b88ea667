// The transport between native peers: UDP through ENet. Channel 0 carries the reliable messages,
// channel 1 the unreliable ones.
#pragma once
#include <map>
#include <memory>
#include <string>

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

  void send(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes) override;
  void receive(std::vector<Incoming>* out, int waitMs) override;
  void disconnect(PeerId peer) override;
  std::string name(PeerId peer) const override;
  size_t backlog(PeerId peer) const override;
  // A peer told to disconnect that has not finished within this long is let go.
  static constexpr uint32_t kDisconnectMs = 2000;

 private:
  EnetTransport() = default;
  void bound();
  // Resets the peers told to disconnect kDisconnectMs ago and still there (their Disconnected).
  void letGoLate(std::vector<Incoming>* out);
  _ENetHost* host_ = nullptr;
  std::map<PeerId, _ENetPeer*> peers_;
  std::map<PeerId, std::string> names_;
  PeerId next_ = 1;
  // Per peer, the bytes of its reliable packets ENet still holds (each packet's userData; its
  // free callback takes its bytes off once the peer acknowledged it, or the peer is gone, inside
  // ENet's calls: read where those run, or under the same lock).
  struct Backlog {
    size_t bytes = 0;
  };
  std::map<PeerId, std::unique_ptr<Backlog>> backlog_;
  std::map<PeerId, uint32_t> closing_;  // peers told to disconnect -> when they are let go
};

}  // namespace net
