#include "relay/hub.h"

#include <algorithm>
#include <cstring>

namespace relay {

namespace {

// Every cause /status counts, so its JSON has the same keys from the start.
const char* const kCauses[] = {"too_big",       "not_binary",
                               "rate",          "rooms",
                               "connections",   "per_address",
                               "join_timeout",  "idle",
                               "lifetime",      "log",
                               "too_slow",      "malformed",
                               "unexpected",    "no_room",
                               "room_full",     "internal",
                               "memory",        "guest_wait",
                               "join_failures", "rooms_per_address",
                               "room_rate",     "sockets_per_address"};

// What a room costs apart from its log.
constexpr size_t kRoomCost = 1024;

}  // namespace

MessagePtr makeMessage(uint8_t type, uint8_t arg, const uint8_t* body, size_t bodySize) {
  auto m = std::make_shared<Message>();
  m->buffer.resize(kHeadroom + kHeaderSize + bodySize);
  m->data()[0] = type;
  m->data()[1] = arg;
  if (bodySize) std::memcpy(m->data() + kHeaderSize, body, bodySize);
  return m;
}

struct Hub::Room {
  std::string code;
  uint64_t serial = 0;
  Millis created = 0;
  ConnId host = 0, guest = 0;
  std::vector<ConnId> watchers;
  size_t mostWatchers = 0;
  // The INPUT messages as forwarded, end to end, and where each ends: 4 bytes an entry over its
  // message, where a message of its own would cost a hundred (a 4-hour match is 432,000 frames).
  std::vector<uint8_t> log;
  std::vector<uint32_t> logEnds;
  size_t logBytes = 0;  // what the log's bound counts: the messages and their ends
  size_t logHeld = 0;   // what the memory bound counts: the log's buffers as allocated
  std::string key;      // the host's address (addressKey)
  bool hadGuest = false;
  bool closed = false;
};

struct Hub::Conn {
  ConnId id = 0;
  std::string key;  // addressKey() of its address
  Millis opened = 0, lastMessage = 0;
  double tokens = 0;
  Millis refilled = 0;
  Role role = kNoRole;
  Room* room = nullptr;
  std::deque<MessagePtr> queue;  // to write, in order
  std::deque<MessagePtr> held;   // what came while catching up on the log
  size_t queued = 0;             // bytes in queue and held
  size_t fragment = 0;           // bytes of a message the server is still reassembling
  bool catchingUp = false;
  size_t cursor = 0;  // the next log entry to write while catching up
  bool frontFromLog = false;
  Message fromLog;  // the log entry front() gave out
  bool closing = false;
};

Hub::Hub(const Limits& limits, Outbox& out, Random random)
    : limits_(limits), out_(out), random_(std::move(random)) {
  for (const char* cause : kCauses) counters_.refused[cause] = 0;
}

Hub::~Hub() = default;

Hub::Conn* Hub::find(ConnId id) {
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second.get();
}

size_t Hub::memoryHeld() const {
  return held_ + std::max(sockets_, conns_.size()) * kConnectionCost + rooms_.size() * kRoomCost;
}

void Hub::setQueued(Conn& c, size_t bytes) {
  held_ = held_ - c.queued + bytes;
  c.queued = bytes;
}

void Hub::holding(ConnId id, size_t bytes) {
  Conn* c = find(id);
  if (!c) return;
  held_ = held_ - c->fragment + bytes;
  c->fragment = bytes;
}

bool Hub::accepted(const std::string& raw, Millis now) {
  now_ = now;
  const std::string key = addressKey(raw);
  AddressCounts& a = address(key);
  if (a.sockets >= limits_.maxSocketsPerAddress) {
    ++counters_.refused["sockets_per_address"];
    prune(key);
    return false;
  }
  ++a.sockets;
  ++sockets_;
  return true;
}

void Hub::released(const std::string& raw) {
  const std::string key = addressKey(raw);
  AddressCounts* a = addresses_.find(key);
  if (!a || !a->sockets) return;
  --a->sockets;
  --sockets_;
  prune(key);
}

void Hub::open(ConnId id, const std::string& raw, Millis now) {
  dead_.clear();
  now_ = now;
  auto conn = std::make_unique<Conn>();
  Conn& c = *conn;
  c.id = id;
  c.key = addressKey(raw);
  c.opened = c.lastMessage = c.refilled = now;
  c.tokens = limits_.maxRate;
  conns_[id] = std::move(conn);
  ++counters_.connectionsOpened;
  AddressCounts& a = address(c.key);
  ++a.connections;
  if (conns_.size() > limits_.maxConnections)
    refuseConn(c, kCloseTooManyConnections, "connections", "too many connections to the relay");
  else if (a.connections > limits_.maxPerAddress)
    refuseConn(c, kCloseTooManyConnections, "per_address", "too many connections from one address");
}

void Hub::refuse(ConnId id, uint16_t code, const char* cause, std::string_view reason) {
  if (Conn* c = find(id)) refuseConn(*c, code, cause, reason);
}

void Hub::refuseConn(Conn& c, uint16_t code, const char* cause, std::string_view reason) {
  if (c.closing) return;
  c.closing = true;
  if (cause) ++counters_.refused[cause];
  leaveRoom(c);
  c.queue.clear();
  c.held.clear();
  setQueued(c, 0);
  holding(c.id, 0);
  c.catchingUp = false;
  out_.close(c.id, code, reason);
}

void Hub::closed(ConnId id, Millis now) {
  dead_.clear();
  now_ = now;
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  if (!c.closing) {
    c.closing = true;
    leaveRoom(c);
  }
  setQueued(c, 0);
  holding(c.id, 0);
  if (AddressCounts* a = addresses_.find(c.key); a && a->connections) --a->connections;
  const std::string key = c.key;
  conns_.erase(it);
  prune(key);
}

void Hub::leaveRoom(Conn& c) {
  Room* r = c.room;
  if (!r) return;
  c.room = nullptr;
  Role role = c.role;
  c.role = kNoRole;
  if (role == kHost) {
    r->host = 0;
    closeRoom(*r, kCloseHostLeft, nullptr, "the host left");
    return;
  }
  if (role == kGuest) r->guest = 0;
  if (role == kWatcher)
    r->watchers.erase(std::remove(r->watchers.begin(), r->watchers.end(), c.id), r->watchers.end());
  tellPeers(*r, c.id, kPeerLeft, role);
}

void Hub::closeRoom(Room& r, uint16_t code, const char* cause, std::string_view reason) {
  if (r.closed) return;
  if (cause) ++counters_.refused[cause];
  std::vector<ConnId> members;
  if (r.host) members.push_back(r.host);
  if (r.guest) members.push_back(r.guest);
  members.insert(members.end(), r.watchers.begin(), r.watchers.end());
  for (ConnId id : members) {
    if (Conn* m = find(id)) {
      m->room = nullptr;
      m->role = kNoRole;
      refuseConn(*m, code, nullptr, reason);
    }
  }
  r.closed = true;
  held_ -= r.logHeld;  // freed when the call that closed it returns
  r.logHeld = 0;
  if (AddressCounts* a = addresses_.find(r.key); a && a->rooms) --a->rooms;
  prune(r.key);
  out_.log("room " + std::to_string(r.serial) + " closed: " + std::string(reason) + "; " +
           std::to_string((now_ - r.created) / 1000) + " s, " + std::to_string(r.logEnds.size()) +
           " inputs, " + std::to_string(r.mostWatchers) + " watchers at most (" +
           std::to_string(rooms_.size() - 1) + " open)");
  // Kept until the call that closed it returns: a caller may still hold the room.
  auto it = rooms_.find(r.code);
  if (it != rooms_.end()) {
    dead_.push_back(std::move(it->second));
    rooms_.erase(it);
  }
}

void Hub::enqueue(Conn& c, const MessagePtr& m) {
  if (c.closing) return;
  if (c.queued + m->size() > limits_.maxQueue) {
    refuseConn(c, kCloseTooSlow, "too_slow", "too slow: its send queue is full");
    return;
  }
  // Short of memory, no queue may hold more than a sixteenth of its bound.
  if (c.queued + m->size() > limits_.maxQueue / 16 && pressed()) {
    refuseConn(c, kCloseMemory, "memory", "too slow while the relay is short of memory");
    return;
  }
  setQueued(c, c.queued + m->size());
  (c.catchingUp ? c.held : c.queue).push_back(m);
  out_.wake(c.id);
}

void Hub::deliver(Room& r, ConnId from, uint8_t mask, const MessagePtr& m) {
  const bool input = m->data()[0] == kInput;
  auto to = [&](ConnId id) {
    if (!id || id == from || r.closed) return;
    Conn* c = find(id);
    if (!c) return;
    if (input && c->catchingUp) return;  // it is in the log, which this connection is reading
    enqueue(*c, m);
  };
  if (mask & kHost) to(r.host);
  if (mask & kGuest) to(r.guest);
  if (mask & kWatcher) {
    const std::vector<ConnId> watchers = r.watchers;  // a slow one may leave on the way
    for (ConnId id : watchers) to(id);
  }
}

void Hub::tellPeers(Room& r, ConnId subject, uint8_t event, uint8_t role) {
  const uint8_t body[1] = {role};
  MessagePtr m = makeMessage(kPeer, event, body, 1);
  // The host hears of everyone; the guest and the watchers of the guest only.
  uint8_t mask = kHost;
  if (role == kGuest) mask |= kWatcher;
  deliver(r, subject, mask, m);
}

bool Hub::newCode(std::string* code) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[kCodeLength];
    if (!random_(random, sizeof random)) return false;
    std::string c = codeFromRandom(random);
    if (!rooms_.count(c)) {
      *code = c;
      return true;
    }
  }
  return false;
}

