// The built-in font and the text operations, drawn into canvases of our own.
#include "gfx/font.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "gfx_support.h"
#include "support/device_fixture.h"

namespace {

constexpr Rgb565 kInk = 0xFFFF;
constexpr Rgb565 kPaper = 0x1234;

struct GlyphPicture {
  int index;
  int byte;
  std::vector<std::string> rows;  // 'X' ink, '.' background
};

std::vector<GlyphPicture> loadGlyphPictures() {
  std::ifstream in(fixturesDir() + "/gfx/glyphs.txt");
  std::vector<GlyphPicture> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    GlyphPicture g;
    std::istringstream(line) >> g.index >> g.byte;
    for (int k = 0; k < 7 && std::getline(in, line); ++k) g.rows.push_back(line);
    out.push_back(g);
  }
  return out;
}

// The 7x7 cell at (x, y) of a canvas as 'X' / '.' rows.
std::vector<std::string> cellAt(const Canvas& c, int x, int y, Rgb565 ink) {
  std::vector<std::string> rows(7, std::string(7, '.'));
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 7; ++j)
      if (c.at(x + j, y + k) == ink) rows[k][j] = 'X';
  return rows;
}

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buildGlyphFont();
    textCursor = {2, 2};
  }
  void TearDown() override { freeGlyphFont(); }
  // Draws text into a fresh paper canvas with pitch 240.
  Canvas draw(const std::string& text, int x, int y) {
    Canvas c(kPaper);
    drawTextInto(text.c_str(), x, y, kInk, c.data(), kScreenW);
    return c;
  }
};

TEST_F(FontTest, EveryGlyphMatchesItsPictureAndItsByte) {
  const std::vector<GlyphPicture> glyphs = loadGlyphPictures();
  ASSERT_EQ(glyphs.size(), 57u);
  for (const GlyphPicture& g : glyphs) {
    SCOPED_TRACE("glyph " + std::to_string(g.index));
    ASSERT_EQ(g.rows.size(), 7u);
    EXPECT_EQ(glyphFont.charMap[g.byte], g.index);
    for (int k = 0; k < 7; ++k) {
      std::string expected = g.rows[k];
      for (char& ch : expected) ch = ch == 'X' ? 'o' : ':';
      ASSERT_NE(glyphFont.glyphRows[g.index * 7 + k], nullptr);
      EXPECT_STREQ(glyphFont.glyphRows[g.index * 7 + k], expected.c_str());
    }
    if (g.index == 53) continue;  // "S" draws the glyph of "s"
    const char text[2] = {static_cast<char>(g.byte), 0};
    Canvas c = draw(text, 40, 60);
    EXPECT_EQ(cellAt(c, 40, 60, kInk), g.rows);
    // Only the cell's ink is written: the background keeps its colour.
    int ink = 0;
    for (auto& r : g.rows)
      for (char ch : r) ink += ch == 'X';
    EXPECT_EQ(c.countNot(kPaper), ink);
  }
}

TEST_F(FontTest, CharactersOutsideTheSetAndGlyph53) {
  const std::vector<GlyphPicture> glyphs = loadGlyphPictures();
  const std::vector<std::string> backslashShape = glyphs[53].rows;
  // No byte draws glyph 53; bytes outside the set (and not upper-case letters) draw nothing
  // visible, the blank glyph, and still advance the pen by 8.
  const std::string inSet = "abcdefghijklmnopqrstuvwxyz0123456789:!?-=+[] .,><#'@/";
  for (int b = 1; b < 256; ++b) {
    if (b == 8 || b == 10 || b == 13) continue;
    SCOPED_TRACE("byte " + std::to_string(b));
    const char text[2] = {static_cast<char>(b), 0};
    Canvas c = draw(text, 40, 60);
    EXPECT_NE(cellAt(c, 40, 60, kInk), backslashShape);
    EXPECT_EQ(textCursor.x, 48);
    const bool known = inSet.find(static_cast<char>(b)) != std::string::npos ||
                       (b >= 'A' && b <= 'Z') || b == 228 || b == 252 || b == 246;
    if (!known) {
      EXPECT_EQ(c.countNot(kPaper), 0);
    }
  }
}

