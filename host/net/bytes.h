// Little-endian bytes, written and read back within bounds: what the session's messages are made
// of (packet.cpp), knowing nothing of the messages themselves.
//
// The reader never reads past its end and never takes part of a value: a read that does not fit
// fails and marks the reader Short, a value out of its bounds marks it Bad; the first fault is the
// one it keeps. A text is a length byte and that many bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace net {

class Writer {
 public:
  void u8(uint8_t v) { b_.push_back(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  // Its length byte and at most `max` (at most 255) of its bytes: a longer text is cut.
  void text(const std::string& s, size_t max);
  void bytes(const uint8_t* p, size_t n) { b_.insert(b_.end(), p, p + n); }
  template <size_t N>
  void raw(const std::array<uint8_t, N>& a) {
    b_.insert(b_.end(), a.begin(), a.end());
  }
  void append(const Writer& w) { bytes(w.b_.data(), w.b_.size()); }
  // A u16 written earlier at byte `at` (a count known only once what it counts is written).
  void setU16(size_t at, uint16_t v);
  size_t size() const { return b_.size(); }
  const std::vector<uint8_t>& data() const { return b_; }
  std::vector<uint8_t> take() { return std::move(b_); }

 private:
  std::vector<uint8_t> b_;
};

class Reader {
 public:
  enum class Fault { None, Short, Bad };
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool u8(uint8_t* v);
  bool u16(uint16_t* v);
  bool u32(uint32_t* v);
  bool i32(int32_t* v);
  // A length byte (Bad over `max`) and that many bytes, as they are.
  bool chars(std::string* s, size_t max);
  // chars of printable ASCII only (0x20..0x7E), else Bad.
  bool text(std::string* s, size_t max);
  bool bytes(size_t n, std::vector<uint8_t>* out);
  template <size_t N>
  bool raw(std::array<uint8_t, N>* a) {
    if (N > n_ - at_) return cut();
    for (size_t i = 0; i < N; ++i) (*a)[i] = p_[at_ + i];
    at_ += N;
    return true;
  }
  // Mark the reader (the first fault stays) and give false.
  bool bad();
  bool cut();
  bool atEnd() const { return at_ == n_; }
  Fault fault() const { return fault_; }

 private:
  const uint8_t* p_;
  size_t n_, at_ = 0;
  Fault fault_ = Fault::None;
};

}  // namespace net
