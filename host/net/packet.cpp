// The session's messages: a strict, bounded reader and the writer.
#include "host/net/packet.h"

#include "platform/device.h"

namespace net {
namespace {

using automation::Event;

class Writer {
 public:
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void text(const std::string& s) {
    size_t n = s.size() < kMaxText ? s.size() : kMaxText;
    u8(static_cast<uint8_t>(n));
    b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(n));
  }
  void path(const std::string& s) {
    size_t n = s.size() < kMaxPath ? s.size() : kMaxPath;
    u8(static_cast<uint8_t>(n));
    b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(n));
  }
  template <size_t N>
  void raw(const std::array<uint8_t, N>& a) {
    b.insert(b.end(), a.begin(), a.end());
  }
  std::vector<uint8_t> b;
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool u8(uint8_t* v) {
    if (at_ + 1 > n_) return cut();
    *v = p_[at_++];
    return true;
  }
  bool u16(uint16_t* v) {
    if (at_ + 2 > n_) return cut();
    *v = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool u32(uint32_t* v) {
    uint16_t lo, hi;
    if (!u16(&lo) || !u16(&hi)) return false;
    *v = lo | static_cast<uint32_t>(hi) << 16;
    return true;
  }
  bool i32(int32_t* v) {
    uint32_t u;
    if (!u32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool text(std::string* s) {
    uint8_t n;
    if (!u8(&n)) return false;
    if (n > kMaxText) return bad();
    if (at_ + n > n_) return cut();
    s->assign(reinterpret_cast<const char*>(p_ + at_), n);
    at_ += n;
    for (char c : *s)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        return bad();
    return true;
  }
  bool path(std::string* s) {
    uint8_t n;
    if (!u8(&n)) return false;
    if (n > kMaxPath) return bad();
    if (at_ + n > n_) return cut();
    s->assign(reinterpret_cast<const char*>(p_ + at_), n);
    at_ += n;
    return safeDevicePath(*s) || bad();
  }
  bool bytes(size_t n, std::vector<uint8_t>* out) {
    if (at_ + n > n_) return cut();
    out->assign(p_ + at_, p_ + at_ + n);
    at_ += n;
    return true;
  }
  template <size_t N>
  bool raw(std::array<uint8_t, N>* a) {
    if (at_ + N > n_) return cut();
    for (size_t i = 0; i < N; ++i) (*a)[i] = p_[at_ + i];
    at_ += N;
    return true;
  }
  bool bad() {
    if (result == ParseResult::Ok) result = ParseResult::Malformed;
    return false;
  }
  bool cut() {
    if (result == ParseResult::Ok) result = ParseResult::Truncated;
    return false;
  }
  bool atEnd() const { return at_ == n_; }
  ParseResult result = ParseResult::Ok;

 private:
  const uint8_t* p_;
  size_t n_, at_ = 0;
};

constexpr uint8_t kLastKind = Event::Quit;
constexpr int32_t kMinCoord = -32768, kMaxCoord = 65535;  // the script's bounds

void writeEvents(Writer& w, const std::vector<Event>& events) {
  size_t n = events.size() < kMaxFrameEvents ? events.size() : kMaxFrameEvents;
  w.u8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const Event& e = events[i];
    w.u8(static_cast<uint8_t>(e.kind));
    w.u16(static_cast<uint16_t>(e.code));
    w.i32(e.x);
    w.i32(e.y);
  }
}

bool readEvents(Reader& r, uint32_t frame, std::vector<Event>* out) {
  uint8_t n;
  if (!r.u8(&n)) return false;
  if (n > kMaxFrameEvents) return r.bad();
  out->clear();
  for (uint8_t i = 0; i < n; ++i) {
    Event e;
    uint8_t kind;
    uint16_t code;
    int32_t x, y;
    if (!r.u8(&kind) || !r.u16(&code) || !r.i32(&x) || !r.i32(&y)) return false;
    if (kind > kLastKind) return r.bad();
    e.kind = static_cast<Event::Kind>(kind);
    e.code = code;
    e.x = x;
    e.y = y;
    e.frame = frame;
    if (!carried(e)) return r.bad();
    out->push_back(e);
  }
  return true;
}

void writeFrames(Writer& w, const std::vector<FrameInput>& frames, size_t max, size_t* taken) {
  size_t countAt = w.b.size();
  w.u32(frames.empty() ? 0 : frames[0].frame);
  w.u16(0);
  size_t n = 0;
  for (const FrameInput& f : frames) {
    if (n == max) break;
    Writer one;
    writeEvents(one, f.events);
    if (w.b.size() + one.b.size() > kMaxPacket) break;
    w.b.insert(w.b.end(), one.b.begin(), one.b.end());
    ++n;
  }
  w.b[countAt + 4] = static_cast<uint8_t>(n & 0xFF);
  w.b[countAt + 5] = static_cast<uint8_t>(n >> 8);
  if (taken) *taken = n;
}

bool readFrames(Reader& r, size_t max, std::vector<FrameInput>* out) {
  uint32_t first;
  uint16_t n;
  if (!r.u32(&first) || !r.u16(&n)) return false;
  if (n > max || uint64_t{first} + n > UINT32_MAX) return r.bad();
  out->assign(n, {});
  for (uint16_t i = 0; i < n; ++i) {
    (*out)[i].frame = first + i;
    if (!readEvents(r, first + i, &(*out)[i].events)) return false;
  }
  return true;
}

}  // namespace

const char* describe(ParseResult r) {
  switch (r) {
    case ParseResult::Ok:
      return "ok";
    case ParseResult::Empty:
      return "empty";
    case ParseResult::TooLarge:
      return "too large";
    case ParseResult::UnknownType:
      return "unknown type";
    case ParseResult::WrongVersion:
      return "another protocol version";
    case ParseResult::Truncated:
      return "cut short";
    case ParseResult::Malformed:
      return "malformed";
  }
  return "?";
}

bool safeDevicePath(const std::string& path) {
  if (path.empty() || path.size() > kMaxPath || path[0] == '/') return false;
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    std::string part = path.substr(from, to - from);
    if (part.empty() || part == "." || part == "..") return false;
    from = to + 1;
  }
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '\\' || c == ':') return false;
  }
  return true;
}