TEST_F(FontTest, UpperCaseDrawsTheLowerCaseGlyphs) {
  EXPECT_EQ(draw("ZYRN SCORE", 10, 10).pixels(), draw("zyrn score", 10, 10).pixels());
  EXPECT_EQ(draw("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, 2).pixels(),
            draw("abcdefghijklmnopqrstuvwxyz", 2, 2).pixels());
  // The upper-case umlauts have no glyph: blank.
  EXPECT_EQ(draw("\xC4\xD6\xDC", 10, 10).countNot(kPaper), 0);
  EXPECT_GT(draw("\xE4\xFC\xF6", 10, 10).countNot(kPaper), 0);
}

TEST_F(FontTest, ScoreLabelCells) {
  Canvas c = draw("Score :", 20, 2);
  // The cells span columns 20 to 74, the ink 20 to 71; the colon (seventh character, its cell
  // at x = 68) inks exactly (71, 4) and (71, 7).
  int minX = INT_MAX, maxX = INT_MIN;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < kScreenW; ++x)
      if (c.at(x, y) == kInk) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
  EXPECT_EQ(minX, 20);
  EXPECT_EQ(maxX, 71);
  EXPECT_EQ(textCursor.x, 76);
  for (int y = 2; y < 9; ++y)
    for (int x = 68; x < 75; ++x)
      EXPECT_EQ(c.at(x, y) == kInk, x == 71 && (y == 4 || y == 7)) << x << "," << y;
}

struct PenCase {
  const char* name;
  std::string text;
  int x, y;
  int cursorX, cursorY;
};

void PrintTo(const PenCase& c, std::ostream* os) { *os << c.name; }
class PenRules : public FontTest, public ::testing::WithParamInterface<PenCase> {};

TEST_P(PenRules, CursorAfterText) {
  const PenCase& p = GetParam();
  textCursor = {-1, -1};
  draw(p.text, p.x, p.y);
  EXPECT_EQ(textCursor.x, p.cursorX);
  EXPECT_EQ(textCursor.y, p.cursorY);
}

INSTANTIATE_TEST_SUITE_P(
    Font, PenRules,
    ::testing::Values(PenCase{"Empty", "", 17, 33, 17, 33}, PenCase{"OneChar", "a", 2, 2, 10, 2},
                      PenCase{"TwentyEightFillsALine", std::string(28, 'a'), 2, 2, 226, 2},
                      PenCase{"TwentyNineBreaks", std::string(29, 'a'), 2, 2, 2, 11},
                      PenCase{"GlyphAt230ThenBreak", "a", 230, 40, 2, 49},
                      PenCase{"GlyphAt222NoBreak", "a", 222, 40, 230, 40},
                      PenCase{"LineFeed", "\n", 50, 20, 2, 29},
                      PenCase{"CarriageReturnLineFeedTwoLines", "\r\n", 50, 20, 2, 38},
                      PenCase{"BackspaceAt2Stays", "\b", 2, 5, 2, 5},
                      PenCase{"BackspaceAt10", "\b", 10, 5, 2, 5},
                      PenCase{"BackspaceAt3GoesNegative", "\b", 3, 5, -5, 5},
                      PenCase{"BreakAt299Moves", "\n", 40, 299, 2, 308},
                      PenCase{"BreakAt300Stays", "\n", 40, 300, 2, 300},
                      PenCase{"LongTextAt300OverwritesItsLine", std::string(40, 'x'), 2, 300, 90,
                              300},
                      PenCase{"FarLeftStart", "ab", INT_MIN, 0, INT_MIN + 16, 0},
                      PenCase{"FarRightStart", "a", INT_MAX, 0, 2, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontTest, BackspaceErasesNothing) {
  Canvas once = draw("a", 10, 10);
  Canvas twice = draw("a\b", 10, 10);
  EXPECT_EQ(twice.pixels(), once.pixels());
  EXPECT_EQ(textCursor.x, 10);
  // A character after the backspace overwrites the cell, adding its ink to what is there.
  Canvas over = draw("-\b|", 10, 10);  // '|' has no glyph: the hyphen stays
  EXPECT_EQ(over.pixels(), draw("-", 10, 10).pixels());
}

TEST_F(FontTest, OverwrittenLastLine) {
  // At y = 300 the 30th character goes back to x = 2 on the same line.
  Canvas c = draw(std::string(29, ' ') + "#", 2, 300);
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(c.at(2 + j, 300 + k), kInk);
}

// A full cell ('#') drawn at positions across every edge: the ink inside the buffer is exactly
// the part of the cell inside it, nothing wraps into the next row, and nothing leaves the buffer.
struct EdgeCase {
  int x, y;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << "(" << c.x << ", " << c.y << ")"; }
class TextClipping : public FontTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TextClipping, OnlyPixelsInsideAreDrawn) {
  const EdgeCase e = GetParam();
  Canvas c(kPaper);
  drawTextInto("#", e.x, e.y, kInk, c.data(), kScreenW);
  EXPECT_TRUE(c.guardsIntact());
  int expected = 0;
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) {
      const bool inCell = static_cast<long long>(x) >= e.x &&
                          static_cast<long long>(x) < e.x + 7LL &&
                          static_cast<long long>(y) >= e.y && static_cast<long long>(y) < e.y + 7LL;
      expected += inCell;
      ASSERT_EQ(c.at(x, y) == kInk, inCell) << x << "," << y;
    }
  (void)expected;
}

