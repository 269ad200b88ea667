// The logo's lettering: the word "ZYRN" as a signed distance, and the chrome it is coloured with.
#pragma once
#include "image.h"

namespace art {

// Letters of the logo in their own box, 44 wide and 52 high, strokes 10 thick, y down.
constexpr double kLetterW = 44, kLetterH = 52, kStroke = 10;
// The word's width at scale 1, its lean included.
constexpr double kWordW = 4 * kLetterW + 3 * 9 + 0.22 * kLetterH;

// The word "ZYRN" with its letters leaning forward: the distance at p, and the height within the
// letters (0 top, 1 bottom) for the colouring. origin is the top-left of the first letter box.
double sdWord(V2 p, V2 origin, double scale, double* height);
// Chrome: a sky of cyan to deep blue over a bright horizon, then magenta to gold below.
Rgb chrome(double h);

}  // namespace art