// A bucket of maxRate messages (and frames), refilled at maxRate a second; false when it closed
// the connection.
bool Hub::charge(Conn& c, double count, Millis now) {
  c.tokens =
      std::min<double>(limits_.maxRate, c.tokens + (now - c.refilled) * limits_.maxRate / 1000.0);
  c.refilled = now;
  if (c.tokens < count) {
    refuseConn(c, kCloseRate, "rate", "too many messages a second");
    return false;
  }
  c.tokens -= count;
  return true;
}

void Hub::frames(ConnId id, unsigned count, Millis now) {
  dead_.clear();
  now_ = now;
  Conn* c = find(id);
  if (!c || c->closing || !count) return;
  charge(*c, count, now);
}

void Hub::message(ConnId id, const uint8_t* bytes, size_t size, Millis now, int64_t arrivedNs) {
  dead_.clear();
  now_ = now;
  Conn* cp = find(id);
  if (!cp || cp->closing) return;
  Conn& c = *cp;
  ++counters_.messagesIn;
  counters_.bytesIn += size;
  c.lastMessage = now;
  if (!charge(c, 1, now)) return;
  if (size > limits_.maxMessage) {
    refuseConn(c, kCloseTooBig, "too_big", "message too big");
    return;
  }
  ClientMessage m;
  const char* why = "";
  if (!parseClientMessage(bytes, size, &m, &why)) {
    refuseConn(c, kCloseMalformed, "malformed", why);
    return;
  }
  auto unexpected = [&](const char* reason) {
    refuseConn(c, kCloseUnexpected, "unexpected", reason);
  };

  switch (m.type) {
    case kCreate: {
      if (c.role != kNoRole) return unexpected("CREATE in a room");
      if (rooms_.size() >= limits_.maxRooms)
        return refuseConn(c, kCloseTooManyRooms, "rooms", "too many rooms: try again later");
      if (full())
        return refuseConn(c, kCloseMemory, "memory",
                          "the relay is short of memory: try again later");
      AddressCounts& a = address(c.key);
      if (a.rooms >= limits_.maxRoomsPerAddress)
        return refuseConn(c, kCloseTooManyRooms, "rooms_per_address",
                          "too many rooms from one address");
      if (a.roomTokens < 1)
        return refuseConn(c, kCloseTooManyRooms, "room_rate",
                          "too many new rooms from one address: wait a minute");
      a.roomTokens -= 1;
      std::string code;
      if (!newCode(&code)) return refuseConn(c, kCloseInternal, "internal", "no room code");
      auto room = std::make_unique<Room>();
      Room& r = *room;
      r.code = code;
      r.serial = nextRoomSerial_++;
      r.created = now;
      r.host = c.id;
      r.key = c.key;
      ++a.rooms;
      rooms_[code] = std::move(room);
      ++counters_.roomsOpened;
      c.role = kHost;
      c.room = &r;
      out_.log("room " + std::to_string(r.serial) + " opened (" + std::to_string(rooms_.size()) +
               " open)");
      enqueue(c, makeMessage(kCreated, kVersion, reinterpret_cast<const uint8_t*>(code.data()),
                             kCodeLength));
      return;
    }
    case kJoin: {
      if (c.role != kNoRole) return unexpected("JOIN in a room");
      // Guessing codes: an address whose JOINs found no room joinFailures times in a minute waits
      // until its bucket refills, whatever code it tries.
      AddressCounts& a = address(c.key);
      if (a.joinTokens < 1)
        return refuseConn(c, kCloseJoinFailures, "join_failures",
                          "too many joins of no room from this address: wait a minute");
      auto it = rooms_.find(m.code);
      if (it == rooms_.end()) {
        a.joinTokens -= 1;
        return refuseConn(c, kCloseNoRoom, "no_room", "no such room");
      }
      Room& r = *it->second;
      if (m.arg == kGuest && r.guest)
        return refuseConn(c, kCloseRoomFull, "room_full", "the room has a guest");
      c.role = static_cast<Role>(m.arg);
      c.room = &r;
      if (c.role == kGuest) {
        r.guest = c.id;
        r.hadGuest = true;
      } else {
        r.watchers.push_back(c.id);
        r.mostWatchers = std::max(r.mostWatchers, r.watchers.size());
      }
      const uint8_t present[1] = {
          static_cast<uint8_t>((r.host ? kHost : 0) | (r.guest ? kGuest : 0))};
      enqueue(c, makeMessage(kJoined, c.role, present, 1));
      // Then the log from its start, then what came meanwhile, then live (front()).
      c.catchingUp = true;
      c.cursor = 0;
      out_.wake(c.id);
      tellPeers(r, c.id, kPeerJoined, c.role);
      return;
    }
    case kPing:
      enqueue(c, makeMessage(kPong, m.arg, m.body, m.bodySize));
      return;
    case kData:
    case kInput: {
      if (!c.room) return unexpected("DATA or INPUT outside a room");
      if (m.type == kInput && c.role != kHost) return unexpected("INPUT from the host only");
      const uint8_t allowed = c.role == kHost    ? (kGuest | kWatcher)
                              : c.role == kGuest ? (kHost | kWatcher)
                                                 : kHost;
      if ((m.arg & ~allowed) != 0) return unexpected("destination not allowed for this role");
      auto f = std::make_shared<Message>();
      f->buffer.resize(kHeadroom + size);
      std::memcpy(f->data(), bytes, size);
      f->data()[1] = c.role;
      f->arrived = arrivedNs;
      Room& r = *c.room;
      if (m.type == kInput) {
        if (r.logBytes + size + sizeof(uint32_t) > limits_.maxLog)
          return closeRoom(r, kCloseLogFull, "log", "the room's input log is full");
        // Over half the memory bound a room holding more than its share logs no more (closing it
        // gives its log back); over all of it, no room does. The rooms within their share hold
        // a quarter of the bound at most, so they go on while the greedy ones are closed.
        const size_t share = limits_.maxMemory / 4 / limits_.maxRooms;
        if (full() || (r.logHeld > share && pressed()))
          return closeRoom(r, kCloseMemory, "memory", "the relay is short of memory");
        r.log.insert(r.log.end(), f->data(), f->data() + size);
        r.logEnds.push_back(static_cast<uint32_t>(r.log.size()));
        r.logBytes += size + sizeof(uint32_t);
        const size_t logHeld = r.log.capacity() + r.logEnds.capacity() * sizeof(uint32_t);
        held_ = held_ - r.logHeld + logHeld;
        r.logHeld = logHeld;
        // Whoever is catching up reads on into the new entry.
        for (ConnId w : r.watchers)
          if (Conn* x = find(w); x && x->catchingUp) out_.wake(w);
        if (Conn* g = find(r.guest); g && g->catchingUp) out_.wake(r.guest);
      }
      deliver(r, c.id, m.arg, f);
      return;
    }
    default:
      return unexpected("not a client's message");
  }
}

