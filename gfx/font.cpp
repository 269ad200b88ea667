// The built-in 7x7 font: 57 glyphs held as row strings ("o" ink, ":" background), and the text
// operations that draw with it into 240-pixel-wide 16-bit buffers.
#include "gfx/font.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "gfx/backbuffer.h"

GlyphFont glyphFont;
TextCursor textCursor;

namespace {

constexpr int kRowBlockBytes = 10;  // 7 characters, the NUL, two spare bytes
constexpr int kBlankGlyph = 44;     // the space
constexpr int kCellAdvance = 8;
// The rows a text may reach in any buffer it is drawn into: every buffer of the game is 320 rows.
constexpr int kTextBufferRows = 320;

// Glyph n is drawn for the n-th byte of this set; 228, 252 and 246 are the Latin-1 umlauts.
// Kept: the "S" entry (glyph 53, a back-slash shape) is never read: upper-case letters draw the
// glyphs of their lower-case letters, so no character reaches glyph 53 (a back-slash draws the
// blank).
const unsigned char kCharacterSet[kGlyphCount] = {
    'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',  'n', 'o', 'p', 'q', 'r', 's',
    't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5',  '6', '7', '8', '9', ':', '!',
    '?', '-', '=', '+', '[', ']', ' ', '.', ',', '>', '<', '#', '\'', '@', '/', 'S', 228, 252, 246};

// Rows top to bottom. The digits are seven-segment shapes. Kept: the "1" is only two right-hand
// dots on rows 1-2 and 4-5, so it reads like a colon ("1 JOUEUR vs IA" looks like ": JOUEUR").
const char* const kGlyphTable[kGlyphCount][7] = {
    {"oooo:::", "oo:oo::", "oo::oo:", "oo:::oo", "ooooooo", "oo:::oo", "oo:::oo"},  // 0 a
    {"oooo:::", "oo:oo::", ":oo::::", "ooooo::", "oo::oo:", "oo:::oo", "oooooo:"},  // 1 b
    {"::ooooo", ":oo::::", "oo:::::", "oo:::::", "oo:::::", "oo:::::", ":oooooo"},  // 2 c
    {"oooo:::", "oo:oo::", "oo::oo:", "oo:::oo", "oo:::oo", "oo:::oo", "oooooo:"},  // 3 d
    {"ooooooo", "oo:::::", "oo:::::", "ooooooo", "oo:::::", "oo:::::", "ooooooo"},  // 4 e
    {"ooooooo", "oo:::::", "oo:::::", "ooooo::", "oo:::::", "oo:::::", "oo:::::"},  // 5 f
    {"::oooo:", ":oo::::", "oo:::::", "oo:oooo", "oo:::oo", "oo:::oo", ":oooooo"},  // 6 g
    {"oo::::o", "oo::::o", "oo::::o", "ooooooo", "oo::::o", "oo::::o", "oo::::o"},  // 7 h
    {"::oooo:", ":::oo::", ":::oo::", ":::oo::", ":::oo::", ":::oo::", "::oooo:"},  // 8 i
    {"::ooooo", ":::::oo", ":::::oo", ":::::oo", "oo:::oo", ":oo:oo:", "::ooo::"},  // 9 j
    {"oo::oo:", "oo:oo::", "oooo:::", "ooo::::", "ooooo::", "oo::oo:", "oo:::oo"},  // 10 k
    {"oo:::::", "oo:::::", "oo:::::", "oo:::::", "oo:::::", "oo:::::", "ooooooo"},  // 11 l
    {"o:::::o", "oo:::oo", "ooo:ooo", "ooooooo", "oo:o:oo", "oo:::oo", "oo:::oo"},  // 12 m
    {"oo:::oo", "ooo::oo", "oooo:oo", "oo:oooo", "oo::ooo", "oo:::oo", "oo:::oo"},  // 13 n
    {"::ooo::", ":oo:oo:", "oo:::oo", "oo:::oo", "oo:::oo", "oo:::oo", ":ooooo:"},  // 14 o
    {"ooooo::", "oo::oo:", "oo:::oo", "oo:::oo", "oooooo:", "oo:::::", "oo:::::"},  // 15 p
    {"::ooo::", ":oo:oo:", "oo:::oo", "oo:o:oo", "oo:oooo", "oo::oo:", ":ooo:oo"},  // 16 q
    {"ooooo::", "oo::oo:", "oo:::oo", "oooooo:", "oo:oo::", "oo::oo:", "oo:::oo"},  // 17 r
    {"::ooooo", ":oo::::", "oo:::::", "ooooooo", ":::::oo", "::::oo:", "ooooo::"},  // 18 s
    {"ooooooo", ":::oo::", ":::oo::", ":::oo::", ":::oo::", ":::oo::", ":::oo::"},  // 19 t
    {"oo:::oo", "oo:::oo", "oo:::oo", "oo:::oo", "oo:::oo", "oo::oo:", ":oooo::"},  // 20 u
    {"oo:::oo", "oo:::oo", ":oo:oo:", ":oo:oo:", "::ooo::", "::ooo::", ":::o:::"},  // 21 v
    {"oo:::oo", "oo:::oo", "oo:::oo", "oo:::oo", "oo:o:oo", ":ooooo:", "::o:o::"},  // 22 w
    {"oo::::o", ":oo::oo", "::oooo:", ":::oo::", "::oooo:", ":oo::oo", "oo::::o"},  // 23 x
    {"oo::::o", ":oo::oo", "::oooo:", ":::oo::", ":::oo::", ":::oo::", ":::oo::"},  // 24 y
    {"ooooooo", "::::oo:", ":::oo::", "::oo:::", ":oo::::", "oo:::::", "ooooooo"},  // 25 z
    {":ooooo:", "oo:::oo", "oo:::oo", ":::::::", "oo:::oo", "oo:::oo", ":ooooo:"},  // 26 0
    {":::::::", ":::::oo", ":::::oo", ":::::::", ":::::oo", ":::::oo", ":::::::"},  // 27 1
    {":ooooo:", ":::::oo", ":::::oo", ":ooooo:", "oo:::::", "oo:::::", ":ooooo:"},  // 28 2
    {":ooooo:", ":::::oo", ":::::oo", ":ooooo:", ":::::oo", ":::::oo", ":ooooo:"},  // 29 3
    {":::::::", "oo:::oo", "oo:::oo", ":ooooo:", ":::::oo", ":::::oo", ":::::::"},  // 30 4
    {":ooooo:", "oo:::::", "oo:::::", ":ooooo:", ":::::oo", ":::::oo", ":ooooo:"},  // 31 5
    {":ooooo:", "oo:::::", "oo:::::", ":ooooo:", "oo:::oo", "oo:::oo", ":ooooo:"},  // 32 6
    {":ooooo:", ":::::oo", ":::::oo", ":::::::", ":::::oo", ":::::oo", ":::::::"},  // 33 7
    {":ooooo:", "oo:::oo", "oo:::oo", ":ooooo:", "oo:::oo", "oo:::oo", ":ooooo:"},  // 34 8
    {":ooooo:", "oo:::oo", "oo:::oo", ":ooooo:", ":::::oo", ":::::oo", ":ooooo:"},  // 35 9
    {":::::::", ":::::::", ":::o:::", ":::::::", ":::::::", ":::o:::", ":::::::"},  // 36 colon
    {":::oo::", ":::oo::", ":::oo::", ":::oo::", ":::::::", ":::oo::", ":::oo::"},  // 37 !
    {":oooo::", "::::oo:", "::::oo:", ":::oo::", ":::::::", "::oo:::", "::oo:::"},  // 38 ?
    {":::::::", ":::::::", ":::::::", "::oooo:", ":::::::", ":::::::",
     ":::::::"},  // 39 hyphen-minus
    {":::::::", ":::::::", ":::::::", ":ooooo:", ":::::::", ":ooooo:", ":::::::"},  // 40 =
    {":::::::", ":::o:::", ":::o:::", ":::o:::", ":::o:::", ":::o:::", ":::::::"},  // 41 +
    {"::ooo::", "::o::::", "::o::::", "::o::::", "::o::::", "::o::::", "::ooo::"},  // 42 [
    {"::ooo::", "::::o::", "::::o::", "::::o::", "::::o::", "::::o::", "::ooo::"},  // 43 ]
    {":::::::", ":::::::", ":::::::", ":::::::", ":::::::", ":::::::", ":::::::"},  // 44 space
    {":::::::", ":::::::", ":::::::", ":::::::", ":::::::", ":::oo::", ":::oo::"},  // 45 full stop
    {":::::::", ":::::::", ":::::::", ":::::::", "::::o::", "::::o::", ":::o:::"},  // 46 comma
    {":o:::::", "::o::::", ":::o:::", "::::o::", ":::o:::", "::o::::",
     ":o:::::"},  // 47 greater-than
    {"::::o::", ":::o:::", "::o::::", ":o:::::", "::o::::", ":::o:::", "::::o::"},  // 48 less-than
    {"ooooooo", "ooooooo", "ooooooo", "ooooooo", "ooooooo", "ooooooo",
     "ooooooo"},  // 49 number sign
    {":::o:::", ":::o:::", "::o::::", ":::::::", ":::::::", ":::::::", ":::::::"},  // 50 apostrophe
    {"::ooo::", ":o:::o:", "o::oo:o", "o:o:::o", "o::oooo",
     ":o:::::", "::oooo:"},  // 51 commercial at
    {"::::::o", ":::::o:", "::::o::", ":::o:::", "::o::::", ":o:::::", "o::::::"},  // 52 solidus
    {"o::::::", ":o:::::", "::o::::", ":::o:::", "::::o::", ":::::o:", "::::::o"},  // 53 S
    {"oo:::oo", ":::::::", "oooo:::", "oo::oo:", "ooooooo", "oo:::oo",
     "oo:::oo"},  // 54 a with diaeresis
    {"oo:::oo", ":::::::", "oo:::oo", "oo:::oo", "oo:::oo",
     "oo::oo:", ":oooo::"},  // 55 u with diaeresis
    {"oo:::oo", ":::::::", "::ooo::", ":oo:oo:", "oo:::oo", "oo:::oo",
     ":ooooo:"},  // 56 o with diaeresis
};

// Score text of the last drawScore. Mended: room for "%05d" of any 32-bit value and its NUL.
char scoreText[12];

// Draws glyph g with its top-left corner at (x, y). Mended: only the cell pixels that fall inside
// the buffer are written (text over an edge wrote outside it): columns 0 to pitch - 1 (the buffer's
// row) and rows 0 to 319, so a cell that hangs over an edge neither wraps into the next row nor
// leaves the buffer.
void drawGlyph(int g, int64_t x, int64_t y, Rgb565 colour, Rgb565* buffer, int pitch) {
  if (g < 0 || g >= kGlyphCount) g = kBlankGlyph;
  const int64_t j0 = x < 0 ? -x : 0;
  const int64_t j1 = pitch - x < 7 ? pitch - x : 7;
  const int64_t k0 = y < 0 ? -y : 0;
  const int64_t k1 = kTextBufferRows - y < 7 ? kTextBufferRows - y : 7;
  if (j0 >= j1 || k0 >= k1) return;
#if defined(__SSE2__)
  // A cell whose eight columns x to x + 7 lie in the buffer's row: each glyph row as one compare
  // of its first seven characters (a row block holds ten bytes) and one eight-pixel blend; the
  // eighth pixel is stored back as it was.
  if (j0 == 0 && j1 == 7 && x + 8 <= pitch) {
    const __m128i ink = _mm_set1_epi16(static_cast<short>(colour));
    const __m128i o = _mm_set1_epi8('o');
    const __m128i firstSeven = _mm_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
    for (int64_t k = k0; k < k1; ++k) {
      const char* row = glyphFont.glyphRows[g * 7 + k];
      if (!row) continue;  // the font could not be built: nothing is drawn
      Rgb565* to = buffer + (y + k) * pitch + x;
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
      const __m128i inkBytes = _mm_cmpeq_epi8(bytes, o);
      const __m128i inked = _mm_and_si128(_mm_unpacklo_epi8(inkBytes, inkBytes), firstSeven);
      const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                       _mm_or_si128(_mm_and_si128(inked, ink), _mm_andnot_si128(inked, under)));
    }
    return;
  }
#endif
  for (int64_t k = k0; k < k1; ++k) {
    const char* row = glyphFont.glyphRows[g * 7 + k];
    if (!row) continue;  // the font could not be built: nothing is drawn
    const int64_t base = (y + k) * pitch + x;
    for (int64_t j = j0; j < j1; ++j)
      if (row[j] == 'o') buffer[base + j] = colour;
  }
}

}  // namespace

