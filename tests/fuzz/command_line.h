// What the command-line fuzz targets (options_fuzz, page_fuzz) share: the input as the arguments,
// separated by NUL bytes, and what they ask of a refusal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzargs {

// The arguments of the input, argv[0] first (empty); a NUL byte starts the next one.
inline std::vector<std::string> split(const uint8_t* bytes, size_t n) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(bytes[i]);
  }
  return args;
}

// A refusal is one line of printable text (no newline, control or raw byte of the input), not
// longer than the longest option name, two excerpts of 40 bytes as \xNN and a file name of 1024 so.
inline bool refusalLine(const std::string& message) {
  if (message.empty()) return false;
  for (char c : message)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return message.size() <= 4 * 1024 + 2 * 160 + 200;
}

}  // namespace fuzzargs