void Hub::tick(Millis now) {
  dead_.clear();
  now_ = now;
  std::vector<std::pair<ConnId, bool>> late;  // the connection, and whether it never joined
  for (auto& [id, c] : conns_) {
    if (c->closing) continue;
    if (c->role == kNoRole && now - c->opened >= limits_.joinTimeout)
      late.emplace_back(id, true);
    else if (c->role != kNoRole && now - c->lastMessage >= limits_.idleTimeout)
      late.emplace_back(id, false);
  }
  for (auto [id, neverJoined] : late) {
    if (neverJoined)
      refuse(id, kCloseJoinTimeout, "join_timeout", "no CREATE or JOIN in time");
    else
      refuse(id, kCloseIdle, "idle", "idle for too long");
  }
  std::vector<std::pair<std::string, bool>>
      old;  // the room, and whether it only waited for a guest
  for (auto& [code, r] : rooms_) {
    if (now - r->created >= limits_.roomLifetime)
      old.emplace_back(code, false);
    else if (!r->hadGuest && now - r->created >= limits_.guestWait)
      old.emplace_back(code, true);
  }
  for (const auto& [code, waited] : old) {
    auto it = rooms_.find(code);
    if (it == rooms_.end()) continue;
    if (waited)
      closeRoom(*it->second, kCloseGuestWait, "guest_wait", "no guest came in time");
    else
      closeRoom(*it->second, kCloseLifetime, "lifetime", "the room's lifetime is over");
  }
  addresses_.pruneAll(now);
}

