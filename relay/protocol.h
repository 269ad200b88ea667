// The relay's reading of its protocol (the wire itself: wire.h): a client's message parsed
// strictly, and the room codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "relay/wire.h"

namespace relay {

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
