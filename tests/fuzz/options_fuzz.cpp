// libFuzzer target of the option parser: the input is the command line, its arguments separated
// by NUL bytes. A refusal is one short line of printable text (what it quotes of the input is
// excerpted); an acceptance keeps its values in their ranges.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/common/options.h"
#include "tests/fuzz/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  std::vector<std::string> args = fuzzargs::split(bytes, n);
  automation::Options options;
  if (auto failure = automation::parseOptions(args, &options)) {
    if (!fuzzargs::refusalLine(failure->message)) std::abort();
    return 0;
  }
  if (options.fps < 0 || options.fps > 1000 || options.desktop.scale < 0 ||
      options.desktop.scale > 16)
    std::abort();
  for (const auto& d : options.dumps)
    if (d.first == 0 || d.second.empty()) std::abort();
  return 0;
}
