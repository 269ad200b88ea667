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
  size_t maxMessage = 64 * 1024;        // bytes of one message
  unsigned maxRate = 120;               // messages a second from one connection (burst: as many)
  unsigned maxRooms = 1000;             // rooms open at once
  unsigned maxConnections = 4096;       // WebSocket connections at once
  unsigned maxPerAddress = 16;          // WebSocket connections from one address at once
  Millis joinTimeout = 10'000;          // from opening to a CREATE or JOIN
  Millis idleTimeout = 60'000;          // from a member's last message (PING keeps one alive)
  Millis roomLifetime = 4 * 3600'000;   // from a room's creation
  size_t maxLog = 8 * 1024 * 1024;      // bytes of a room's confirmed input (4 more an entry)
  size_t maxQueue = 1024 * 1024;        // bytes waiting to be written to one connection
};

// Close codes (docs/relay.md). 1009 is the WebSocket's own "message too big"; the rest are in the
// range for applications.
enum CloseCode : uint16_t {
  kCloseGoingAway = 1001,
  kCloseTooBig = 1009,
  kCloseIdle = 4000,
  kCloseJoinTimeout = 4001,
  kCloseNoRoom = 4002,
  kCloseRoomFull = 4003,
  kCloseHostLeft = 4004,
  kCloseLifetime = 4005,
  kCloseLogFull = 4006,
  kCloseTooManyRooms = 4007,
  kCloseTooManyConnections = 4008,
  kCloseRate = 4009,
  kCloseTooSlow = 4010,
  kCloseMalformed = 4011,
  kCloseUnexpected = 4012,
  kCloseInternal = 4013,
};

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

  Limits limits_;
  Outbox& out_;
  Random random_;
  std::unordered_map<ConnId, std::unique_ptr<Conn>> conns_;
  std::unordered_map<std::string, std::unique_ptr<Room>> rooms_;  // by code
  std::vector<std::unique_ptr<Room>> dead_;  // closed during the current call
  std::unordered_map<std::string, unsigned> perAddress_;
  uint64_t nextRoomSerial_ = 1;
  Millis now_ = 0;
  Counters counters_;
};

}  // namespace relay
