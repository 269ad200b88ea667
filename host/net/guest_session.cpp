// The guest's own part of a session (joiner_session.h): it plays with its four buttons, keeps
// the guest seat's secret and proves it when it comes back, reads a relay room's log before its
// handshake when it comes back there, and tells the host how far its catch-up has come.
#include <cinttypes>
#include <cstdio>

#include "host/net/joiner_session.h"
#include "host/net/proof.h"
#include "host/net/session_timing.h"
#include "platform/device.h"

namespace net {

using automation::Event;

namespace {

// The guest's own keys become the device's four application buttons: its arrows (and W/S/A/D and
// its pad's, which its host already turns into them) drive buttons 1 to 4.
bool toGuestButton(Event* e) {
  if (e->kind != Event::KeyDown && e->kind != Event::KeyUp && e->kind != Event::KeyPress)
    return false;
  switch (e->code) {
    case device::kKeyUp:
      e->code = device::kButton1;
      return true;
    case device::kKeyDown:
      e->code = device::kButton2;
      return true;
    case device::kKeyLeft:
      e->code = device::kButton3;
      return true;
    case device::kKeyRight:
      e->code = device::kButton4;
      return true;
    default:
      return e->code >= device::kButton1 && e->code <= device::kButton4;
  }
}

// A kept seat: the session's number and the secret, in hex ("0badf00d 00ff…"), one line.
std::string seatText(uint32_t session, const std::array<uint8_t, 32>& seat) {
  char out[8 + 1 + 64 + 1];
  std::snprintf(out, 10, "%08" PRIx32 " ", session);
  for (size_t i = 0; i < seat.size(); ++i) std::snprintf(out + 9 + 2 * i, 3, "%02x", seat[i]);
  return out;
}

// The secret kept for `session`; false when what was kept names another session (or is broken).
bool readSeat(const std::string& text, uint32_t session, std::array<uint8_t, 32>* seat) {
  if (text.size() < 8 + 1 + 64 || text[8] != ' ') return false;
  auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  uint32_t kept = 0;
  for (int i = 0; i < 8; ++i) {
    int v = nibble(text[i]);
    if (v < 0) return false;
    kept = kept << 4 | static_cast<uint32_t>(v);
  }
  if (kept != session) return false;
  for (size_t i = 0; i < seat->size(); ++i) {
    int hi = nibble(text[9 + 2 * i]), lo = nibble(text[10 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    (*seat)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

std::vector<Event> GuestSession::exchange(uint64_t n64, std::vector<Event> local) {
  const uint32_t n = static_cast<uint32_t>(n64);
  if (ended_) return {};
  // A guest that comes back posts the host's confirmed frames up to where it plays on.
  if (n < playFrom_) return exchangeConfirmed(n, local);
  return exchangePlayers(n, std::move(local));
}

bool GuestSession::sendable(Event* e) const { return toGuestButton(e); }

// A guest that held this session's seat before (a killed program, a reloaded page) proves it.
void GuestSession::proveSeat(const Packet& challenge, Packet* answer) {
  if (loadSeat && readSeat(loadSeat(), session_, &seat_))
    answer->seatProof = seatProof(seat_, challenge.nonce, session_);
}

// A guest coming back into a relay room reads the room's log before its handshake: the watchers'
// Welcome, then the confirmed frames, its catch-up (the host sends the rest).
bool GuestSession::readLog(const Packet& p) {
  if (p.type == Type::Welcome && p.role == net::Role::Watcher && !logSession_)
    logSession_ = p.session;
  else if (p.type == Type::Confirmed && logSession_ && p.session == logSession_)
    for (const FrameInput& f : p.confirmedInput)
      if (f.frame == confirmed_.size()) confirmed_.push_back(f.events);
  return true;
}

// The player's Welcome gives the seat's secret: kept for coming back.
void GuestSession::welcomed(const Packet& p) {
  if (p.role == net::Role::Player && saveSeat) {
    seat_ = p.seat;
    saveSeat(seatText(session_, seat_));
  }
}

void GuestSession::joined() {
  lock_ = std::make_unique<Lockstep>(Lockstep::Side::Guest, delay_, playFrom_,
                                     playFrom_ ? int64_t{playFrom_} - 1 : -1);
}

// A returning guest tells the host the confirmed frame it has posted, at most every kPingMs: each
// report further on holds the session for it.
void GuestSession::reached(uint32_t n) {
  if (steadyMs() - lastProgress_ < timing::kPingMs) return;
  lastProgress_ = steadyMs();
  Packet c = message(Type::CatchUp);
  c.postedFrame = n;
  send(host_, Channel::Unreliable, c);
}

}  // namespace net
