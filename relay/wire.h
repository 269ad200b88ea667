// The relay's wire (docs/relay.md), the one statement of it for both sides: the relay
// (protocol.h, hub.h, the server) and the program's relay client (host/net/relay_link.cpp,
// relay_client.cpp). Constants only: no sockets, no library, nothing to link.
//
// Every WebSocket message is one binary message that starts with a two-byte header, a type and
// an argument (a role, a destination mask, a version, an event). The relay reads that header and,
// for a room request, the room code; the rest of a DATA or INPUT message is the session's,
// carried as it is. A client the relay refuses is closed with one of the close codes below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relay {

constexpr uint8_t kVersion = 1;  // CREATE's argument, CREATED's
constexpr size_t kHeaderSize = 2;
constexpr size_t kCodeLength = 8;    // a room code's symbols (protocol.h)
constexpr size_t kMaxPingBody = 64;  // bytes after a PING's header

enum Type : uint8_t {
  // From a client.
  kCreate = 0x01,  // [01][version]: make a room, be its host
  kJoin = 0x02,    // [02][role: guest or watcher][code: 8 bytes]
  kPing = 0x03,    // [03][any][up to 64 bytes]: answered by PONG with the same bytes
  kData = 0x10,    // [10][to: role mask][payload]: forwarded to those members
  kInput = 0x11,   // [11][to: role mask][payload]: confirmed input; the host's only; logged too
  // From the relay.
  kCreated = 0x81,   // [81][version][code: 8 bytes]
  kJoined = 0x82,    // [82][role][present: role mask of the host and guest in the room]
  kPong = 0x83,      // [83][arg][the ping's bytes]
  kPeer = 0x84,      // [84][event: PeerEvent][role]
  kCaughtUp = 0x85,  // [85][0][count: 4 bytes, big-endian]: the room's log was sent, now live
  // Forwarded DATA and INPUT keep their type; the relay writes the sender's role in byte 1.
};

// Roles, also the bits of a destination mask.
enum Role : uint8_t { kNoRole = 0, kHost = 1, kGuest = 2, kWatcher = 4 };
constexpr uint8_t kAllRoles = kHost | kGuest | kWatcher;

// PEER's argument: a member of the room joined or left.
enum PeerEvent : uint8_t { kPeerJoined = 1, kPeerLeft = 2 };

// The close codes the relay sends, with the cause /status counts each under. 1001 and 1009 are
// the WebSocket's own; the rest are in the range for applications. (A frame the WebSocket library
// refuses itself is closed by the library with 1002, not listed here.)
enum CloseCode : uint16_t {
  kCloseGoingAway = 1001,           // the relay is stopping (SIGINT, SIGTERM)
  kCloseTooBig = 1009,              // too_big: one message over --max-message
  kCloseIdle = 4000,                // idle: no message for --idle-timeout
  kCloseJoinTimeout = 4001,         // join_timeout: no CREATE or JOIN within --join-timeout
  kCloseNoRoom = 4002,              // no_room: JOIN of a code no room has (or had, and ended)
  kCloseRoomFull = 4003,            // room_full: JOIN as guest while the room has its guest
  kCloseHostLeft = 4004,            // the room's host left: its room ends for everyone
  kCloseLifetime = 4005,            // lifetime: the room lived --room-lifetime
  kCloseLogFull = 4006,             // log: the room's input log passed --max-log
  kCloseTooManyRooms = 4007,        // rooms, rooms_per_address, room_rate: no room for it now
  kCloseTooManyConnections = 4008,  // connections, per_address: too many WebSockets
  kCloseRate = 4009,                // rate: over --max-rate messages (and frames) a second
  kCloseTooSlow = 4010,             // too_slow: its send queue passed --max-queue
  kCloseMalformed = 4011,           // malformed, not_binary: not a message of this protocol
  kCloseUnexpected = 4012,          // unexpected: a message its role or state may not send
  kCloseInternal = 4013,            // internal: the relay could not draw a room code
  kCloseMemory = 4014,              // memory: the relay is short of memory (--max-memory)
  kCloseGuestWait = 4015,           // guest_wait: no guest came within --guest-wait
  kCloseJoinFailures = 4016,        // join_failures: too many JOINs of no room from its address
};

}  // namespace relay
