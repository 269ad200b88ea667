// Copies the finished frame from the draw target to the device's screen.
#pragma once

// One of: the H3800's screen memory, the 16-bit display through the library (one block, rows,
// or per pixel), the 4-bit grey display; nothing for any other depth.
void presentFrame();
