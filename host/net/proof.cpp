// SHA-256, HMAC and the password's proof.
#include "host/net/proof.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace net {
namespace {

// Computes SHA-256 and builds keyed proofs on it. A proof lays out nonce, session and a
// four-letter label as 24 bytes and hands them to hmacSha256, which hashes twice through sha256,
// which in turn feeds 64-byte chunks to block. The running hash lives in the caller's array, so
// nothing is shared between calls. Comparing proofs and drawing random bytes stand apart from that
// chain.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds 64 bytes at p into h in place. Chunks must come in message order, because each starts from
// the state the last one left.
void block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  // Words are read high byte first whatever the machine's order; widening before the shift keeps a
  // high byte out of the sign bit of an int.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 |
           p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 =
        k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds' result is added to the old state, not stored over it, so h must stay untouched
  // until here.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

std::array<uint8_t, 32> sha256(const uint8_t* data, size_t n) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t whole = n / 64 * 64;
  for (size_t i = 0; i < whole; i += 64) block(h, data + i);
  uint8_t tail[128] = {};
  size_t rest = n - whole;
  if (rest) std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the eight-byte length need 9 bytes after the rest: 55 left over still fit
  // one chunk, 56 take two.
  size_t len = rest + 9 <= 64 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(n) * 8;
  // The length in bits goes high byte last to first, filling the final eight bytes; the zeros
  // before it are the padding.
  for (int i = 0; i < 8; ++i) tail[len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < len; i += 64) block(h, tail + i);
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  return out;
}

std::array<uint8_t, 32> hmacSha256(const std::string& key, const uint8_t* data, size_t n) {
  uint8_t k[64] = {};
  // A key over 64 bytes is replaced by its 32-byte digest; a shorter one is followed by zeros.
  if (key.size() > 64) {
    auto d = sha256(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    std::memcpy(k, d.data(), d.size());
  } else {
    std::memcpy(k, key.data(), key.size());
  }
  std::vector<uint8_t> inner(64 + n), outer(64 + 32);
  for (int i = 0; i < 64; ++i) {
    inner[i] = k[i] ^ 0x36;
    outer[i] = k[i] ^ 0x5c;
  }
  // With n 0 the copy is skipped, so data may then be null.
  if (n) std::memcpy(inner.data() + 64, data, n);
  auto ih = sha256(inner.data(), inner.size());
  std::memcpy(outer.data() + 64, ih.data(), 32);
  return sha256(outer.data(), outer.size());
}

std::array<uint8_t, 32> passwordProof(const std::string& password,
                                      const std::array<uint8_t, 16>& nonce, uint32_t session) {
  uint8_t msg[16 + 4 + 4];
  std::memcpy(msg, nonce.data(), 16);
  // Low byte first, so both ends hash the same bytes: 0x01020304 goes in as 04 03 02 01.
  for (int i = 0; i < 4; ++i) msg[16 + i] = static_cast<uint8_t>(session >> (8 * i));
  std::memcpy(msg + 20, "zyrn", 4);
  return hmacSha256(password, msg, sizeof msg);
}

std::array<uint8_t, 32> seatProof(const std::array<uint8_t, 32>& seat,
                                  const std::array<uint8_t, 16>& nonce, uint32_t session) {
  uint8_t msg[16 + 4 + 4];
  std::memcpy(msg, nonce.data(), 16);
  for (int i = 0; i < 4; ++i) msg[16 + i] = static_cast<uint8_t>(session >> (8 * i));
  std::memcpy(msg + 20, "seat", 4);
  // Built from the iterators, the key keeps its full 32 bytes even when some are zero.
  return hmacSha256(std::string(seat.begin(), seat.end()), msg, sizeof msg);
}

bool sameProof(const std::array<uint8_t, 32>& a, const std::array<uint8_t, 32>& b) {
  uint8_t diff = 0;
  // A bit once set in diff stays set, so no later equal byte can hide a difference.
  for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

bool randomBytes(uint8_t* out, size_t n) {
  // getentropy: the system's generator on Linux and the browser's crypto.getRandomValues in the
  // page (whose C library has no getrandom); at most 256 bytes a call.
  for (size_t got = 0; got < n;) {
    // A request for 600 bytes goes as 256, 256 and 88. After a failure the start of out may
    // already be filled, so the result must be checked first.
    size_t step = std::min<size_t>(256, n - got);
    if (getentropy(out + got, step) != 0) return false;
    got += step;
  }
  return true;
}

}  // namespace net
