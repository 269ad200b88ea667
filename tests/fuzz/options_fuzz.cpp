// libFuzzer target of the option parser: the input is the command line, its arguments separated
// by NUL bytes. A refusal is one line; an acceptance keeps its values in their ranges.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/common/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(bytes[i]);
  }
  automation::Options options;
  if (auto failure = automation::parseOptions(args, &options)) {
    if (failure->message.empty()) std::abort();
    return 0;
  }
  if (options.fps < 0 || options.fps > 1000 || options.desktop.scale < 0 ||
      options.desktop.scale > 16)
    std::abort();
  for (const auto& d : options.dumps)
    if (d.first == 0 || d.second.empty()) std::abort();
  return 0;
}