void Hub::shutdown() {
  // The rooms first, each closed as the relay stopping (its members' close and its line: a room
  // whose host was closed first would close for the others as "the host left"), then everyone
  // in none.
  std::vector<Room*> open;
  for (auto& [code, r] : rooms_) open.push_back(r.get());
  for (Room* r : open) closeRoom(*r, kCloseGoingAway, nullptr, "the relay is stopping");
  std::vector<ConnId> all;
  for (auto& [id, c] : conns_) all.push_back(id);
  for (ConnId id : all) refuse(id, kCloseGoingAway, nullptr, "the relay is stopping");
}

const Message* Hub::front(ConnId id) {
  Conn* c = find(id);
  if (!c || c->closing) return nullptr;
  if (!c->queue.empty()) {
    c->frontFromLog = false;
    return c->queue.front().get();
  }
  if (c->catchingUp && c->room) {
    const Room& r = *c->room;
    if (c->cursor < r.logEnds.size()) {
      const size_t start = c->cursor ? r.logEnds[c->cursor - 1] : 0, end = r.logEnds[c->cursor];
      c->fromLog.buffer.resize(kHeadroom + end - start);
      std::memcpy(c->fromLog.data(), r.log.data() + start, end - start);
      c->frontFromLog = true;
      return &c->fromLog;
    }
    c->catchingUp = false;
    const uint32_t n = static_cast<uint32_t>(c->cursor);
    const uint8_t count[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    MessagePtr caughtUp = makeMessage(kCaughtUp, 0, count, 4);
    c->queue.push_back(caughtUp);
    setQueued(*c, c->queued + caughtUp->size());
    for (auto& h : c->held) c->queue.push_back(std::move(h));
    c->held.clear();
    c->frontFromLog = false;
    return c->queue.front().get();
  }
  return nullptr;
}

void Hub::pop(ConnId id) {
  Conn* c = find(id);
  if (!c) return;
  size_t size = 0;
  if (c->frontFromLog) {
    if (!c->room || c->cursor >= c->room->logEnds.size()) return;
    size = c->fromLog.size();
    ++c->cursor;
    c->frontFromLog = false;
  } else {
    if (c->queue.empty()) return;
    size = c->queue.front()->size();
    setQueued(*c, c->queued - size);
    c->queue.pop_front();
  }
  ++counters_.messagesOut;
  counters_.bytesOut += size;
}

std::string Hub::statusJson(uint64_t httpRequests) const {
  auto field = [](const char* name, uint64_t v) {
    return "\"" + std::string(name) + "\":" + std::to_string(v);
  };
  std::string s =
      "{" + field("rooms", rooms_.size()) + "," + field("rooms_opened", counters_.roomsOpened) +
      "," + field("connections", conns_.size()) + "," +
      field("connections_opened", counters_.connectionsOpened) + "," +
      field("http_requests", httpRequests) + "," + field("messages_in", counters_.messagesIn) +
      "," + field("messages_out", counters_.messagesOut) + "," +
      field("bytes_in", counters_.bytesIn) + "," + field("bytes_out", counters_.bytesOut) +
      ",\"memory\":{" + field("held", memoryHeld()) + "," + field("bound", limits_.maxMemory) +
      ",\"short\":" + (pressed() ? "true" : "false") + ",\"over\":" + (full() ? "true" : "false") +
      "},\"refused\":{";
  bool first = true;
  for (auto& [cause, n] : counters_.refused) {
    s += (first ? "" : ",") + field(cause.c_str(), n);
    first = false;
  }
  return s + "}}\n";
}

}  // namespace relay
