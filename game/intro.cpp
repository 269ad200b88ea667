// The match intro that opens every match: the splash with the game's name, then the arena's grid
// turning and zooming out in software for 1.9 seconds, then the grid picture at rest.
#include "game/intro.h"

#include <cmath>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include "gfx/font.h"
#include "gfx/tga.h"
#include "shell/input.h"
#include "shell/shell.h"

IntroAnimation introAnimation = kIntroStart;

namespace {
// The texture buffer is kept between matches (static storage, so it is always there); the
// picture is read into it again at every intro all the same.
Rgb565 gridTexture[kGridTexels];

// 3.141592 / 180 rounded to float.
constexpr float kDegreesF = static_cast<float>(3.141592 / 180);
}  // namespace

void advanceIntro(IntroAnimation* a) {
  a->gridAngle += 1.0f;
  if (a->gridAngle == 360.0f) a->gridAngle = 0.0f;
  a->gridZoom = a->zoomStep + a->gridZoom;
  if (a->gridZoom == 10.0f || a->gridZoom == 300.0f) a->zoomStep = -a->zoomStep;
}

IntroMapping introMapping(float gridAngle, float gridZoom) {
  float radiansF = gridAngle * kDegreesF;
  double theta = radiansF;
  float sz = static_cast<float>(std::sin(theta) * static_cast<double>(gridZoom));
  float cz = static_cast<float>(std::cos(theta) * static_cast<double>(gridZoom));
  IntroMapping m;
  m.uTop = static_cast<int32_t>(((128.0f - sz) + cz) * 1024.0f);
  m.vTop = static_cast<int32_t>(((128.0f - cz) - sz) * 1024.0f);
  m.uBottom = static_cast<int32_t>(((cz + sz) + 128.0f) * 1024.0f);
  m.vBottom = static_cast<int32_t>(((cz + 128.0f) - sz) * 1024.0f);
  m.columnStepU = (m.vTop - m.vBottom) / 240;
  m.columnStepV = (m.uBottom - m.uTop) / 240;
  m.rowStepU = (m.uBottom - m.uTop) / 320;
  m.rowStepV = (m.vBottom - m.vTop) / 320;
  return m;
}

