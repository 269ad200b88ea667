// Little-endian bytes within bounds.
#include "host/net/bytes.h"

namespace net {

void Writer::u16(uint16_t v) {
  u8(v & 0xFF);
  u8(v >> 8);
}

void Writer::u32(uint32_t v) {
  u16(v & 0xFFFF);
  u16(v >> 16);
}

void Writer::text(const std::string& s, size_t max) {
  size_t n = s.size() < max ? s.size() : max;
  u8(static_cast<uint8_t>(n));
  bytes(reinterpret_cast<const uint8_t*>(s.data()), n);
}

void Writer::setU16(size_t at, uint16_t v) {
  b_[at] = static_cast<uint8_t>(v & 0xFF);
  b_[at + 1] = static_cast<uint8_t>(v >> 8);
}

bool Reader::u8(uint8_t* v) {
  if (1 > n_ - at_) return cut();
  *v = p_[at_++];
  return true;
}

bool Reader::u16(uint16_t* v) {
  if (2 > n_ - at_) return cut();
  *v = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
  at_ += 2;
  return true;
}

bool Reader::u32(uint32_t* v) {
  if (4 > n_ - at_) return cut();
  *v = p_[at_] | p_[at_ + 1] << 8 | p_[at_ + 2] << 16 | static_cast<uint32_t>(p_[at_ + 3]) << 24;
  at_ += 4;
  return true;
}

bool Reader::i32(int32_t* v) {
  uint32_t u;
  if (!u32(&u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}

bool Reader::chars(std::string* s, size_t max) {
  uint8_t n;
  if (!u8(&n)) return false;
  if (n > max) return bad();
  if (n > n_ - at_) return cut();
  s->assign(reinterpret_cast<const char*>(p_ + at_), n);
  at_ += n;
  return true;
}

bool Reader::text(std::string* s, size_t max) {
  if (!chars(s, max)) return false;
  for (char c : *s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return bad();
  return true;
}

bool Reader::bytes(size_t n, std::vector<uint8_t>* out) {
  if (n > n_ - at_) return cut();
  out->assign(p_ + at_, p_ + at_ + n);
  at_ += n;
  return true;
}

bool Reader::bad() {
  if (fault_ == Fault::None) fault_ = Fault::Bad;
  return false;
}

bool Reader::cut() {
  if (fault_ == Fault::None) fault_ = Fault::Short;
  return false;
}

}  // namespace net