INSTANTIATE_TEST_SUITE_P(Font, TextClipping,
                         ::testing::Values(EdgeCase{-3, 10}, EdgeCase{-7, 10}, EdgeCase{236, 10},
                                           EdgeCase{239, 10}, EdgeCase{240, 10}, EdgeCase{100, -3},
                                           EdgeCase{100, 316}, EdgeCase{100, 320}, EdgeCase{-3, -3},
                                           EdgeCase{236, 316}, EdgeCase{233, 313},
                                           EdgeCase{INT_MIN, INT_MIN}, EdgeCase{INT_MAX, INT_MAX},
                                           EdgeCase{-100000, 50}, EdgeCase{50, 100000}));

TEST_F(FontTest, ClipsToThePitchOfANarrowBuffer) {
  Canvas c(kPaper, 100, kScreenH);
  drawTextInto("#", 97, 10, kInk, c.data(), 100);
  EXPECT_TRUE(c.guardsIntact());
  EXPECT_EQ(c.countNot(kPaper), 3 * 7);
  for (int k = 0; k < 7; ++k)
    for (int x = 97; x < 100; ++x) EXPECT_EQ(c.at(x, 10 + k), kInk);
  // No buffer or no pitch: nothing is drawn, the cursor still moves.
  drawTextInto("ab", 10, 10, kInk, nullptr, 240);
  EXPECT_EQ(textCursor.x, 26);
  drawTextInto("ab", 10, 10, kInk, c.data(), 0);
  EXPECT_EQ(c.countNot(kPaper), 3 * 7);
}

TEST_F(FontTest, CentredTexts) {
  Canvas c(kPaper);
  ScopedDrawTarget target(c.data());
  drawTextCentred("abcdefghijkl", 50, kInk);  // 12 characters: x = 72
  int minX = INT_MAX, maxX = INT_MIN;
  for (int x = 0; x < kScreenW; ++x)
    for (int y = 50; y < 57; ++y)
      if (c.at(x, y) == kInk) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
  EXPECT_EQ(minX, 72);
  EXPECT_LE(maxX, 166);
  EXPECT_EQ(textCursor.x, 72 + 96);

  // Longer than 30 characters: starts left of the screen, stays inside the buffer.
  for (size_t length : {31u, 40u, 61u, 200u, 5000u}) {
    Canvas w(kPaper);
    ScopedDrawTarget t(w.data());
    const std::string text(length, '#');
    drawTextCentred(text.c_str(), 150, kInk);
    EXPECT_TRUE(w.guardsIntact()) << length;
    // The first cell starts at 120 - 4 x length; the pen breaks at x > 230 and comes back at 2.
    EXPECT_EQ(w.at(0, 150) == kInk, true) << length;
  }
}

