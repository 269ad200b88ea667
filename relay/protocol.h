// The relay's routing protocol (docs/relay.md): every WebSocket message is one binary message
// that starts with a two-byte header, a type and an argument (a role, a destination mask, a
// version). The relay reads that header and, for a room request, the room code; the rest of a
// DATA or INPUT message is the session's, carried as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 2;
constexpr size_t kCodeLength = 8;
constexpr size_t kMaxPingBody = 64;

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
  kPeer = 0x84,      // [84][event: 1 joined, 2 left][role]
  kCaughtUp = 0x85,  // [85][0][count: 4 bytes, big-endian]: the room's log was sent, now live
  // Forwarded DATA and INPUT keep their type; the relay writes the sender's role in byte 1.
};

// Roles, also the bits of a destination mask.
enum Role : uint8_t { kNoRole = 0, kHost = 1, kGuest = 2, kWatcher = 4 };
constexpr uint8_t kAllRoles = kHost | kGuest | kWatcher;

enum PeerEvent : uint8_t { kPeerJoined = 1, kPeerLeft = 2 };

// One parsed client message. body points into the message (DATA, INPUT, PING).
struct ClientMessage {
  Type type = kPing;
  uint8_t arg = 0;
  const uint8_t* body = nullptr;
  size_t bodySize = 0;
  std::string code;  // JOIN: the code in its canonical spelling
};

// Parses a client's message; on a refusal returns false and says why in *why (short, fixed text).
bool parseClientMessage(const uint8_t* bytes, size_t size, ClientMessage* out, const char** why);

// Room codes: 8 symbols of Crockford's base 32 (digits and letters, no I, L, O, U), 40 bits.
// Reading one forgives case and the look-alikes (O for 0, I and L for 1).
extern const char kCodeAlphabet[33];
bool canonicalCode(std::string_view in, std::string* out);
std::string codeFromRandom(const uint8_t random[kCodeLength]);

}  // namespace relay
