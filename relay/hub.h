// The relay's rooms and connections, apart from any socket: the server (server.cpp) hands it each
// connection's opening, messages and end, and a clock; it answers through an Outbox (wake a
// connection to write, close one with a code and a reason). Every bound of a public server is
// kept here, so the tests drive it in-process as well as over sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "relay/addresses.h"
#include "relay/protocol.h"

namespace relay {

using Millis = int64_t;
using ConnId = uint64_t;

// Bytes kept free in front of every outgoing message (the WebSocket library writes its frame
// header there; server.cpp checks it is enough).
constexpr size_t kHeadroom = 16;

struct Message {
  std::vector<uint8_t> buffer;  // kHeadroom bytes, then the message
  int64_t arrived = 0;          // steady clock, ns, when the message it forwards came in (0: none)
  const uint8_t* data() const { return buffer.data() + kHeadroom; }
  uint8_t* data() { return buffer.data() + kHeadroom; }
  size_t size() const { return buffer.size() - kHeadroom; }
};
using MessagePtr = std::shared_ptr<const Message>;
MessagePtr makeMessage(uint8_t type, uint8_t arg, const uint8_t* body, size_t bodySize);

struct Limits {
  size_t maxMessage = 64 * 1024;       // bytes of one message
  unsigned maxRate = 120;              // messages a second from one connection (burst: as many)
  unsigned maxRooms = 1000;            // rooms open at once
  unsigned maxConnections = 4096;      // WebSocket connections at once
  unsigned maxPerAddress = 16;         // WebSocket connections from one address at once
  Millis joinTimeout = 10'000;         // from opening to a CREATE or JOIN
  Millis idleTimeout = 60'000;         // from a member's last message (PING keeps one alive)
  Millis roomLifetime = 4 * 3600'000;  // from a room's creation
  size_t maxLog = 8 * 1024 * 1024;     // bytes of a room's confirmed input (4 more an entry)
  size_t maxQueue = 1024 * 1024;       // bytes waiting to be written to one connection
  // Everything the relay holds (the logs, the send queues, the messages being reassembled and a
  // cost for each connection) against one total: 2 GiB leaves the shipped unit's MemoryMax=4G
  // the other half for the allocator's slack, the library, the site's files and the kernel's
  // share of the sockets. Over half of it a room holding more than its share
  // (maxMemory / 4 / maxRooms) may log no more; over all of it no room logs more and no room opens.
  size_t maxMemory = size_t{2} * 1024 * 1024 * 1024;
  Millis guestWait = 5 * 60'000;    // from a room's creation to its first guest
  unsigned maxRoomsPerAddress = 4;  // rooms hosted from one address at once
  unsigned roomRate = 10;           // rooms opened from one address a minute (burst: as many)
  unsigned joinFailures = 10;       // JOINs of no room from one address a minute (burst: as many)
  unsigned maxSocketsPerAddress = 32;  // TCP connections from one address, from the accept
};

// What a connection costs apart from what it queues: the library's buffers for it (its receive
// buffer or its request's header table) and the relay's state.
constexpr size_t kConnectionCost = 16 * 1024;

class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void wake(ConnId id) = 0;  // the connection has something to write
  virtual void close(ConnId id, uint16_t code, std::string_view reason) = 0;
  virtual void log(const std::string& line) = 0;
};

class Hub {
 public:
  // random fills a buffer from the system's generator; false when it cannot.
  using Random = std::function<bool(uint8_t*, size_t)>;
  Hub(const Limits& limits, Outbox& out, Random random);
  ~Hub();

  // A WebSocket connection opened; over a bound it is closed at once.
  void open(ConnId id, const std::string& address, Millis now);
  // arrivedNs: when the server read it (steady clock, ns), stamped on what is forwarded.
  void message(ConnId id, const uint8_t* bytes, size_t size, Millis now, int64_t arrivedNs = 0);
  // The server refused a message it was receiving (over the size bound, or not binary).
  void refuse(ConnId id, uint16_t code, const char* cause, std::string_view reason);
  // The connection is gone (closed by either side).
  void closed(ConnId id, Millis now);
  // A TCP connection was accepted from address (before any request): false when that address
  // already holds maxSocketsPerAddress of them (the server hangs it up). released() when it ends.
  bool accepted(const std::string& address, Millis now);
  void released(const std::string& address);
  // Frames that carried no message of their own (control frames, empty or middle fragments, or
  // bytes read that no message explains), counted in the connection's rate bucket as messages.
  void frames(ConnId id, unsigned count, Millis now);
  // The bytes of a message the server is still reassembling for the connection (0 when none).
  void holding(ConnId id, size_t bytes);
  // Timeouts and lifetimes; call it a few times a second.
  void tick(Millis now);
  // Closes everything (the relay is stopping).
  void shutdown();

  // What to write next to a connection (null: nothing), and that it was written.
  const Message* front(ConnId id);
  void pop(ConnId id);

  struct Counters {
    uint64_t roomsOpened = 0, connectionsOpened = 0;
    uint64_t messagesIn = 0, messagesOut = 0, bytesIn = 0, bytesOut = 0;
    std::map<std::string, uint64_t> refused;  // by cause
  };
  const Counters& counters() const { return counters_; }
  size_t rooms() const { return rooms_.size(); }
  size_t connections() const { return conns_.size(); }
  // What the relay holds now against maxMemory.
  size_t memoryHeld() const;
  std::string statusJson(uint64_t httpRequests) const;

 private:
  struct Room;
  struct Conn;
  Conn* find(ConnId id);
  void refuseConn(Conn& c, uint16_t code, const char* cause, std::string_view reason);
  void leaveRoom(Conn& c);
  void closeRoom(Room& r, uint16_t code, const char* cause, std::string_view reason);
  void enqueue(Conn& c, const MessagePtr& m);
  void deliver(Room& r, ConnId from, uint8_t mask, const MessagePtr& m);
  void tellPeers(Room& r, ConnId subject, uint8_t event, uint8_t role);
  bool newCode(std::string* code);
  bool charge(Conn& c, double count, Millis now);
  void setQueued(Conn& c, size_t bytes);
  void dropRoom(Room& r);
  AddressCounts& address(const std::string& key) { return addresses_.at(key, now_); }
  void prune(const std::string& key) { addresses_.prune(key, now_); }
  bool pressed() const { return memoryHeld() >= limits_.maxMemory / 2; }
  bool full() const { return memoryHeld() >= limits_.maxMemory; }

  Limits limits_;
  Outbox& out_;
  Random random_;
  std::unordered_map<ConnId, std::unique_ptr<Conn>> conns_;
  std::unordered_map<std::string, std::unique_ptr<Room>> rooms_;  // by code
  std::vector<std::unique_ptr<Room>> dead_;                       // closed during the current call
  Addresses addresses_{limits_};                                  // by addressKey()
  size_t held_ = 0;                                               // logs, queues and fragments
  size_t sockets_ = 0;  // TCP connections accepted and not released
  uint64_t nextRoomSerial_ = 1;
  Millis now_ = 0;
  Counters counters_;
};

}  // namespace relay