TEST_F(FontTest, CursorTextAndTheDrawTargetItUses) {
  const std::vector<std::string> a = cellAt(draw("a", 30, 40), 30, 40, kInk);
  const std::vector<std::string> c = cellAt(draw("c", 46, 40), 46, 40, kInk);
  Canvas screen(kPaper), other(kPaper);
  ScopedDrawTarget target(screen.data());
  textCursor = {30, 40};
  drawTextAtCursor("ab", kInk);
  EXPECT_EQ(textCursor.x, 46);
  EXPECT_EQ(cellAt(screen, 30, 40, kInk), a);
  drawTextAtCursorInto("c", kInk, other.data());
  EXPECT_EQ(drawTarget(), screen.data());  // restored
  EXPECT_EQ(textCursor.x, 54);
  EXPECT_EQ(cellAt(other, 46, 40, kInk), c);
  EXPECT_EQ(cellAt(screen, 46, 40, kInk), std::vector<std::string>(7, "......."));
  // The colour's low 16 bits are the ink.
  Canvas low(kPaper);
  drawTextInto("#", 0, 0, 0x10000 | 0x07E0, low.data(), kScreenW);
  EXPECT_EQ(low.at(0, 0), 0x07E0);
}

struct ScoreCase {
  int value;
  const char* text;
};
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.value; }
class ScoreDrawing : public FontTest, public ::testing::WithParamInterface<ScoreCase> {};

TEST_P(ScoreDrawing, BlackBoxThenBlueDigits) {
  const ScoreCase s = GetParam();
  Canvas c(kPaper);
  ScopedDrawTarget target(c.data());
  drawScore(s.value, 100, 2);
  // Expected: a black box over columns 100 to 114, rows 2 to 8, then the text in blue (31).
  Canvas expected(kPaper);
  for (int y = 2; y < 9; ++y)
    for (int x = 100; x <= 114; ++x) expected.at(x, y) = 0;
  drawTextInto(s.text, 100, 2, 31, expected.data(), kScreenW);
  EXPECT_EQ(c.pixels(), expected.pixels());
  EXPECT_EQ(c.at(115, 2), kPaper);  // the box covers only the first 15 of the cells' columns
}

INSTANTIATE_TEST_SUITE_P(Font, ScoreDrawing,
                         ::testing::Values(ScoreCase{42, "00042"}, ScoreCase{-5, "-0005"},
                                           ScoreCase{0, "00000"}, ScoreCase{123456, "123456"},
                                           ScoreCase{INT_MIN, "-2147483648"}));

TEST_F(FontTest, FailedBuildDrawsNothingAndRebuilds) {
  {
    FailNothrow fail(100);  // the 101st row block cannot be had
    buildGlyphFont();
  }
  for (int i = 0; i < kGlyphRowCount; ++i) ASSERT_EQ(glyphFont.glyphRows[i], nullptr);
  Canvas c = draw("zyrn 42", 10, 10);
  EXPECT_EQ(c.countNot(kPaper), 0);
  EXPECT_EQ(textCursor.x, 66);  // the pen still moves
  buildGlyphFont();
  EXPECT_GT(draw("zyrn", 10, 10).countNot(kPaper), 0);
}

TEST_F(FontTest, FreeEmptiesTheTable) {
  freeGlyphFont();
  for (int i = 0; i < kGlyphRowCount; ++i) EXPECT_EQ(glyphFont.glyphRows[i], nullptr);
  freeGlyphFont();  // a second free is harmless
  buildGlyphFont();
  EXPECT_STREQ(glyphFont.glyphRows[44 * 7], ":::::::");
}

TEST_F(FontTest, SetGlyphRowsReplacesAGlyph) {
  setGlyphRows(0, "ooooooo", "o:::::o", "o:::::o", "o:::::o", "o:::::o", "o:::::o", "ooooooo");
  Canvas c = draw("a", 0, 0);
  EXPECT_EQ(c.countNot(kPaper), 24);
  EXPECT_EQ(c.at(1, 1), kPaper);
}

