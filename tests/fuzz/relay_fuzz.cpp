// libFuzzer target of the relay's message parser and of its rooms behind it, and of its reading of
// a request head the library hands over (refusedHeadStatus) or the relay reads first
// (frontHeadStatus): the input is a run of
// records [connection][length][bytes...] (a connection byte of 0xF0 and above closes one, or moves
// the clock on; 0xE0 to 0xEF counts length frames without a message, or reports length bytes being
// reassembled, or accepts or releases a socket) sent by eight connections from four addresses
// (two of them one IPv6 /64) into one hub with small bounds, a small memory bound among them. The
// parser never reads past a message and what it accepts has a known type; the hub never lets a
// connection's queue grow past its bound and its rooms and connections stay within theirs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "relay/hub.h"
#include "relay/protocol.h"
#include "relay/site.h"

namespace {

struct NullOutbox : relay::Outbox {
  std::set<relay::ConnId> closed;
  void wake(relay::ConnId) override {}
  void close(relay::ConnId id, uint16_t code, std::string_view reason) override {
    if (code < 1000 || reason.empty() || reason.size() > 123) std::abort();
    closed.insert(id);
  }
  void log(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  // The parser alone, on the whole input as one message.
  {
    relay::ClientMessage m;
    const char* why = nullptr;
    if (relay::parseClientMessage(bytes, n, &m, &why)) {
      if (m.body != bytes + relay::kHeaderSize || m.bodySize != n - relay::kHeaderSize)
        std::abort();
      if (m.type == relay::kJoin && m.code.size() != relay::kCodeLength) std::abort();
    } else if (!why || !*why) {
      std::abort();
    }
  }
  // The whole input as a request head the library did not take: one of the answers, and never
  // "more must come" past the bound.
  {
    const std::string_view head(reinterpret_cast<const char*>(bytes), n);
    for (size_t bound : {size_t{64}, relay::kMaxRequestHead}) {
      const unsigned status = relay::refusedHeadStatus(head, bound);
      if (status != 0 && status != 400 && status != 405 && status != 431 && status != 505)
        std::abort();
      if (status == 0 && n > bound) std::abort();
      if (status && relay::plainAnswer(status).find("\r\n\r\n") == std::string::npos) std::abort();
      // As a connection's first head: handed to the library only whole and within the bound.
      const unsigned front = relay::frontHeadStatus(head, bound);
      if (front != 0 && front != relay::kHandOver && front != 400 && front != 405 && front != 431 &&
          front != 505)
        std::abort();
      if (front == 0 && n > bound) std::abort();
      if (front == relay::kHandOver &&
          (head.find('\n') == std::string_view::npos || head[0] == ' '))
        std::abort();
    }
  }
  relay::Limits limits;
  limits.maxMessage = 200;
  limits.maxRate = 50;
  limits.maxRooms = 3;
  limits.maxConnections = 8;
  limits.maxPerAddress = 6;
  limits.joinTimeout = 500;
  limits.idleTimeout = 800;
  limits.roomLifetime = 3000;
  limits.maxLog = 600;
  limits.maxQueue = 400;
  limits.maxMemory = 8 * relay::kConnectionCost;
  limits.guestWait = 1500;
  limits.maxRoomsPerAddress = 2;
  limits.roomRate = 3;
  limits.joinFailures = 2;
  limits.maxSocketsPerAddress = 3;
  NullOutbox out;
  uint8_t counter = 0;
  relay::Hub hub(limits, out, [&](uint8_t* b, size_t k) {
    for (size_t i = 0; i < k; ++i) b[i] = static_cast<uint8_t>(counter++ * 37 + i);
    return true;
  });
  relay::Millis now = 0;
  std::set<relay::ConnId> open;
  static const char* const kAddresses[] = {"192.0.2.1", "2001:db8::1", "2001:db8::2", "192.0.2.2"};
  auto addressOf = [](relay::ConnId id) { return kAddresses[id % 4]; };
  auto ensure = [&](relay::ConnId id) {
    if (!open.count(id)) {
      hub.open(id, addressOf(id), now);
      open.insert(id);
    }
  };
  unsigned sockets[4] = {};
  size_t i = 0;
  while (i + 2 <= n) {
    const uint8_t who = bytes[i], len = bytes[i + 1];
    i += 2;
    if (who >= 0xE0 && who < 0xF0) {
      const relay::ConnId id = (who & 7) + 1;
      if (!(who & 8)) {
        ensure(id);
        if (len & 1)
          hub.holding(id, len * 8u);
        else
          hub.frames(id, len / 2u, now);
      } else if (len & 1) {
        if (sockets[id % 4] && (hub.released(addressOf(id)), true)) --sockets[id % 4];
      } else if (hub.accepted(addressOf(id), now)) {
        ++sockets[id % 4];
      }
      continue;
    }
    if (who >= 0xF0) {
      const relay::ConnId id = (who & 7) + 1;
      if (who & 8) {
        now += len * 10;
        hub.tick(now);
      } else if (open.count(id)) {
        hub.closed(id, now);
        open.erase(id);
        out.closed.erase(id);
      }
      continue;
    }
    const size_t size = std::min<size_t>(len, n - i);
    const relay::ConnId id = (who & 7) + 1;
    ensure(id);
    hub.message(id, bytes + i, size, now);
    i += size;
    // Write out now and then, as a socket would; a connection the hub closed is gone.
    if (who & 0x80) {
      for (relay::ConnId c : open)
        for (int k = 0; k < 4 && hub.front(c); ++k) hub.pop(c);
    }
    for (relay::ConnId c : std::set<relay::ConnId>(out.closed)) {
      hub.closed(c, now);
      open.erase(c);
      out.closed.erase(c);
    }
    if (hub.rooms() > limits.maxRooms || hub.connections() > limits.maxConnections) std::abort();
    // The two IPv6 addresses share a /64: one address's sockets.
    if (sockets[0] > limits.maxSocketsPerAddress || sockets[3] > limits.maxSocketsPerAddress ||
        sockets[1] + sockets[2] > limits.maxSocketsPerAddress)
      std::abort();
    // Within the bound, give or take one message's growth of a log and the fragments reported.
    if (hub.memoryHeld() >
        limits.maxMemory + 2 * limits.maxLog + 8 * 255 * 8 + 4 * relay::kConnectionCost)
      std::abort();
  }
  // Queues within their bound: what is waiting never passes maxQueue (plus the log, read in place).
  for (relay::ConnId c : open) {
    size_t queued = 0;
    for (int k = 0; k < 10000; ++k) {
      const relay::Message* m = hub.front(c);
      if (!m) break;
      if (m->size() > limits.maxMessage + 16) std::abort();
      queued += m->size();
      hub.pop(c);
    }
    if (queued > limits.maxQueue + limits.maxLog + 64) std::abort();
  }
  return 0;
}
