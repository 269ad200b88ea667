// UDP through ENet.
#include "host/net/enet_transport.h"

#include <enet/enet.h>
#include <poll.h>

#include <chrono>
#include <cstdio>

#include "host/net/net_session.h"
#include "host/net/packet.h"

namespace net {
namespace {

bool initialised = false;

automation::Outcome startEnet() {
  if (!initialised) {
    if (enet_initialize() != 0) return automation::runtime("network: ENet cannot start");
    initialised = true;
  }
  return {};
}

std::string addressName(const ENetAddress& a) {
  char ip[64] = "?";
  enet_address_get_host_ip(&a, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(a.port);
}

}  // namespace

namespace {
// A reliable packet's bytes leave its peer's backlog when ENet lets the packet go.
void released(ENetPacket* packet) {
  if (packet->userData) static_cast<size_t*>(packet->userData)[0] -= packet->dataLength;
}
}  // namespace

EnetTransport::~EnetTransport() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (host_) {
    enet_host_flush(host_);
    enet_host_destroy(host_);
  }
}

automation::Outcome EnetTransport::listen(uint16_t port, size_t maxPeers,
                                          std::unique_ptr<EnetTransport>* out) {
  if (auto f = startEnet()) return f;
  std::unique_ptr<EnetTransport> t(new EnetTransport);
  ENetAddress a;
  a.host = ENET_HOST_ANY;
  a.port = port;
  t->host_ = enet_host_create(&a, maxPeers, 2, 0, 0);
  if (!t->host_)
    return automation::usage("--host: cannot listen on UDP port " + std::to_string(port) +
                             " (in use, or not allowed)");
  t->bound();
  t->thread_ = std::thread([p = t.get()] { p->run(); });
  *out = std::move(t);
  return {};
}

automation::Outcome EnetTransport::connect(const std::string& host, uint16_t port,
                                           std::unique_ptr<EnetTransport>* out) {
  if (auto f = startEnet()) return f;
  std::unique_ptr<EnetTransport> t(new EnetTransport);
  t->host_ = enet_host_create(nullptr, 1, 2, 0, 0);
  if (!t->host_) return automation::runtime("network: cannot open a UDP socket");
  t->bound();
  ENetAddress a;
  if (enet_address_set_host(&a, host.c_str()) != 0)
    return automation::runtime("cannot find the host '" + automation::excerpt(host, 253) +
                               "' (no such name, or no name service)");
  a.port = port;
  ENetPeer* p = enet_host_connect(t->host_, &a, 2, 0);
  if (!p) return automation::runtime("network: cannot start a connection");
  t->thread_ = std::thread([q = t.get()] { q->run(); });
  *out = std::move(t);
  return {};
}

void EnetTransport::bound() {
  // No message is longer than kMaxPacket: ENet need not put together anything much longer, nor
  // hold more than a little for a peer that floods.
  host_->maximumPacketSize = 4096;
  host_->maximumWaitingData = 1 << 20;
  // A guest that comes back from the same address while its old connection lingers.
  host_->duplicatePeers = 4;
}

// What the thread holds at most unread (a flood waits in the socket, and ENet drops the rest).
constexpr size_t kMostQueued = 4096;

void EnetTransport::run() {
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      serveLocked();
    }
    // Until a datagram comes, or 5 ms for ENet's timers (resends, time-outs); bounded, so the
    // destructor's stop is seen within that.
    pollfd p{};
    p.fd = static_cast<int>(host_->socket);
    p.events = POLLIN;
    poll(&p, 1, 5);
  }
}

