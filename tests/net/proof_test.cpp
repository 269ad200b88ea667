// SHA-256 and HMAC-SHA-256 against published answers (NIST's SHA-256 examples and RFC 4231's
// HMAC cases), not against themselves: host and joiner share this code, so a wrong constant or a
// padding slip would make both sides agree on a wrong proof and pass every session test.
#include "host/net/proof.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

std::string hex(const std::array<uint8_t, 32>& digest, size_t bytes = 32) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string bytes(size_t n, uint8_t value) { return std::string(n, static_cast<char>(value)); }

struct HashCase {
  const char* name;
  std::string message;
  const char* digest;
};

TEST(Sha256, MeetsThePublishedExamples) {
  const HashCase cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", bytes(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // The padding's edges: 55 bytes still take one block, 56 need a second, 64 fill one.
      {"55 a", bytes(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", bytes(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"64 a", bytes(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const HashCase& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.message.data());
    EXPECT_EQ(hex(net::sha256(data, c.message.size())), c.digest) << c.name;
  }
}

struct MacCase {
  int number;
  std::string key;
  std::string data;
  const char* mac;
  size_t bytes;  // case 5 publishes only the first 128 bits
};

TEST(HmacSha256, MeetsRfc4231sCases) {
  std::string counting;
  for (int i = 1; i <= 25; ++i) counting += static_cast<char>(i);
  const MacCase cases[] = {
      {1, bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32},
      {2, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 32},
      {3, bytes(20, 0xaa), bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", 32},
      {4, counting, bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", 32},
      {5, bytes(20, 0x0c), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b", 16},
      // Keys longer than a block are hashed first.
      {6, bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 32},
      {7, bytes(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", 32},
  };
  for (const MacCase& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
    EXPECT_EQ(hex(net::hmacSha256(c.key, data, c.data.size()), c.bytes), c.mac)
        << "RFC 4231 case " << c.number;
  }
}

TEST(PasswordProof, IsTheHmacOfNonceSessionAndTag) {
  // The proof is HMAC(password, nonce || session u32 little-endian || "zyrn"): checked against
  // the HMAC above, so the framing of what is signed cannot drift on both sides at once.
  std::array<uint8_t, 16> nonce{};
  for (int i = 0; i < 16; ++i) nonce[i] = static_cast<uint8_t>(i * 17);
  const uint32_t session = 0x01020304;
  std::string signed_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  signed_bytes += std::string("\x04\x03\x02\x01", 4);
  signed_bytes += "zyrn";
  EXPECT_EQ(hex(net::passwordProof("secret", nonce, session)),
            hex(net::hmacSha256("secret", reinterpret_cast<const uint8_t*>(signed_bytes.data()),
                                signed_bytes.size())));
}

}  // namespace
