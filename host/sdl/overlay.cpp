// The host's overlay: a tiny 5x7 font of its own (the game's font is the device's, and the host
// never calls the game), the key help and the pause marker.
//
// Choices made here:
// - Both are drawn at the device's 240x320 and scaled with its picture by the same whole number,
//   so a font pixel is a whole number of screen pixels: sharp and legible at every scale (at
//   scale 1 a letter is 5x7 screen pixels, like a small terminal font).
// - The help lists each device control with its keys, then the host's own keys (from their one
//   table, host/common/host_keys.cpp: a session's, or in the replay viewer the viewer's), over a
//   dimmed picture; the pause marker is a framed "PAUSE"
//   across the middle of the screen with how to resume below it (below the help when both are
//   shown).
// - A long list of keys (a --keys file that binds many keys to one input) is wrapped between key
//   names, never inside one. When the whole help would not fit on the screen, every list is cut to
//   the same number of lines (down to the control's own line) and ends with "… +N": N more keys,
//   so the player sees that the list goes on and by how much. A name wider than a whole line is
//   cut and ends with "…".
#include "host/sdl/overlay.h"

#include <algorithm>
#include <cstring>

#include "host/common/host_keys.h"

namespace sdlhost {

std::vector<HelpRow> defaultHelpRows() {
  return {
      {"DIRECTION PAD", {"ARROW KEYS"}},     {"BUTTON 1 (BLUE UP)", {"W"}},
      {"BUTTON 2 (BLUE DOWN)", {"S"}},       {"BUTTON 3 (BLUE LEFT)", {"A"}},
      {"BUTTON 4 (BLUE RIGHT)", {"D"}},      {"STYLUS", {"LEFT MOUSE BUTTON"}},
      {"TAP WHERE IT LAST WENT", {"SPACE"}},
  };
}

namespace {

// A glyph: 7 rows of 5 columns, the highest bit of the 5 the leftmost pixel.
struct Glyph {
  char c;
  uint8_t rows[7];
};

// The font, one table: the capitals, digits and signs, then the small letters, for text that is
// typed as shown (a command on the waiting screen); other text shows small letters as capitals.
constexpr Glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {30, 17, 17, 17, 17, 17, 30}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'(', {2, 4, 8, 8, 8, 4, 2}},        {')', {8, 4, 2, 2, 2, 4, 8}},
    {'/', {1, 1, 2, 4, 8, 16, 16}},      {'-', {0, 0, 0, 31, 0, 0, 0}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'.', {0, 0, 0, 0, 0, 12, 12}},
    {',', {0, 0, 0, 0, 12, 4, 8}},       {'+', {0, 4, 4, 31, 4, 4, 0}},
    {'=', {0, 0, 31, 0, 31, 0, 0}},      {'>', {8, 4, 2, 1, 2, 4, 8}},
    {'<', {2, 4, 8, 16, 8, 4, 2}},       {'?', {14, 17, 1, 2, 4, 0, 4}},
    {'[', {14, 8, 8, 8, 8, 8, 14}},      {']', {14, 2, 2, 2, 2, 2, 14}},
    {'%', {24, 25, 2, 4, 8, 19, 3}},     {kEllipsis, {0, 0, 0, 0, 0, 0, 21}},
    {'a', {0, 0, 14, 1, 15, 17, 15}},    {'b', {16, 16, 22, 25, 17, 17, 30}},
    {'c', {0, 0, 14, 16, 16, 17, 14}},   {'d', {1, 1, 13, 19, 17, 17, 15}},
    {'e', {0, 0, 14, 17, 31, 16, 14}},   {'f', {6, 9, 8, 28, 8, 8, 8}},
    {'g', {0, 15, 17, 17, 15, 1, 14}},   {'h', {16, 16, 22, 25, 17, 17, 17}},
    {'i', {4, 0, 12, 4, 4, 4, 14}},      {'j', {2, 0, 6, 2, 2, 18, 12}},
    {'k', {16, 16, 18, 20, 24, 20, 18}}, {'l', {12, 4, 4, 4, 4, 4, 14}},
    {'m', {0, 0, 26, 21, 21, 17, 17}},   {'n', {0, 0, 22, 25, 17, 17, 17}},
    {'o', {0, 0, 14, 17, 17, 17, 14}},   {'p', {0, 0, 30, 17, 30, 16, 16}},
    {'q', {0, 0, 13, 19, 15, 1, 1}},     {'r', {0, 0, 22, 25, 16, 16, 16}},
    {'s', {0, 0, 14, 16, 14, 1, 30}},    {'t', {8, 8, 28, 8, 8, 9, 6}},
    {'u', {0, 0, 17, 17, 17, 19, 13}},   {'v', {0, 0, 17, 17, 17, 10, 4}},
    {'w', {0, 0, 17, 17, 21, 21, 10}},   {'x', {0, 0, 17, 10, 4, 10, 17}},
    {'y', {0, 0, 17, 17, 15, 1, 14}},    {'z', {0, 0, 31, 2, 4, 8, 31}},
};

