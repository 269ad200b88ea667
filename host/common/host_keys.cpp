// The host's own keys (see host_keys.h).
//
// Choices made here:
// - The host's own keys act whatever modifier is held with them (Shift+F12 still writes a
//   screenshot); a row that names a modifier (Alt+Enter) acts only with it, so Enter alone stays
//   a key a --keys file may bind.
// - Space is a default key of the device's tap, not the host's own: a --keys file may move it.
#include "host/common/host_keys.h"

namespace automation {

const std::vector<HostKey>& hostKeys() {
  using namespace usage_id;
  static const std::vector<HostKey> kHostKeys = {
      {"Space", kSpace, 0, KeyModifier::None, HostAction::None, DeviceInput::Tap, "tap",
       "a stylus tap"},
      {"F11", kF11, 0, KeyModifier::None, HostAction::ToggleFullscreen, DeviceInput::Tap,
       "full screen", "full screen on/off"},
      {"Enter", kReturn, kKeypadEnter, KeyModifier::Alt, HostAction::ToggleFullscreen,
       DeviceInput::Tap, "full screen", "full screen on/off"},
      {"P", kP, 0, KeyModifier::None, HostAction::TogglePause, DeviceInput::Tap, "pause",
       "pause / resume"},
      {"F1", kF1, 0, KeyModifier::None, HostAction::ToggleHelp, DeviceInput::Tap, "key help",
       "key help on/off"},
      {"F12", kF12, 0, KeyModifier::None, HostAction::Screenshot, DeviceInput::Tap, "screenshot",
       "screenshot"},
  };
  return kHostKeys;
}

std::string keyLabel(const HostKey& k) {
  return std::string(k.modifier == KeyModifier::Alt ? "Alt+" : "") + k.key;
}

const HostKey* hostKeyAt(int position, bool alt) {
  if (position <= 0) return nullptr;
  for (const HostKey& k : hostKeys()) {
    if (k.action == HostAction::None || (k.position != position && k.alsoAt != position)) continue;
    if (k.modifier == KeyModifier::Alt && !alt) continue;
    return &k;
  }
  return nullptr;
}

const HostKey* reservedKey(int position) {
  const HostKey* k = hostKeyAt(position, false);
  return k && k->modifier == KeyModifier::None ? k : nullptr;
}

std::vector<HostKeyLine> hostKeyLines(bool withDefaults) {
  std::vector<HostKeyLine> lines;
  for (const HostKey& k : hostKeys()) {
    if (k.action == HostAction::None && !withDefaults) continue;
    HostKeyLine* same = nullptr;
    for (HostKeyLine& l : lines)
      if (l.first->action == k.action && l.first->input == k.input) same = &l;
    if (!same) {
      lines.push_back({&k, {}});
      same = &lines.back();
    }
    same->labels.push_back(keyLabel(k));
  }
  return lines;
}

}  // namespace automation