void freeGlyphFont() {
  for (int i = 0; i < kGlyphRowCount; ++i) {
    delete[] glyphFont.glyphRows[i];
    glyphFont.glyphRows[i] = nullptr;
  }
}

void buildGlyphFont() {
  freeGlyphFont();  // Mended: a second build replaces the first instead of leaking it
  for (int i = 0; i < kGlyphRowCount; ++i) {
    glyphFont.glyphRows[i] = new (std::nothrow) char[kRowBlockBytes]();
    if (!glyphFont.glyphRows[i]) {
      // Out of memory: no font at all rather than a partial one. Text then draws nothing
      // (the pen and the cursor still move as usual).
      freeGlyphFont();
      break;
    }
  }
  for (int g = 0; g < kGlyphCount; ++g) {
    const char* const* r = kGlyphTable[g];
    setGlyphRows(g, r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
  }
  for (int c = 0; c < 256; ++c) glyphFont.charMap[c] = kBlankGlyph;
  for (int n = 0; n < kGlyphCount; ++n) glyphFont.charMap[kCharacterSet[n]] = n;
}

void setGlyphRows(int glyph, const char* r0, const char* r1, const char* r2, const char* r3,
                  const char* r4, const char* r5, const char* r6) {
  if (glyph < 0 || glyph >= kGlyphCount) return;
  const char* rows[7] = {r0, r1, r2, r3, r4, r5, r6};
  for (int k = 0; k < 7; ++k) {
    char* block = glyphFont.glyphRows[glyph * 7 + k];
    if (!block || !rows[k]) continue;
    // The string with its terminator; a longer string is cut to what the block holds.
    size_t n = std::strlen(rows[k]);
    if (n > kRowBlockBytes - 1) n = kRowBlockBytes - 1;
    std::memcpy(block, rows[k], n);
    block[n] = 0;
  }
}

void drawTextInto(const char* text, int x, int y, int colour, Rgb565* buffer, int pitch) {
  const Rgb565 ink = static_cast<Rgb565>(colour & 0xFFFF);
  const bool canDraw = buffer && pitch > 0;
  // Mended: the pen is kept in 64 bits so no start position can overflow it; it returns to 2 as
  // soon as it passes 230, so what is stored in the cursor is always a 32-bit value.
  int64_t px = x;
  int64_t py = y;
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == 10 || c == 13) {
      px = 400;  // forces the line break below
    } else if (c == 8) {
      if (px > 2) px -= kCellAdvance;  // Kept: moves back, erases nothing
    } else {
      const int g = (c >= 'A' && c <= 'Z') ? glyphFont.charMap[c + 32] : glyphFont.charMap[c];
      if (canDraw) drawGlyph(g, px, py, ink, buffer, pitch);
      px += kCellAdvance;
    }
    if (px > 230) {
      px = 2;
      if (py < 300) py += 9;  // Kept: from row 300 on, the text overwrites its last line
    }
  }
  textCursor.x = static_cast<int32_t>(px);
  textCursor.y = static_cast<int32_t>(py);
}

