// What the host draws over the device's picture: the key help (F1) and the pause marker. Drawn
// into the host's own 240x320 ARGB picture, laid over the device's screen at the window's scale;
// never into the device's memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/common/host_keys.h"
#include "host/common/picture.h"

namespace sdlhost {

// The device screen's size: the overlay covers it exactly.
constexpr int kOverlayWidth = picture::kWidth, kOverlayHeight = picture::kHeight;

// One row of the key help: a device control and the desktop keys and pad parts bound to it
// ("PAD UP": "Up", "I", "pad 1 up").
struct HelpRow {
  std::string control;
  std::vector<std::string> keys;
  bool operator==(const HelpRow& o) const { return control == o.control && keys == o.keys; }
};
// The default keys, shown until the host gives the ones in use (--keys, pads).
std::vector<HelpRow> defaultHelpRows();
// A network session's status line ("host, peer 192.0.2.7:7466; round trip 40 ms, D 3, loss 0.5 %")
// as rows of the help that fit the panel's width: ROLE PEER, then RTT and the figures.
std::vector<HelpRow> sessionHelpRows(const std::string& status);

// One line of the key help as it is laid out: text on the left (white) and on the right (yellow,
// ending at the panel's inner edge), or keys indented below a control (`indented`). kEllipsis in
// a text draws as "…".
constexpr char kEllipsis = '\x01';
struct HelpLine {
  std::string left, right;
  bool indented = false;
};
// The device controls' lines, then the host's own keys' (automation::hostKeys), each fitted to
// the panel: a control's keys go on its line when they fit, else below it, wrapped between names;
// when all of them would not fit on the screen, each list is cut at a name and ends with "… +N",
// N the names left out. `hostFrom`: the index of the first line of the host's keys. `place`: the
// host's keys that act there (a session's, or the replay viewer's).
std::vector<HelpLine> layoutHelp(const std::vector<HelpRow>& rows, size_t* hostFrom,
                                 automation::KeyPlace place = automation::KeyPlace::Session);
// The characters of one help line at the font's size 1 (the panel's text width).
constexpr int kHelpLineChars = 34, kHelpIndentedChars = 32;
// How many help lines the screen has room for.
constexpr int kHelpMaxLines = 22;

// Clears `argb` (240x320, 0xAARRGGBB) to transparent and draws what is asked on it; the help lists
// `rows` and the host's keys of `place`.
void drawOverlay(uint32_t* argb, bool help, bool paused, const std::vector<HelpRow>& rows,
                 automation::KeyPlace place = automation::KeyPlace::Session);
// One overlay pixel (0xAARRGGBB) over a picture's pixel, as a renderer blends an ARGB texture over
// the picture: each channel o * a + p * (255 - a), rounded, a the overlay's alpha. The surface
// presenter blends with it, so both presenters show the same pixels.
constexpr picture::Rgb blendOver(uint32_t argb, picture::Rgb p) {
  unsigned a = argb >> 24;
  auto mix = [a](unsigned o, unsigned q) {
    return static_cast<uint8_t>((o * a + q * (255 - a) + 127) / 255);
  };
  return {mix((argb >> 16) & 255, p.r), mix((argb >> 8) & 255, p.g), mix(argb & 255, p.b)};
}

// Text in the host's 5x7 font, each font pixel a `size` x `size` block; returns the width drawn.
// Small letters are drawn as capitals, unless `exact` (what the player types: a command).
int drawText(uint32_t* argb, int x, int y, const char* text, uint32_t colour, int size = 1,
             bool exact = false);

}  // namespace sdlhost