void drawIntroFramePlain(const IntroMapping& m, const Rgb565* texture, Rgb565* destination) {
  Rgb565* out = destination;
  int32_t rowU = m.uTop, rowV = m.vTop;
  for (int y = 0; y < kScreenH; ++y) {
    int32_t u = rowU, v = rowV;
    for (int x = 0; x < kScreenW; ++x) {
      // The mask keeps every read inside the texture: rows wrap, and a u outside 0 to 255 runs
      // into the neighbouring row.
      *out++ = texture[(((v >> 10) << 8) + (u >> 10)) & 0xFFFF];
      u += m.columnStepU;
      v += m.columnStepV;
    }
    rowU += m.rowStepU;
    rowV += m.rowStepV;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {
// The same walk eight pixels at a time, in three strips of 80 columns: a strip row's texel
// indices by AVX2 (pixel x of row y at uTop + y * rowStepU + x * columnStepU, exactly what the
// running sums give: no sum comes near overflow, the corners lie within a few thousand texels of
// the texture), then its texels eight to a store, each loaded straight into its lane. The strips
// keep the texture lines one row reads in the first-level cache for the next row even when the walk
// runs down the texture's columns (rows 512 bytes apart share few cache sets). No gather: slower
// than plain loads here. Every index stays masked inside the texture.
constexpr int kStripW = 80;
static_assert(kScreenW % kStripW == 0 && kStripW % 8 == 0);

__attribute__((target("avx2"))) void drawIntroFrameAvx2(const IntroMapping& m,
                                                        const Rgb565* texture, Rgb565* dest) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i firstU = _mm256_mullo_epi32(lane, _mm256_set1_epi32(m.columnStepU));
  const __m256i firstV = _mm256_mullo_epi32(lane, _mm256_set1_epi32(m.columnStepV));
  const __m256i stepU = _mm256_set1_epi32(m.columnStepU * 8);
  const __m256i stepV = _mm256_set1_epi32(m.columnStepV * 8);
  const __m256i mask = _mm256_set1_epi32(0xFFFF);
  alignas(32) uint32_t index[kStripW];
  for (int left = 0; left < kScreenW; left += kStripW) {
    int32_t rowU = m.uTop + left * m.columnStepU, rowV = m.vTop + left * m.columnStepV;
    Rgb565* out = dest + left;
    for (int y = 0; y < kScreenH; ++y) {
      __m256i u = _mm256_add_epi32(_mm256_set1_epi32(rowU), firstU);
      __m256i v = _mm256_add_epi32(_mm256_set1_epi32(rowV), firstV);
      for (int x = 0; x < kStripW; x += 8) {
        const __m256i i =
            _mm256_and_si256(_mm256_add_epi32(_mm256_slli_epi32(_mm256_srai_epi32(v, 10), 8),
                                              _mm256_srai_epi32(u, 10)),
                             mask);
        _mm256_store_si256(reinterpret_cast<__m256i*>(index + x), i);
        u = _mm256_add_epi32(u, stepU);
        v = _mm256_add_epi32(v, stepV);
      }
      for (int x = 0; x < kStripW; x += 8) {
        const uint32_t* at = index + x;
        __m128i eight = _mm_cvtsi32_si128(texture[at[0]]);
        eight = _mm_insert_epi16(eight, texture[at[1]], 1);
        eight = _mm_insert_epi16(eight, texture[at[2]], 2);
        eight = _mm_insert_epi16(eight, texture[at[3]], 3);
        eight = _mm_insert_epi16(eight, texture[at[4]], 4);
        eight = _mm_insert_epi16(eight, texture[at[5]], 5);
        eight = _mm_insert_epi16(eight, texture[at[6]], 6);
        eight = _mm_insert_epi16(eight, texture[at[7]], 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), eight);
      }
      out += kScreenW;
      rowU += m.rowStepU;
      rowV += m.rowStepV;
    }
  }
}
}  // namespace

void drawIntroFrame(const IntroMapping& m, const Rgb565* texture, Rgb565* destination) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2)
    drawIntroFrameAvx2(m, texture, destination);
  else
    drawIntroFramePlain(m, texture, destination);
}
#else
void drawIntroFrame(const IntroMapping& m, const Rgb565* texture, Rgb565* destination) {
  drawIntroFramePlain(m, texture, destination);
}
#endif

void playMatchIntro() {
  loadTga("Qel.tga", kScreenW, kScreenH, backBuffer);
  pumpFrame(true);

  resetTicker();
  while (tickerElapsed() < 500) drawText("ZYRN.", 10, 10, 31);
  pumpFrame(true);
  resetTicker();
  waitTicker(1000);

  loadTga("grid.tga", kGridTextureSide, kGridTextureSide, gridTexture);
  introAnimation = kIntroStart;
  // Kept: the only reset of the ticker for the whole animation, so only a first frame quicker
  // than 30 ms waits, and the animation lasts 1.9 s however many frames that makes.
  resetTicker();
  while (tickerElapsed() < 1900) {
    drawIntroFrame(introMapping(introAnimation.gridAngle, introAnimation.gridZoom), gridTexture,
                   drawTarget());
    pumpFrame(true);
    waitTicker(30);
    advanceIntro(&introAnimation);
  }

  loadTga("grid.tga", kScreenW, kScreenH, backBuffer);
  // Kept: a tap made during the intro (the one that chose the mode included) is taken here and
  // holds the grid picture one second longer; it never ends the match.
  if (takeTap()) {
    pumpFrame(true);
    resetTicker();
    waitTicker(1000);
  }
  pumpFrame(true);
  resetTicker();
}
