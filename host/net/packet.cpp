// The session's messages: their codec, strict and bounded, over the bytes of bytes.h.
#include "host/net/packet.h"

#include "host/net/bytes.h"

namespace net {
namespace {

using automation::Event;

// The messages' two kinds of string: a text (printable ASCII, at most kMaxText bytes) and a
// device path (a safe one, at most kMaxPath bytes).
void writeText(Writer& w, const std::string& s) { w.text(s, kMaxText); }
void writePath(Writer& w, const std::string& s) { w.text(s, kMaxPath); }
bool readText(Reader& r, std::string* s) { return r.text(s, kMaxText); }
// A path that reads well but fails safeDevicePath marks the reader bad, so parse answers Malformed
// and not Truncated.
bool readPath(Reader& r, std::string* s) {
  return r.chars(s, kMaxPath) && (safeDevicePath(*s) || r.bad());
}

// Turns the reader's fault into parse's answer: bytes that ran out give Truncated, a value out of
// its range gives Malformed. The last return only serves a fault outside the three cases.
ParseResult resultOf(const Reader& r) {
  switch (r.fault()) {
    case Reader::Fault::None:
      return ParseResult::Ok;
    case Reader::Fault::Short:
      return ParseResult::Truncated;
    case Reader::Fault::Bad:
      return ParseResult::Malformed;
  }
  return ParseResult::Malformed;
}

// Keeps the first kMaxFrameEvents events and drops the rest: a frame of 20 goes out with a count
// of 16. Each event takes 11 bytes (1 + 2 + 4 + 4), so a frame takes 177 at most. An event's frame
// number is not written; readEvents gets it from the frame's place in the list.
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

// Reads one frame's list and stamps each event with `frame`. When it fails, *out may hold the
// events read before the fault, so the list counts only on true.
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
    // Checked before the cast, so that no kind beyond the carried ones gets into an Event;
    // carried() then judges the event as a whole.
    if (kind > kLastCarriedKind) return r.bad();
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

// Only the first frame's number is written and the reader counts up from it, so `frames` must be
// consecutive: a gap would give later input to the wrong frames. The list stops at `max` or when
// the message is full, and *taken says how many went, so the caller can send the rest later.
void writeFrames(Writer& w, const std::vector<FrameInput>& frames, size_t max, size_t* taken) {
  size_t countAt = w.size();
  w.u32(frames.empty() ? 0 : frames[0].frame);
  w.u16(0);
  size_t n = 0;
  for (const FrameInput& f : frames) {
    if (n == max) break;
    // Each frame is written apart first, so it goes whole or not at all. In a Confirmed message 12
    // bytes come before the frames, which leaves room for 1188 empty frames or 6 full ones of 177
    // bytes.
    Writer one;
    writeEvents(one, f.events);
    if (w.size() + one.size() > kMaxPacket) break;
    w.append(one);
    ++n;
  }
  // The count is known only now. It replaces the zero written above, 4 bytes on from countAt,
  // after the first frame's number.
  w.setU16(countAt + 4, static_cast<uint16_t>(n));
  if (taken) *taken = n;
}

bool readFrames(Reader& r, size_t max, std::vector<FrameInput>* out) {
  uint32_t first;
  uint16_t n;
  if (!r.u32(&first) || !r.u16(&n)) return false;
  // Added in 64 bits, because a first frame near UINT32_MAX would wrap in 32 and pass.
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

// The fields and their order here must match parse exactly, as nothing in the bytes names a field.
// *framesTaken is written for Input and Confirmed only; for other types it keeps the caller's
// value.
std::vector<uint8_t> encode(const Packet& p, size_t* framesTaken) {
  Writer w;
  w.u8(static_cast<uint8_t>(p.type));
  w.u8(p.version);
  if (p.type != Type::Hello && p.type != Type::Refuse) w.u32(p.session);
  switch (p.type) {
    case Type::Hello:
      w.u8(static_cast<uint8_t>(p.role));
      writeText(w, p.program);
      w.u16(p.format);
      writeText(w, p.clock);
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
      w.u32(p.catchUpFrames);
      w.raw(p.seat);
      break;
    case Type::Refuse:
      writeText(w, p.reason);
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
      // Like the frames, the checks travel as a first number and a count, so they must be
      // consecutive. An empty list sends 0 and never touches checks[0].
      w.u32(nc ? p.checks[0].frame : 0);
      w.u8(static_cast<uint8_t>(nc));
      for (size_t i = 0; i < nc; ++i) {
        w.u32(p.checks[i].tick);
        w.u32(p.checks[i].crc);
      }
      // The frames come last and take the room that is left. With 40 checks, 345 of the 1200 bytes
      // are gone before the first frame, so only 4 full frames fit.
      writeFrames(w, p.ownInput, kMaxInputFrames, framesTaken);
      break;
    }
    case Type::Confirmed:
      writeFrames(w, p.confirmedInput, 0xFFFF, framesTaken);
      break;
    case Type::Pause:
      w.u8(p.who);
      w.u8(p.on ? 1 : 0);
      break;
    case Type::End:
      w.u8(static_cast<uint8_t>(p.endReason));
      w.u8(p.status);
      w.u32(p.endFrame);
      break;
    case Type::CatchUp:
      w.u32(p.postedFrame);
      break;
    case Type::Manifest: {
      size_t n = p.files.size() < kMaxManifestEntries ? p.files.size() : kMaxManifestEntries;
      w.u16(p.fileCount);
      w.u16(p.firstIndex);
      w.u8(static_cast<uint8_t>(n));
      for (size_t i = 0; i < n; ++i) {
        writePath(w, p.files[i].path);
        w.u32(p.files[i].size);
        w.raw(p.files[i].sha);
      }
      break;
    }
    case Type::Want: {
      // The indices go out as they stand, so the caller must have them ascending: parse takes {3,
      // 7} but refuses {7, 3} and {3, 3}.
      size_t n = p.wanted.size() < kMaxFiles ? p.wanted.size() : kMaxFiles;
      w.u16(static_cast<uint16_t>(n));
      for (size_t i = 0; i < n; ++i) w.u16(p.wanted[i]);
      break;
    }
    case Type::FileData: {
      // Bytes past kMaxChunk are left out without a word to the caller, so a longer piece has to
      // be split beforehand. An empty piece would be refused by parse.
      size_t n = p.data.size() < kMaxChunk ? p.data.size() : kMaxChunk;
      w.u16(p.fileIndex);
      w.u32(p.offset);
      w.u16(static_cast<uint16_t>(n));
      w.bytes(p.data.data(), n);
      break;
    }
  }
  return w.take();
}

// An empty or too large message leaves *out as it was; otherwise it is reset first. After any
// other failure it may be partly filled, so its fields count as a message only on Ok.
ParseResult parse(const uint8_t* bytes, size_t n, Packet* out) {
  if (n == 0) return ParseResult::Empty;
  if (n > kMaxPacket) return ParseResult::TooLarge;
  *out = Packet{};
  // Types run from 1 to kLastType without a gap, which makes the cast below sound. A new type
  // needs kLastType raised and a case in both encode and parse.
  if (bytes[0] == 0 || bytes[0] > kLastType) return ParseResult::UnknownType;
  out->type = static_cast<Type>(bytes[0]);
  if (n < 2) return ParseResult::Truncated;
  out->version = bytes[1];
  // A refusal reads the same in every version, so a peer of another one can still say why.
  if (out->version != kProtocol && out->type != Type::Refuse) return ParseResult::WrongVersion;
  Reader r(bytes + 2, n - 2);
  // Ends a case: a read that failed keeps its own fault, and a good one with bytes left over
  // becomes Malformed.
  auto done = [&](bool ok) {
    if (ok && !r.atEnd()) r.bad();  // nothing may follow a message
    return resultOf(r);
  };
  if (out->type != Type::Hello && out->type != Type::Refuse && !r.u32(&out->session))
    return resultOf(r);
  uint8_t b;
  switch (out->type) {
    case Type::Hello: {
      uint8_t role;
      if (!r.u8(&role)) return resultOf(r);
      if (role != 1 && role != 2) return done(r.bad());
      out->role = static_cast<Role>(role);
      return done(readText(r, &out->program) && r.u16(&out->format) && readText(r, &out->clock));
    }
    case Type::Challenge:
      if (!r.raw(&out->nonce) || !r.u8(&b)) return resultOf(r);
      if (b > 1) return done(r.bad());
      out->password = b == 1;
      return done(true);
    case Type::Answer:
      return done(r.raw(&out->proof) && r.raw(&out->seatProof));
    case Type::Welcome: {
      uint8_t role;
      if (!r.u8(&role) || !r.u16(&out->fps) || !r.u8(&out->profile) || !r.u8(&out->delay) ||
          !r.u32(&out->catchUpFrames) || !r.raw(&out->seat))
        return resultOf(r);
      // The delay must be 1 to 8 and fps at most 1000; the profile is passed on as it came.
      if ((role != 1 && role != 2) || out->fps > 1000 || out->delay < 1 || out->delay > 8)
        return done(r.bad());
      out->role = static_cast<Role>(role);
      return done(true);
    }
    case Type::Refuse:
      return done(readText(r, &out->reason));
    case Type::Ping:
    case Type::Pong:
      return done(r.u32(&out->seq) && r.u32(&out->sentMs) &&
                  (out->type == Type::Ping || r.u16(&out->heldMs)));
    case Type::Input: {
      uint32_t firstCheck;
      uint8_t nc;
      if (!r.u32(&out->ack) || !r.u32(&out->checkAck) || !r.u32(&firstCheck) || !r.u8(&nc))
        return resultOf(r);
      if (nc > kMaxChecks || uint64_t{firstCheck} + nc > UINT32_MAX) return done(r.bad());
      for (uint8_t i = 0; i < nc; ++i) {
        Check c;
        c.frame = firstCheck + i;
        if (!r.u32(&c.tick) || !r.u32(&c.crc)) return resultOf(r);
        out->checks.push_back(c);
      }
      return done(readFrames(r, kMaxInputFrames, &out->ownInput));
    }
    case Type::Confirmed:
      return done(readFrames(r, 0xFFFF, &out->confirmedInput));
    case Type::Pause:
      if (!r.u8(&out->who) || !r.u8(&b)) return resultOf(r);
      if (out->who > 1 || b > 1) return done(r.bad());
      out->on = b == 1;
      return done(true);
    case Type::End: {
      uint8_t reason;
      if (!r.u8(&reason) || !r.u8(&out->status) || !r.u32(&out->endFrame)) return resultOf(r);
      if (reason < 1 || reason > 4) return done(r.bad());
      out->endReason = static_cast<EndReason>(reason);
      return done(true);
    }
    case Type::CatchUp:
      return done(r.u32(&out->postedFrame));
    case Type::Manifest: {
      uint8_t count;
      if (!r.u16(&out->fileCount) || !r.u16(&out->firstIndex) || !r.u8(&count)) return resultOf(r);
      // The page must lie within the whole list: with 7 files, a page from index 5 may hold 2
      // entries but not 3.
      if (out->fileCount > kMaxFiles || count > kMaxManifestEntries ||
          size_t{out->firstIndex} + count > out->fileCount)
        return done(r.bad());
      out->files.resize(count);
      for (FileEntry& f : out->files) {
        if (!readPath(r, &f.path) || !r.u32(&f.size) || !r.raw(&f.sha)) return resultOf(r);
        if (f.size > kMaxFileSize) return done(r.bad());
      }
      return done(true);
    }
    case Type::Want: {
      uint16_t count;
      if (!r.u16(&count)) return resultOf(r);
      if (count > kMaxFiles) return done(r.bad());
      for (uint16_t i = 0; i < count; ++i) {
        uint16_t index;
        if (!r.u16(&index)) return resultOf(r);
        // Ascending, each once: a list no longer than the files there are.
        if (index >= kMaxFiles || (!out->wanted.empty() && index <= out->wanted.back()))
          return done(r.bad());
        out->wanted.push_back(index);
      }
      return done(true);
    }
    case Type::FileData: {
      uint16_t count;
      if (!r.u16(&out->fileIndex) || !r.u32(&out->offset) || !r.u16(&count)) return resultOf(r);
      // The piece must end within kMaxFileSize. The sum is made in 64 bits, since offset
      // 0xFFFFFFFF plus 1 would be 0 in 32.
      if (out->fileIndex >= kMaxFiles || count == 0 || count > kMaxChunk ||
          uint64_t{out->offset} + count > kMaxFileSize)
        return done(r.bad());
      return done(r.bytes(count, &out->data));
    }
  }
  return ParseResult::UnknownType;
}

}  // namespace net