bool carried(const Event& e) {
  return e.kind >= Event::KeyDown && e.kind <= kLastKind && e.code >= 0 && e.code <= 0xFFFF &&
         e.x >= kMinCoord && e.x <= kMaxCoord && e.y >= kMinCoord && e.y <= kMaxCoord;
}

bool guestEvent(const Event& e) {
  bool key = e.kind == Event::KeyDown || e.kind == Event::KeyUp || e.kind == Event::KeyPress;
  return key && e.code >= device::kButton1 && e.code <= device::kButton4;
}

std::vector<uint8_t> encode(const Packet& p, size_t* framesTaken) {
  Writer w;
  w.u8(static_cast<uint8_t>(p.type));
  w.u8(p.version);
  if (p.type != Type::Hello && p.type != Type::Refuse) w.u32(p.session);
  switch (p.type) {
    case Type::Hello:
      w.u8(static_cast<uint8_t>(p.role));
      w.text(p.program);
      w.u16(p.format);
      w.text(p.clock);
      break;
    case Type::Challenge:
      w.raw(p.nonce);
      w.u8(p.password ? 1 : 0);
      break;
    case Type::Answer:
      w.raw(p.proof);
      w.raw(p.seatProof);
      break;
    case Type::Welcome:
      w.u8(static_cast<uint8_t>(p.role));
      w.u16(p.fps);
      w.u8(p.profile);
      w.u8(p.delay);
      w.u32(p.frame);
      w.raw(p.seat);
      break;
    case Type::Refuse:
      w.text(p.reason);
      break;
    case Type::Ping:
    case Type::Pong:
      w.u32(p.seq);
      w.u32(p.sentMs);
      if (p.type == Type::Pong) w.u16(p.heldMs);
      break;
    case Type::Input: {
      w.u32(p.ack);
      w.u32(p.checkAck);
      size_t nc = p.checks.size() < kMaxChecks ? p.checks.size() : kMaxChecks;
      w.u32(nc ? p.checks[0].frame : 0);
      w.u8(static_cast<uint8_t>(nc));
      for (size_t i = 0; i < nc; ++i) {
        w.u32(p.checks[i].tick);
        w.u32(p.checks[i].crc);
      }
      writeFrames(w, p.frames, kMaxInputFrames, framesTaken);
      break;
    }
    case Type::Confirmed:
      writeFrames(w, p.frames, 0xFFFF, framesTaken);
      break;
    case Type::Pause:
      w.u8(p.who);
      w.u8(p.on ? 1 : 0);
      break;
    case Type::End:
      w.u8(static_cast<uint8_t>(p.endReason));
      w.u8(p.status);
      w.u32(p.frame);
      break;
    case Type::CatchUp:
      w.u32(p.frame);
      break;
    case Type::Manifest: {
      size_t n = p.files.size() < kMaxManifestEntries ? p.files.size() : kMaxManifestEntries;
      w.u16(p.fileCount);
      w.u16(p.first);
      w.u8(static_cast<uint8_t>(n));
      for (size_t i = 0; i < n; ++i) {
        w.path(p.files[i].path);
        w.u32(p.files[i].size);
        w.raw(p.files[i].sha);
      }
      break;
    }
    case Type::Want: {
      size_t n = p.wanted.size() < kMaxFiles ? p.wanted.size() : kMaxFiles;
      w.u16(static_cast<uint16_t>(n));
      for (size_t i = 0; i < n; ++i) w.u16(p.wanted[i]);
      break;
    }
    case Type::FileData: {
      size_t n = p.data.size() < kMaxChunk ? p.data.size() : kMaxChunk;
      w.u16(p.first);
      w.u32(p.offset);
      w.u16(static_cast<uint16_t>(n));
      w.b.insert(w.b.end(), p.data.begin(), p.data.begin() + static_cast<long>(n));
      break;
    }
  }
  return w.b;
}

