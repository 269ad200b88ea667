// zyrn-relay's command line.
#pragma once

#include <string>
#include <vector>

#include "relay/hub.h"

namespace relay {

struct Config {
  std::string address = "127.0.0.1";
  int port = 8080;
  std::string site;  // empty: rooms only
  Limits limits;
  int handshakeSeconds = 10;  // from a connection's opening to its request (HTTP or WebSocket)
  Millis tickMillis = 100;    // how often the timeouts are looked at
  bool forwardedFor = false;  // take the client's address from X-Forwarded-For (behind a proxy)
};

enum class Parse { kRun, kHelp, kVersion, kError };
Parse parseOptions(const std::vector<std::string>& args, Config* config, std::string* error);
std::string usage();

// "500ms", "10s", "5m", "4h" (a bare number is seconds); false when it is not one or is 0.
bool parseDuration(const std::string& text, Millis* out);
// "4096", "64K", "8M", "2G" (binary multiples); false when it is not one or is 0.
bool parseSize(const std::string& text, size_t* out);

}  // namespace relay
