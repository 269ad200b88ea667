#include "relay/options.h"

#include <cerrno>
#include <cstdlib>

namespace relay {

namespace {

bool parseNumber(const std::string& digits, unsigned long long max, unsigned long long* out) {
  if (digits.empty() || digits.size() > 19) return false;
  unsigned long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

bool parseCount(const std::string& text, unsigned* out) {
  unsigned long long v;
  if (!parseNumber(text, 1'000'000, &v) || v == 0) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

bool parseDuration(const std::string& text, Millis* out) {
  struct Unit {
    const char* suffix;
    Millis ms;
  };
  static const Unit kUnits[] = {
      {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}, {"", 1000}};
  for (const Unit& u : kUnits) {
    const std::string s = u.suffix;
    if (text.size() <= s.size() || text.compare(text.size() - s.size(), s.size(), s) != 0) continue;
    unsigned long long v;
    if (!parseNumber(text.substr(0, text.size() - s.size()), 10'000'000'000ull / u.ms, &v) ||
        v == 0)
      return false;
    *out = static_cast<Millis>(v) * u.ms;
    return true;
  }
  return false;
}

bool parseSize(const std::string& text, size_t* out) {
  unsigned long long mul = 1;
  std::string digits = text;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M' || digits.back() == 'G')) {
    mul = digits.back() == 'K' ? 1024 : digits.back() == 'M' ? 1024 * 1024 : 1024ull * 1024 * 1024;
    digits.pop_back();
  }
  unsigned long long v;
  if (!parseNumber(digits, (1ull << 40) / mul, &v) || v == 0) return false;
  *out = static_cast<size_t>(v * mul);
  return true;
}

std::string usage() {
  return R"(Usage: zyrn-relay [OPTION]...
Serves ZYRN's web site and relays its online sessions by room, over HTTP and WebSocket on one port.

  --listen ADDRESS:PORT   where to listen (default 127.0.0.1:8080; [::1]:PORT for IPv6; port 0
                          picks a free one); the address in use is printed on standard output
  --site DIR              the web site's folder, read at start (default: none, rooms only)
  --forwarded-for         take each client's address from X-Forwarded-For (behind a reverse proxy
                          that sets it; never when clients reach the relay directly)
Bounds (a client over one is closed with a WebSocket close code and a reason):
  --max-message SIZE      bytes of one message (default 64K)
  --max-rate N            messages a second from one connection, each other frame (a ping, a
                          pong, an empty or earlier fragment) counted as one (default 120)
  --max-rooms N           rooms open at once (default 1000)
  --max-connections N     WebSocket connections at once (default 4096)
  --max-per-address N     WebSocket connections from one address at once (default 16)
  --max-sockets-per-address N
                          TCP connections from one address at once, counted from the accept
                          (HTTP, WebSocket or silent; default 32; not with --forwarded-for)
  --max-rooms-per-address N
                          rooms hosted from one address at once (default 4)
  --room-rate N           rooms opened from one address a minute (default 10)
  --join-failures N       JOINs of no room from one address a minute; past them the address
                          waits (default 10)
  --handshake-timeout S   seconds from a connection's opening to its request (default 10)
  --join-timeout TIME     from a WebSocket's opening to its CREATE or JOIN (default 10s)
  --idle-timeout TIME     from a room member's last message; WebSocket pings keep none alive
                          (default 60s)
  --room-lifetime TIME    from a room's creation (default 4h)
  --guest-wait TIME       from a room's creation to its first guest (default 5m)
  --max-log SIZE          bytes of a room's confirmed input (default 8M)
  --max-queue SIZE        bytes waiting to be written to one connection (default 1M)
  --max-memory SIZE       everything the relay holds: logs, queues, messages being read and
                          16K a connection (default 2G, half the unit's MemoryMax=4G); over half
                          of it rooms holding more than their share log no more, over all of it
                          no room logs more and none opens
  --test-mode             short timeouts for tests: handshake 1 s, join 300ms, idle 600ms,
                          lifetime 3s (options given explicitly still win)
  --help, --version
TIME is a number with ms, s, m or h (a bare number is seconds); SIZE a number of bytes, or with K,
M or G (binary multiples).
)";
}

Parse parseOptions(const std::vector<std::string>& args, Config* config, std::string* error) {
  Config c;
  for (const std::string& a : args)
    if (a == "--test-mode") {
      c.handshakeSeconds = 1;
      c.limits.joinTimeout = 300;
      c.limits.idleTimeout = 600;
      c.limits.roomLifetime = 3000;
      c.tickMillis = 20;
    }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return Parse::kHelp;
    if (a == "--version") return Parse::kVersion;
    if (a == "--test-mode") continue;
    if (a == "--forwarded-for") {
      c.forwardedFor = true;
      continue;
    }
    if (i + 1 >= args.size() || !a.starts_with("--")) {
      *error =
          a.starts_with("--") ? "option " + a + " needs a value" : "unknown argument '" + a + "'";
      return Parse::kError;
    }
    const std::string& v = args[++i];
    bool ok = true;
    unsigned long long n = 0;
    if (a == "--listen") {
      std::string host, port;
      const size_t colon = v.rfind(':');
      if (colon == std::string::npos)
        ok = false;
      else {
        host = v.substr(0, colon);
        port = v.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
          host = host.substr(1, host.size() - 2);
        ok = !host.empty() && host.find_first_of("[]/ ") == std::string::npos &&
             parseNumber(port, 65535, &n);
      }
      if (ok) {
        c.address = host;
        c.port = static_cast<int>(n);
      }
    } else if (a == "--site") {
      ok = !v.empty();
      c.site = v;
    } else if (a == "--max-message") {
      ok = parseSize(v, &c.limits.maxMessage) && c.limits.maxMessage <= 16 * 1024 * 1024;
    } else if (a == "--max-rate") {
      ok = parseCount(v, &c.limits.maxRate);
    } else if (a == "--max-rooms") {
      ok = parseCount(v, &c.limits.maxRooms);
    } else if (a == "--max-connections") {
      ok = parseCount(v, &c.limits.maxConnections);
    } else if (a == "--max-per-address") {
      ok = parseCount(v, &c.limits.maxPerAddress);
    } else if (a == "--handshake-timeout") {
      ok = parseNumber(v, 3600, &n) && n > 0;
      c.handshakeSeconds = static_cast<int>(n);
    } else if (a == "--join-timeout") {
      ok = parseDuration(v, &c.limits.joinTimeout);
    } else if (a == "--idle-timeout") {
      ok = parseDuration(v, &c.limits.idleTimeout);
    } else if (a == "--room-lifetime") {
      ok = parseDuration(v, &c.limits.roomLifetime);
    } else if (a == "--max-log") {
      ok = parseSize(v, &c.limits.maxLog) &&
           c.limits.maxLog <= (1ull << 31);  // the ends are 32 bits
    } else if (a == "--max-queue") {
      ok = parseSize(v, &c.limits.maxQueue);
    } else if (a == "--max-memory") {
      ok = parseSize(v, &c.limits.maxMemory);
    } else if (a == "--guest-wait") {
      ok = parseDuration(v, &c.limits.guestWait);
    } else if (a == "--max-rooms-per-address") {
      ok = parseCount(v, &c.limits.maxRoomsPerAddress);
    } else if (a == "--room-rate") {
      ok = parseCount(v, &c.limits.roomRate);
    } else if (a == "--join-failures") {
      ok = parseCount(v, &c.limits.joinFailures);
    } else if (a == "--max-sockets-per-address") {
      ok = parseCount(v, &c.limits.maxSocketsPerAddress);
    } else {
      *error = "unknown option '" + a + "'";
      return Parse::kError;
    }
    if (!ok) {
      *error = "bad value '" + v + "' for " + a;
      return Parse::kError;
    }
  }
  *config = c;
  return Parse::kRun;
}

}  // namespace relay
