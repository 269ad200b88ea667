// The host's own keys (see host_keys.h).
//
// Choices made here:
// - The host's own keys act whatever modifier is held with them (Shift+F12 still writes a
//   screenshot); a row that names a modifier (Alt+Enter) acts only with it, so Enter alone stays
//   a key a --keys file may bind.
// - Space is a default key of the device's tap, not the host's own: a --keys file may move it.
// - The replay viewer's keys (Space, K, ".", ",", "[", "]", Left, Right, Home) act only in the
//   viewer, which has no device input to steal them from; the session's own keys (P, F1, F9,
//   F11, Alt+Enter, F12) act in both. Their help names the viewer, as --help and the README list
//   every row together.
// - The viewer's ".", ",", "[" and "]" are the keys that type them, whatever the layout: they are
//   named by what they type, and on a French keyboard the key a US one has "," on types ";" and
//   ".", while "," is where a US one has M. The others (letters, Space, arrows, function keys)
//   stand where a US keyboard has them on most layouts, and go by position as the device's do.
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
      {"F9", kF9, 0, KeyModifier::None, HostAction::Clip, DeviceInput::Tap, "clip",
       "clip of the last 20 s"},
      // The replay viewer's own: its help says so, since in a session these keys are the device's
      // (or free for a --keys file).
      {"Space", kSpace, 0, KeyModifier::None, HostAction::ViewPlay, DeviceInput::Tap, "play",
       "replay viewer: play / pause", true},
      {"K", kK, 0, KeyModifier::None, HostAction::ViewPlay, DeviceInput::Tap, "play",
       "replay viewer: play / pause", true},
      {".", kPeriod, 0, KeyModifier::None, HostAction::ViewStepOn, DeviceInput::Tap, "step",
       "replay viewer: one frame on", true, true},
      {",", kComma, 0, KeyModifier::None, HostAction::ViewStepBack, DeviceInput::Tap, "step back",
       "replay viewer: one frame back", true, true},
      {"[", kLeftBracket, 0, KeyModifier::None, HostAction::ViewSlower, DeviceInput::Tap, "slower",
       "replay viewer: half speed", true, true},
      {"]", kRightBracket, 0, KeyModifier::None, HostAction::ViewFaster, DeviceInput::Tap, "faster",
       "replay viewer: double speed", true, true},
      {"Left", kLeft, 0, KeyModifier::None, HostAction::ViewSeekBack, DeviceInput::Tap, "seek",
       "replay viewer: 5 s back", true},
      {"Right", kRight, 0, KeyModifier::None, HostAction::ViewSeekOn, DeviceInput::Tap, "seek",
       "replay viewer: 5 s on", true},
      {"Home", kHome, 0, KeyModifier::None, HostAction::ViewToStart, DeviceInput::Tap, "start",
       "replay viewer: to the start", true},
  };
  return kHostKeys;
}

std::string helpIn(const HostKey& k, KeyPlace place) {
  static const std::string kViewer = "replay viewer: ";
  std::string help = k.help;
  if (place == KeyPlace::Viewer && help.rfind(kViewer, 0) == 0) help.erase(0, kViewer.size());
  return help;
}

std::string keyLabel(const HostKey& k) {
  return std::string(k.modifier == KeyModifier::Alt ? "Alt+" : "") + k.key;
}

const HostKey* hostKeyAt(int position, bool alt, KeyPlace place) {
  if (position <= 0) return nullptr;
  for (const HostKey& k : hostKeys()) {
    if (k.action == HostAction::None || k.typed) continue;
    if (k.position != position && k.alsoAt != position) continue;
    if (k.viewerOnly && place != KeyPlace::Viewer) continue;
    if (k.modifier == KeyModifier::Alt && !alt) continue;
    return &k;
  }
  return nullptr;
}

const HostKey* hostKeyTyped(const std::string& text, KeyPlace place) {
  for (const HostKey& k : hostKeys()) {
    if (!k.typed || text != k.key) continue;
    if (k.viewerOnly && place != KeyPlace::Viewer) continue;
    return &k;
  }
  return nullptr;
}

const HostKey* reservedKey(int position) {
  const HostKey* k = hostKeyAt(position, false);
  return k && k->modifier == KeyModifier::None ? k : nullptr;
}

namespace {

std::vector<HostKeyLine> linesOf(bool withDefaults, const KeyPlace* place) {
  std::vector<HostKeyLine> lines;
  for (const HostKey& k : hostKeys()) {
    if (k.action == HostAction::None && (!withDefaults || (place && *place == KeyPlace::Viewer)))
      continue;
    if (place && *place == KeyPlace::Session && k.viewerOnly) continue;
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

}  // namespace

std::vector<HostKeyLine> hostKeyLines(bool withDefaults) { return linesOf(withDefaults, nullptr); }

std::vector<HostKeyLine> hostKeyLines(bool withDefaults, KeyPlace place) {
  return linesOf(withDefaults, &place);
}

}  // namespace automation