void drawText(const char* text, int x, int y, int colour) {
  drawTextInto(text, x, y, colour, drawTarget(), kScreenW);
}

void drawTextAtCursor(const char* text, int colour) {
  drawText(text, textCursor.x, textCursor.y, colour);
}

void drawTextAtCursorInto(const char* text, int colour, Rgb565* buffer) {
  Rgb565* saved = drawTarget();
  setDrawTarget(buffer);
  drawText(text, textCursor.x, textCursor.y, colour);
  setDrawTarget(saved);
}

void drawTextCentred(const char* text, int y, int colour) {
  // 120 - 4 x length. Mended: a text wider than the screen starts left of column 0 and its cells
  // outside the buffer are not drawn; the line breaks as usual once the pen passes 230.
  const int64_t length = text ? static_cast<int64_t>(std::strlen(text)) : 0;
  int64_t x = 120 - 4 * length;
  if (x < INT_MIN) x = INT_MIN;
  drawText(text, static_cast<int>(x), y, colour);
}

void drawScore(int value, int x, int y) {
  fillRect(x, y, x + 14, y + 7, 0);
  std::snprintf(scoreText, sizeof scoreText, "%05d", value);
  drawText(scoreText, x, y, 31);
}

void formatClock(int seconds, char* out) {
  if (!out) return;
  // Mended: a negative count of seconds reads as 00:00:00 rather than as characters below '0'.
  if (seconds < 0) seconds = 0;
  int h = seconds / 3600;
  int m = (seconds / 60) % 60;
  int s = seconds % 60;
  if (h >= 100) h = m = s = 88;  // Kept: 100 hours or more read 88:88:88
  const int fields[3] = {h, m, s};
  char* o = out;
  for (int i = 0; i < 3; ++i) {
    if (i) *o++ = ':';
    *o++ = static_cast<char>('0' + fields[i] / 10);
    *o++ = static_cast<char>('0' + fields[i] % 10);
  }
  *o = 0;
}

void formatInteger(int value, char* out) {
  if (!out) return;
  char* o = out;
  if (value == 0) {
    *o++ = '0';
    *o = 0;
    return;
  }
  // Mended: the magnitude in 64 bits, so the most negative value has one too.
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  if (value < 0) *o++ = '-';
  // Kept: eight digits at most; a magnitude of nine or more digits loses its leading ones.
  bool started = false;
  for (int64_t divisor = 10000000; divisor > 0; divisor /= 10) {
    const int digit = static_cast<int>((magnitude / divisor) % 10);
    if (digit || started) {
      *o++ = static_cast<char>('0' + digit);
      started = true;
    }
  }
  // Mended: when the eight digits kept are all zero (100000000, say) the text is "0", never
  // empty or a bare sign.
  if (!started) {
    o = out;
    *o++ = '0';
  }
  *o = 0;
}
