// PNGs read back with libpng: what a test checks of a picture the program or the page wrote.
#pragma once
#include <string>
#include <vector>

// The picture as 8-bit RGB, row by row (3 bytes a pixel), its size in w and h; empty when it is
// not a PNG.
std::vector<unsigned char> readPngRgb(const std::string& path, unsigned* w, unsigned* h);
// A PNG file's size from its header alone; false when it is not a PNG.
bool pngSize(const std::string& path, unsigned* w, unsigned* h);
// The same of a PNG held in memory.
std::vector<unsigned char> decodePngRgb(const std::vector<unsigned char>& file, unsigned* w,
                                        unsigned* h);
