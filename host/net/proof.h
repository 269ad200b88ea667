// The password's proof: HMAC-SHA-256 keyed by the password over the host's nonce and the session's
// number, so the password never travels and an answer seen once proves nothing for another
// session. SHA-256 as FIPS 180-4 states it; HMAC as RFC 2104.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

std::array<uint8_t, 32> sha256(const uint8_t* data, size_t n);
std::array<uint8_t, 32> hmacSha256(const std::string& key, const uint8_t* data, size_t n);
std::array<uint8_t, 32> passwordProof(const std::string& password,
                                      const std::array<uint8_t, 16>& nonce, uint32_t session);
// A guest's proof that it holds the seat's secret the host gave it: the same HMAC, keyed by the
// secret, over the nonce, the session and "seat" (so it differs from a password's proof).
std::array<uint8_t, 32> seatProof(const std::array<uint8_t, 32>& seat,
                                  const std::array<uint8_t, 16>& nonce, uint32_t session);
// Compares in a time that does not depend on where they differ.
bool sameProof(const std::array<uint8_t, 32>& a, const std::array<uint8_t, 32>& b);
// Bytes from the system's random source (getrandom); false when it gave none.
bool randomBytes(uint8_t* out, size_t n);

}  // namespace net