const Glyph* glyph(char c, bool exact = false) {
  if (c >= 'a' && c <= 'z' && !exact) c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;  // a space, or a character the font lacks: blank
}

void fill(uint32_t* argb, int x, int y, int w, int h, uint32_t colour) {
  for (int j = y < 0 ? 0 : y; j < y + h && j < kOverlayHeight; ++j)
    for (int i = x < 0 ? 0 : x; i < x + w && i < kOverlayWidth; ++i)
      argb[j * kOverlayWidth + i] = colour;
}

// A rectangle's outline, one pixel wide.
void outline(uint32_t* argb, int x, int y, int w, int h, uint32_t colour) {
  fill(argb, x, y, w, 1, colour);
  fill(argb, x, y + h - 1, w, 1, colour);
  fill(argb, x, y, 1, h, colour);
  fill(argb, x + w - 1, y, 1, h, colour);
}

// The names packed into lines of at most `first` characters for the first and `width` for the
// others, joined by ", "; `more`: a last piece that closes the list ("… +3"), kept whole.
std::vector<std::string> pack(const std::vector<std::string>& names, size_t count,
                              const std::string& more, size_t first, size_t width) {
  std::vector<std::string> lines(1);
  auto put = [&](std::string piece) {
    size_t room = lines.size() == 1 ? first : width;
    if (piece.size() > room) piece = piece.substr(0, room - 1) + kEllipsis;
    std::string& line = lines.back();
    if (line.empty())
      line = piece;
    else if (line.size() + 1 + piece.size() <= room)
      line += " " + piece;
    else
      lines.push_back(piece);
  };
  for (size_t i = 0; i < count; ++i) put(names[i] + (i + 1 < count || !more.empty() ? "," : ""));
  if (!more.empty()) put(more);
  return lines;
}

// One row's lines: its keys beside the control when they fit, else below it in at most `below`
// lines; 0: on the control's line whatever it leaves. A list that does not fit is cut at a name.
std::vector<HelpLine> rowLines(const std::string& control, const std::vector<std::string>& keys,
                               int below) {
  size_t beside = kHelpLineChars - std::min<size_t>(control.size() + 2, kHelpLineChars - 8);
  std::string all;
  for (const std::string& k : keys) all += (all.empty() ? "" : ", ") + k;
  if (control.size() + 2 + all.size() <= kHelpLineChars) return {{control, all, false}};
  for (size_t shown = keys.size() + 1; shown-- > 0;) {
    std::string more = shown < keys.size()
                           ? std::string(1, kEllipsis) + " +" + std::to_string(keys.size() - shown)
                           : "";
    if (below == 0) {
      auto one = pack(keys, shown, more, beside, beside);
      if (one.size() == 1) return {{control, one[0], false}};
      continue;
    }
    auto lines = pack(keys, shown, more, kHelpIndentedChars, kHelpIndentedChars);
    if (lines.size() > static_cast<size_t>(below)) continue;
    std::vector<HelpLine> out = {{control, "", false}};
    for (auto& l : lines) out.push_back({"", l, true});
    return out;
  }
  return {{control, "", false}};
}

// The host's own keys, one line a kind of action ("FULL SCREEN ON/OFF": "F11 OR ALT+ENTER").
std::vector<HelpRow> hostRows(automation::KeyPlace place) {
  std::vector<HelpRow> rows;
  for (const automation::HostKeyLine& l : automation::hostKeyLines(false, place)) {
    std::string keys;
    for (const std::string& label : l.labels) keys += (keys.empty() ? "" : " OR ") + label;
    rows.push_back({automation::helpIn(*l.first, place), {keys}});
  }
  return rows;
}

}  // namespace

std::vector<HelpLine> layoutHelp(const std::vector<HelpRow>& rows, size_t* hostFrom,
                                 automation::KeyPlace place) {
  std::vector<HelpLine> host;
  for (const HelpRow& r : hostRows(place)) {
    auto lines = rowLines(r.control, r.keys, 1);
    host.insert(host.end(), lines.begin(), lines.end());
  }
  std::vector<HelpLine> device;
  for (int below = 8; below >= 0; --below) {
    device.clear();
    for (const HelpRow& r : rows) {
      auto lines = rowLines(r.control, r.keys, below);
      device.insert(device.end(), lines.begin(), lines.end());
    }
    if (device.size() + host.size() <= static_cast<size_t>(kHelpMaxLines)) break;
  }
  if (device.size() + host.size() > static_cast<size_t>(kHelpMaxLines))
    device.resize(kHelpMaxLines > host.size() ? kHelpMaxLines - host.size() : 0);
  if (hostFrom) *hostFrom = device.size();
  device.insert(device.end(), host.begin(), host.end());
  return device;
}

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF, kCyan = 0xFF40E0FF, kYellow = 0xFFFFE040;
constexpr uint32_t kPanel = 0xF4000818, kDim = 0x90000000;