void EnetTransport::serveLocked() {
  if (queue_.size() >= kMostQueued) return;
  ENetEvent ev;
  bool any = false;
  while (queue_.size() < kMostQueued && enet_host_service(host_, &ev, 0) > 0) {
    Incoming in;
    in.at = steadyMs();
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        PeerId id = next_++;
        ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
        // The session keeps its own time for silence; ENet's own gives up later than that.
        enet_peer_timeout(ev.peer, 0, 30000, 60000);
        // ENet's throttle drops unreliable datagrams when the round trip grows; the input's own
        // redundancy needs every one of them sent (deceleration 0: the throttle stays full).
        enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                     ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
        peers_[id] = ev.peer;
        in.kind = Incoming::Connected;
        in.peer = id;
        in.name = addressName(ev.peer->address);
        queue_.push_back(std::move(in));
        any = true;
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        PeerId id = static_cast<PeerId>(reinterpret_cast<uintptr_t>(ev.peer->data));
        closing_.erase(id);
        if (id && peers_.erase(id)) {
          in.kind = Incoming::Disconnected;
          in.peer = id;
          queue_.push_back(std::move(in));
          any = true;
        }
        ev.peer->data = nullptr;
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        PeerId id = static_cast<PeerId>(reinterpret_cast<uintptr_t>(ev.peer->data));
        // Anything longer than a message can be is dropped unread (never copied).
        if (id && peers_.count(id) && ev.packet->dataLength <= kMaxPacket) {
          in.kind = Incoming::Data;
          in.peer = id;
          in.channel = ev.channelID == 0 ? Channel::Reliable : Channel::Unreliable;
          in.bytes.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          queue_.push_back(std::move(in));
          any = true;
        }
        enet_packet_destroy(ev.packet);
        break;
      }
      default:
        break;
    }
  }
  any = letGoLate() || any;
  enet_host_flush(host_);
  if (any) came_.notify_all();
}

uint16_t EnetTransport::port() const { return host_->address.port; }

void EnetTransport::send(const Outgoing& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (item.kind == Outgoing::End)
    disconnect(item.peer);
  else
    sendData(item.peer, item.channel, item.bytes);
}

void EnetTransport::sendData(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes) {
  auto it = peers_.find(peer);
  if (it == peers_.end() || bytes.empty()) return;
  ENetPacket* packet = enet_packet_create(
      bytes.data(), bytes.size(),
      channel == Channel::Reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
  if (!packet) return;
  if (channel == Channel::Reliable) {
    auto& b = backlog_[peer];
    if (!b) b = std::make_unique<Backlog>();
    b->bytes += packet->dataLength;
    b->owed = true;
    packet->userData = &b->bytes;
    packet->freeCallback = released;
  }
  if (enet_peer_send(it->second, channel == Channel::Reliable ? 0 : 1, packet) != 0)
    enet_packet_destroy(packet);
  // At once (a ping's stamp is when it leaves; the input must not wait for the next frame).
  enet_host_flush(host_);
}

void EnetTransport::reportBacklogs(std::vector<Incoming>* out) {
  for (auto& [peer, b] : backlog_) {
    if (!b->owed && b->bytes == b->told) continue;
    if (!peers_.count(peer)) continue;  // gone: its Disconnected said the rest
    b->owed = false;
    b->told = b->bytes;
    Incoming in;
    in.kind = Incoming::Backlog;
    in.peer = peer;
    in.backlog = b->bytes;
    out->push_back(std::move(in));
  }
}

void EnetTransport::receive(std::vector<Incoming>* out, int waitMs) {
  out->clear();
  std::unique_lock<std::mutex> lock(mutex_);
  serveLocked();
  if (queue_.empty() && waitMs > 0)
    came_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !queue_.empty(); });
  // Bounded: a flood is read a thousand datagrams at a time, the rest at the next call.
  while (!queue_.empty() && out->size() < 1000) {
    out->push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  reportBacklogs(out);
}

// A peer told to go that never finished (it does not answer) is let go: its place is free.
bool EnetTransport::letGoLate() {
  bool any = false;
  const uint32_t now = enet_time_get();
  for (auto it = closing_.begin(); it != closing_.end();) {
    auto peer = peers_.find(it->first);
    if (peer == peers_.end()) {
      it = closing_.erase(it);
    } else if (static_cast<int32_t>(now - it->second) >= 0) {
      peer->second->data = nullptr;
      enet_peer_reset(peer->second);
      Incoming in;
      in.kind = Incoming::Disconnected;
      in.peer = it->first;
      in.at = steadyMs();
      queue_.push_back(std::move(in));
      any = true;
      peers_.erase(peer);
      it = closing_.erase(it);
    } else {
      ++it;
    }
  }
  return any;
}

void EnetTransport::disconnect(PeerId peer) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  enet_peer_disconnect_later(it->second, 0);
  closing_.emplace(peer, enet_time_get() + kDisconnectMs);
  enet_host_flush(host_);
}

}  // namespace net
