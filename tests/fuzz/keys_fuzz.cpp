// libFuzzer target of the --keys parser: any text, against a host that knows a few key names (two
// spellings of one key, a key of the host's own). A refusal is one short line of printable text;
// what parses binds each key once, on a line of the file, and its bindings written back as lines
// parse to the same ones; the layout over the defaults keeps every input bound.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/common/keys.h"
#include "tests/fuzz/printable_line.h"

namespace {

automation::KeyLookup lookup(const std::string& name) {
  static const std::map<std::string, long> kKnown = {
      {"W", 1},     {"w", 1}, {"Up", 2},     {"Left", 3}, {"Keypad 8", 4}, {"=", 5},
      {"Space", 6}, {"I", 7}, {"Return", 8}, {"F11", 9},  {"P", 10}};
  automation::KeyLookup k;
  auto it = kKnown.find(name);
  if (it == kKnown.end()) return k;
  k.known = true;
  k.id = it->second;
  if (it->second >= 9) k.hostUse = "the host's";
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  const std::string text(reinterpret_cast<const char*>(bytes), n);
  std::vector<automation::KeyBinding> bindings;
  std::string error;
  if (!automation::parseKeys(text, lookup, &bindings, &error)) {
    if (!printableLine(error)) std::abort();
    return 0;
  }
  std::string again;
  for (size_t i = 0; i < bindings.size(); ++i) {
    const auto& b = bindings[i];
    if (b.key.empty() || b.line < 1 || !lookup(b.key).known) std::abort();
    for (size_t j = 0; j < i; ++j)
      if (bindings[j].id == b.id || bindings[j].line >= b.line) std::abort();
    again += b.key + " = " + automation::inputName(b.input) + "\n";
  }
  std::vector<automation::KeyBinding> reread;
  if (!automation::parseKeys(again, lookup, &reread, &error) || reread.size() != bindings.size())
    std::abort();
  for (size_t i = 0; i < bindings.size(); ++i)
    if (reread[i].id != bindings[i].id || reread[i].input != bindings[i].input) std::abort();
  // The defaults: one key per input, all of them bound.
  std::vector<automation::KeyBinding> defaults;
  for (int i = 0; i < automation::kDeviceInputs; ++i)
    defaults.push_back(
        {"default" + std::to_string(i), 100 + i, static_cast<automation::DeviceInput>(i), 0});
  std::vector<automation::KeyBinding> layout = automation::overlayKeys(defaults, bindings);
  for (int i = 0; i < automation::kDeviceInputs; ++i) {
    bool bound = false;
    for (const auto& b : layout)
      bound = bound || b.input == static_cast<automation::DeviceInput>(i);
    if (!bound) std::abort();
  }
  return 0;
}