int textWidth(const std::string& text, int size) {
  return static_cast<int>(text.size()) * 6 * size;
}

// Where the help's panel ends (the pause marker goes below it when both are shown).
int drawHelp(uint32_t* argb, const std::vector<HelpRow>& rows, automation::KeyPlace place) {
  fill(argb, 0, 0, kOverlayWidth, kOverlayHeight, kDim);
  const int x = 8, w = kOverlayWidth - 16;
  size_t hostFrom = 0;
  std::vector<HelpLine> lines = layoutHelp(rows, &hostFrom, place);
  int y = 12;
  int h = 30 + static_cast<int>(lines.size()) * 11 + 8 + 18;
  fill(argb, x, y, w, h, kPanel);
  outline(argb, x, y, w, h, kCyan);
  const char* title = "KEYS";
  drawText(argb, (kOverlayWidth - textWidth(title, 2)) / 2, y + 8, title, kCyan, 2);
  y += 30;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == hostFrom) {
      fill(argb, x + 8, y + 1, w - 16, 1, kCyan);
      y += 7;
    }
    const HelpLine& l = lines[i];
    drawText(argb, x + 8, y, l.left.c_str(), kWhite);
    if (l.indented)
      drawText(argb, x + 20, y, l.right.c_str(), kYellow);
    else if (!l.right.empty())
      drawText(argb, x + w - 8 - textWidth(l.right, 1) + 1, y, l.right.c_str(), kYellow);
    y += 11;
  }
  drawText(argb, x + 8, y + 3, "F1 TO CLOSE", kCyan);
  return 12 + h;
}

// Centred on the screen, or centred below `top` when something is drawn above.
void drawPauseMarker(uint32_t* argb, int top) {
  const char* word = "PAUSE";
  const int size = 4, w = textWidth(word, size) + 20, h = 7 * size + 36;
  const int x = (kOverlayWidth - w) / 2;
  int y = (kOverlayHeight - h) / 2;
  if (top > 0) y = top + (kOverlayHeight - top - h) / 2;
  if (y + h > kOverlayHeight - 2) y = kOverlayHeight - 2 - h;  // a long help: over its end
  fill(argb, x, y, w, h, kPanel);
  outline(argb, x, y, w, h, kYellow);
  outline(argb, x + 2, y + 2, w - 4, h - 4, kYellow);
  drawText(argb, x + 12, y + 10, word, kYellow, size);
  const char* how = "P OR CLICK";
  drawText(argb, (kOverlayWidth - textWidth(how, 1)) / 2 + 1, y + h - 15, how, kWhite);
}

}  // namespace

int drawText(uint32_t* argb, int x, int y, const char* text, uint32_t colour, int size,
             bool exact) {
  int x0 = x;
  for (const char* p = text; *p; ++p, x += 6 * size) {
    const Glyph* g = glyph(*p, exact);
    if (!g) continue;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g->rows[row] & (16 >> col))
          fill(argb, x + col * size, y + row * size, size, size, colour);
  }
  return x - x0;
}

void drawOverlay(uint32_t* argb, bool help, bool paused, const std::vector<HelpRow>& rows,
                 automation::KeyPlace place) {
  std::memset(argb, 0, sizeof(uint32_t) * kOverlayWidth * kOverlayHeight);
  int top = help ? drawHelp(argb, rows, place) : 0;
  if (paused) drawPauseMarker(argb, top);
}

// The session's status ("host, peer 192.0.2.7:7466; round trip 40 ms, D 3, loss 0.5 %") as two
// rows of the key help, each short enough for the panel's width, so no part of it is cut:
// ROLE  PEER and ROUND TRIP  D, LOSS. A status of another shape is one row as it is.
std::vector<HelpRow> sessionHelpRows(const std::string& status) {
  auto split = [](const std::string& s, const std::string& at) {
    size_t cut = s.find(at);
    if (cut == std::string::npos) return std::pair<std::string, std::string>{s, ""};
    return std::pair<std::string, std::string>{s.substr(0, cut), s.substr(cut + at.size())};
  };
  auto [who, link] = split(status, "; ");
  auto [role, peer] = split(who, ", peer ");
  auto [trip, rest] = split(link, ", ");
  if (peer.empty() || rest.empty()) return {{"NETWORK", {status}}};
  if (trip.rfind("round trip ", 0) == 0) trip = "RTT " + trip.substr(11);
  std::vector<std::string> figures;
  for (std::string r = rest; !r.empty();) {
    auto [one, more] = split(r, ", ");
    figures.push_back(one);
    r = more;
  }
  return {{role, {peer}}, {trip, figures}};
}

}  // namespace sdlhost