ParseResult parse(const uint8_t* bytes, size_t n, Packet* out) {
  if (n == 0) return ParseResult::Empty;
  if (n > kMaxPacket) return ParseResult::TooLarge;
  *out = Packet{};
  if (bytes[0] == 0 || bytes[0] > kLastType) return ParseResult::UnknownType;
  out->type = static_cast<Type>(bytes[0]);
  if (n < 2) return ParseResult::Truncated;
  out->version = bytes[1];
  // A refusal reads the same in every version, so a peer of another one can still say why.
  if (out->version != kProtocol && out->type != Type::Refuse) return ParseResult::WrongVersion;
  Reader r(bytes + 2, n - 2);
  auto done = [&](bool ok) {
    if (ok && !r.atEnd()) r.bad();  // nothing may follow a message
    return r.result;
  };
  if (out->type != Type::Hello && out->type != Type::Refuse && !r.u32(&out->session))
    return r.result;
  uint8_t b;
  switch (out->type) {
    case Type::Hello: {
      uint8_t role;
      if (!r.u8(&role)) return r.result;
      if (role != 1 && role != 2) return done(r.bad());
      out->role = static_cast<Role>(role);
      return done(r.text(&out->program) && r.u16(&out->format) && r.text(&out->clock));
    }
    case Type::Challenge:
      if (!r.raw(&out->nonce) || !r.u8(&b)) return r.result;
      if (b > 1) return done(r.bad());
      out->password = b == 1;
      return done(true);
    case Type::Answer:
      return done(r.raw(&out->proof) && r.raw(&out->seatProof));
    case Type::Welcome: {
      uint8_t role;
      if (!r.u8(&role) || !r.u16(&out->fps) || !r.u8(&out->profile) || !r.u8(&out->delay) ||
          !r.u32(&out->frame) || !r.raw(&out->seat))
        return r.result;
      if ((role != 1 && role != 2) || out->fps > 1000 || out->delay < 1 || out->delay > 8)
        return done(r.bad());
      out->role = static_cast<Role>(role);
      return done(true);
    }
    case Type::Refuse:
      return done(r.text(&out->reason));
    case Type::Ping:
    case Type::Pong:
      return done(r.u32(&out->seq) && r.u32(&out->sentMs) &&
                  (out->type == Type::Ping || r.u16(&out->heldMs)));
    case Type::Input: {
      uint32_t firstCheck;
      uint8_t nc;
      if (!r.u32(&out->ack) || !r.u32(&out->checkAck) || !r.u32(&firstCheck) || !r.u8(&nc))
        return r.result;
      if (nc > kMaxChecks || uint64_t{firstCheck} + nc > UINT32_MAX) return done(r.bad());
      for (uint8_t i = 0; i < nc; ++i) {
        Check c;
        c.frame = firstCheck + i;
        if (!r.u32(&c.tick) || !r.u32(&c.crc)) return r.result;
        out->checks.push_back(c);
      }
      return done(readFrames(r, kMaxInputFrames, &out->frames));
    }
    case Type::Confirmed:
      return done(readFrames(r, 0xFFFF, &out->frames));
    case Type::Pause:
      if (!r.u8(&out->who) || !r.u8(&b)) return r.result;
      if (out->who > 1 || b > 1) return done(r.bad());
      out->on = b == 1;
      return done(true);
    case Type::End: {
      uint8_t reason;
      if (!r.u8(&reason) || !r.u8(&out->status) || !r.u32(&out->frame)) return r.result;
      if (reason < 1 || reason > 4) return done(r.bad());
      out->endReason = static_cast<EndReason>(reason);
      return done(true);
    }
    case Type::CatchUp:
      return done(r.u32(&out->frame));
    case Type::Manifest: {
      uint8_t count;
      if (!r.u16(&out->fileCount) || !r.u16(&out->first) || !r.u8(&count)) return r.result;
      if (out->fileCount > kMaxFiles || count > kMaxManifestEntries ||
          size_t{out->first} + count > out->fileCount)
        return done(r.bad());
      out->files.resize(count);
      for (FileEntry& f : out->files) {
        if (!r.path(&f.path) || !r.u32(&f.size) || !r.raw(&f.sha)) return r.result;
        if (f.size > kMaxFileSize) return done(r.bad());
      }
      return done(true);
    }
    case Type::Want: {
      uint16_t count;
      if (!r.u16(&count)) return r.result;
      if (count > kMaxFiles) return done(r.bad());
      for (uint16_t i = 0; i < count; ++i) {
        uint16_t index;
        if (!r.u16(&index)) return r.result;
        // Ascending, each once: a list no longer than the files there are.
        if (index >= kMaxFiles || (!out->wanted.empty() && index <= out->wanted.back()))
          return done(r.bad());
        out->wanted.push_back(index);
      }
      return done(true);
    }
    case Type::FileData: {
      uint16_t count;
      if (!r.u16(&out->first) || !r.u32(&out->offset) || !r.u16(&count)) return r.result;
      if (out->first >= kMaxFiles || count == 0 || count > kMaxChunk ||
          uint64_t{out->offset} + count > kMaxFileSize)
        return done(r.bad());
      return done(r.bytes(count, &out->data));
    }
  }
  return ParseResult::UnknownType;
}

}  // namespace net