struct ClockCase {
  int seconds;
  const char* text;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.seconds; }
class ClockFormat : public ::testing::TestWithParam<ClockCase> {};
TEST_P(ClockFormat, Text) {
  char out[16];
  std::memset(out, 'z', sizeof out);
  formatClock(GetParam().seconds, out);
  EXPECT_STREQ(out, GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Font, ClockFormat,
                         ::testing::Values(ClockCase{0, "00:00:00"}, ClockCase{59, "00:00:59"},
                                           ClockCase{3661, "01:01:01"},
                                           ClockCase{359999, "99:59:59"},
                                           ClockCase{360000, "88:88:88"},
                                           ClockCase{INT_MAX, "88:88:88"},
                                           ClockCase{-5, "00:00:00"}));

struct IntegerCase {
  int value;
  const char* text;
};
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.value; }
class IntegerFormat : public ::testing::TestWithParam<IntegerCase> {};
TEST_P(IntegerFormat, Text) {
  char out[16];
  std::memset(out, 'z', sizeof out);
  formatInteger(GetParam().value, out);
  EXPECT_STREQ(out, GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Font, IntegerFormat,
    ::testing::Values(IntegerCase{0, "0"}, IntegerCase{7, "7"}, IntegerCase{42, "42"},
                      IntegerCase{-5, "-5"}, IntegerCase{1000, "1000"},
                      IntegerCase{12345678, "12345678"}, IntegerCase{123456789, "23456789"},
                      IntegerCase{-2147483647 - 1, "-47483648"}, IntegerCase{INT_MAX, "47483647"},
                      IntegerCase{100000000, "0"}, IntegerCase{-100000005, "-5"}));

}  // namespace

namespace {
// What a cell shows over any background: the background, and the ink wherever the glyph's row
// string has an "o" in its first seven characters and the pixel lies in the buffer's row and
// rows 0 to 319.
std::vector<Rgb565> cellOver(std::vector<Rgb565> under, int glyph, int x, int y, int pitch) {
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 7; ++j) {
      const char* row = glyphFont.glyphRows[glyph * 7 + k];
      if (row[j] != 'o' || x + j < 0 || x + j >= pitch || y + k < 0 || y + k >= kScreenH) continue;
      under[static_cast<size_t>(y + k) * pitch + x + j] = kInk;
    }
  return under;
}
}  // namespace

// Cells are drawn several pixels at a time where they fit: every glyph, at the edges where that
// stops (the eighth column past the row's end), over a background of all-different pixels that
// must survive around and inside each cell.
TEST_F(FontTest, EveryCellOverAnyBackgroundShowsOnlyItsInk) {
  for (int pitch : {240, 100}) {
    Canvas c(0, pitch, kScreenH);
    for (int i = 0; i < pitch * kScreenH; ++i) c.data()[i] = static_cast<Rgb565>(i * 7 + 1);
    const std::vector<Rgb565> background = c.pixels();
    for (int glyph = 0; glyph < kGlyphCount; ++glyph) {
      int byte = 1;
      while (byte < 256 && (glyphFont.charMap[byte] != glyph || (byte >= 'A' && byte <= 'Z')))
        ++byte;
      if (byte == 256) continue;  // glyph 53: no byte draws it (upper-case letters draw lower)
      const char text[2] = {static_cast<char>(byte), 0};
      for (int x : {-1, 0, 1, 57, pitch - 9, pitch - 8, pitch - 7, pitch - 1})
        for (int y : {-2, 0, 150, 312, 313, 314}) {
          drawTextInto(text, x, y, kInk, c.data(), pitch);
          ASSERT_TRUE(c.pixels() == cellOver(background, glyph, x, y, pitch))
              << "glyph " << glyph << " at " << x << ", " << y << " pitch " << pitch;
          ASSERT_TRUE(c.guardsIntact());
          std::copy(background.begin(), background.end(), c.data());
        }
    }
  }
}
