// zyrn-relay: ZYRN's web site and its online rooms on one port (docs/relay.md).
#include <cstdio>
#include <string>
#include <vector>

#include "relay/options.h"

namespace relay {
int runServer(const Config& config);
}

#ifndef ZYRN_VERSION_TEXT
#define ZYRN_VERSION_TEXT "0"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  relay::Config config;
  std::string error;
  switch (relay::parseOptions(args, &config, &error)) {
    case relay::Parse::kHelp:
      std::fputs(relay::usage().c_str(), stdout);
      return 0;
    case relay::Parse::kVersion:
      std::printf("zyrn-relay %s\n", ZYRN_VERSION_TEXT);
      return 0;
    case relay::Parse::kError:
      std::fprintf(stderr, "zyrn-relay: %s (try --help)\n", error.c_str());
      return 2;
    case relay::Parse::kRun:
      break;
  }
  return relay::runServer(config);
}
