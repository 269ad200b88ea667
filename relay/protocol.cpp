#include "relay/protocol.h"

namespace relay {

const char kCodeAlphabet[33] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

bool canonicalCode(std::string_view in, std::string* out) {
  if (in.size() != kCodeLength) return false;
  std::string code;
  for (char c : in) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    bool known = false;
    for (int i = 0; i < 32; ++i) known = known || kCodeAlphabet[i] == c;
    if (!known) return false;
    code += c;
  }
  *out = code;
  return true;
}

std::string codeFromRandom(const uint8_t random[kCodeLength]) {
  std::string code;
  for (size_t i = 0; i < kCodeLength; ++i) code += kCodeAlphabet[random[i] & 31];  // 256 = 8 x 32
  return code;
}

bool parseClientMessage(const uint8_t* bytes, size_t size, ClientMessage* out, const char** why) {
  if (size < kHeaderSize) {
    *why = "message shorter than its header";
    return false;
  }
  ClientMessage m;
  m.type = static_cast<Type>(bytes[0]);
  m.arg = bytes[1];
  m.body = bytes + kHeaderSize;
  m.bodySize = size - kHeaderSize;
  switch (bytes[0]) {
    case kCreate:
      if (m.arg != kVersion) {
        *why = "unknown protocol version";
        return false;
      }
      if (m.bodySize != 0) {
        *why = "CREATE has no body";
        return false;
      }
      break;
    case kJoin:
      if (m.arg != kGuest && m.arg != kWatcher) {
        *why = "JOIN as guest or watcher only";
        return false;
      }
      if (!canonicalCode(std::string_view(reinterpret_cast<const char*>(m.body), m.bodySize),
                         &m.code)) {
        *why = "not a room code";
        return false;
      }
      break;
    case kPing:
      if (m.bodySize > kMaxPingBody) {
        *why = "PING body over 64 bytes";
        return false;
      }
      break;
    case kData:
    case kInput:
      if (m.arg == 0 || (m.arg & ~kAllRoles) != 0) {
        *why = "bad destination mask";
        return false;
      }
      break;
    default:
      *why = "unknown message type";
      return false;
  }
  *out = m;
  return true;
}

}  // namespace relay
