// The built-in 7x7 font of 57 glyphs, defined as row strings, and the text operations.
#pragma once
#include <cstdint>

#include "gfx/backbuffer.h"

constexpr int kGlyphCount = 57;
constexpr int kGlyphRowCount = kGlyphCount * 7;  // 399 row blocks

struct GlyphFont {
  char* glyphRows[kGlyphRowCount];  // glyph * 7 + row -> "o"/":" string of 7 and a NUL
  int32_t charMap[256];             // byte -> glyph index (44, the blank, when not in the set)
};
struct TextCursor {
  int32_t x, y;
};

extern GlyphFont glyphFont;
extern TextCursor textCursor;

void buildGlyphFont();
void freeGlyphFont();  // shutdown: frees the 399 row blocks in table order
void setGlyphRows(int glyph, const char* r0, const char* r1, const char* r2, const char* r3,
                  const char* r4, const char* r5, const char* r6);
// Writes only the cell pixels inside the buffer: columns 0 to pitch - 1, rows 0 to 319.
void drawTextInto(const char* text, int x, int y, int colour, Rgb565* buffer, int pitch);
void drawText(const char* text, int x, int y, int colour);
void drawTextCentred(const char* text, int y, int colour);
void drawScore(int value, int x, int y);

// Nothing in the game calls these: they complete the library.
void drawTextAtCursor(const char* text, int colour);
void drawTextAtCursorInto(const char* text, int colour, Rgb565* buffer);
void formatClock(int seconds, char* out);
void formatInteger(int value, char* out);
