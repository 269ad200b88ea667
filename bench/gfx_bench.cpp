// Timings of the graphics library, each beside the floor of a frame: a block copy of one
// 240 x 320 buffer (153,600 bytes) measured in the same run. Every benchmark reports
// x_memcpy, its time divided by that copy's, which survives a noisy or slower machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "gfx/backbuffer.h"
#include "gfx/effects.h"
#include "gfx/font.h"
#include "gfx/sprite.h"
#include "gfx/tga.h"
#include "platform/device.h"

namespace {

using bench::Clock;
using bench::LoopTimer;
using bench::reportRatio;

// A device whose storage holds a 240 x 320 picture in each TGA form.
// Booted again when another benchmark booted a device of its own since.
void bootDeviceWithPictures() {
  static std::string root;
  if (!root.empty()) {
    if (device::config().storageRoot == root) return;
    device::Config config;
    config.storageRoot = root;
    config.instanceDir = root + "/instance";
    device::boot(config);
    return;
  }
  root = (std::filesystem::temp_directory_path() / "zyrn-bench-XXXXXX").string();
  if (!mkdtemp(root.data())) return;
  const std::string folder = root + "/Program Files/Zyrn";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(root + "/instance");

  auto header = [](int type, int depth) {
    std::vector<unsigned char> h(18, 0);
    h[2] = static_cast<unsigned char>(type);
    if (type == 1) {
      h[1] = 1;
      h[6] = 1;  // 256 entries
      h[7] = 24;
    }
    h[12] = 240 & 0xFF;
    h[13] = 0;
    h[14] = 320 & 0xFF;
    h[15] = 320 >> 8;
    h[16] = static_cast<unsigned char>(depth);
    return h;
  };
  std::vector<unsigned char> indexed = header(1, 8);
  for (int i = 0; i < 256; ++i) {
    indexed.push_back(static_cast<unsigned char>(i));
    indexed.push_back(static_cast<unsigned char>(255 - i));
    indexed.push_back(static_cast<unsigned char>(i * 7));
  }
  std::vector<unsigned char> rgb16 = header(2, 16);
  for (int i = 0; i < kScreenPixels; ++i) {
    indexed.push_back(static_cast<unsigned char>((i * 13) ^ (i >> 8)));
    const uint16_t v = static_cast<uint16_t>(i * 37);
    rgb16.push_back(static_cast<unsigned char>(v & 0xFF));
    rgb16.push_back(static_cast<unsigned char>(v >> 8));
  }
  std::ofstream(folder + "/bench8.tga", std::ios::binary)
      .write(reinterpret_cast<const char*>(indexed.data()),
             static_cast<std::streamsize>(indexed.size()));
  std::ofstream(folder + "/bench16.tga", std::ios::binary)
      .write(reinterpret_cast<const char*>(rgb16.data()),
             static_cast<std::streamsize>(rgb16.size()));

  device::Config config;
  config.storageRoot = root;
  config.instanceDir = root + "/instance";
  device::boot(config);
}

void BM_Memcpy153600(benchmark::State& state) {
  std::vector<uint8_t> from(kScreenBytes, 0x5A), to(kScreenBytes);
  LoopTimer timer;
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kScreenBytes);
    benchmark::ClobberMemory();
  }
  const double elapsed = timer.seconds();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kScreenBytes);
  reportRatio(state, elapsed);
}
BENCHMARK(BM_Memcpy153600);

void BM_DrawText30(benchmark::State& state) {
  buildGlyphFont();
  std::vector<Rgb565> screen(kScreenPixels, 0);
  setDrawTarget(screen.data());
  const char* line = "Score : 00042 ZYRN entrainemen";  // 30 characters
  LoopTimer timer;
  for (auto _ : state) {
    drawText(line, 2, 100, 0xFDE8);
    benchmark::ClobberMemory();
  }
  const double elapsed = timer.seconds();
  setDrawTarget(nullptr);
  freeGlyphFont();
  reportRatio(state, elapsed);
}
BENCHMARK(BM_DrawText30);

void loadBench(benchmark::State& state, const char* name) {
  bootDeviceWithPictures();
  std::vector<Rgb565> picture(kScreenPixels);
  if (!loadTga(name, 240, 320, picture.data())) {
    state.SkipWithError("the picture did not load");
    return;
  }
  LoopTimer timer;
  for (auto _ : state) {
    loadTga(name, 240, 320, picture.data());
    benchmark::ClobberMemory();
  }
  const double elapsed = timer.seconds();
  reportRatio(state, elapsed);
}
void BM_LoadTgaIndexed240x320(benchmark::State& state) { loadBench(state, "bench8.tga"); }
void BM_LoadTga16Bit240x320(benchmark::State& state) { loadBench(state, "bench16.tga"); }
BENCHMARK(BM_LoadTgaIndexed240x320);
BENCHMARK(BM_LoadTga16Bit240x320);

void BM_DrawSprite32x20(benchmark::State& state) {
  // A cycle seen from the side: a transparent margin around an opaque body.
  std::vector<Rgb565> image(32 * 20, 0);
  for (int r = 3; r < 17; ++r)
    for (int c = 2 + r % 3; c < 30; ++c) image[r * 32 + c] = static_cast<Rgb565>(0x001F + r * 64);
  std::vector<Rgb565> screen(kScreenPixels, 0);
  SpriteDest = screen.data();
  Sprite s;
  makeSprite(&s, 32, 20, 32, image.data());
  s.x = 104;
  s.y = 150;
  LoopTimer timer;
  for (auto _ : state) {
    drawSprite(&s);
    benchmark::ClobberMemory();
  }
  const double elapsed = timer.seconds();
  releaseSprite(&s);
  SpriteDest = nullptr;
  reportRatio(state, elapsed);
}
BENCHMARK(BM_DrawSprite32x20);

// The first update of a 170-particle burst (all alive, at a crash point mid-screen): 16 bursts
// are put back to their constructed state untimed, then their updates are timed.
void BM_BurstUpdate170(benchmark::State& state) {
  std::vector<Rgb565> screen(kScreenPixels, 0);
  setDrawTarget(screen.data());
  constexpr int kBursts = 16;
  std::vector<ParticleBurst*> bursts;
  for (int b = 0; b < kBursts; ++b) {
    bursts.push_back(new ParticleBurst(107, 167, 170));
    bursts.back()->colour = 65000;
  }
  double timed = 0;
  for (auto _ : state) {
    for (ParticleBurst* p : bursts) {
      for (int i = 0; i < p->count; ++i) {
        p->posX[i] = 107 * 1024;
        p->posY[i] = 167 * 1024;
        p->life[i] = static_cast<uint8_t>((i >> 1) + 20);
        p->alive[i] = 1;
      }
      p->liveCount = p->count;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (ParticleBurst* p : bursts) benchmark::DoNotOptimize(p->update());
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(d.count() / kBursts);
    timed += d.count() / kBursts;
  }
  const double elapsed = timed;
  for (ParticleBurst* p : bursts) delete p;
  setDrawTarget(nullptr);
  reportRatio(state, elapsed);
}
BENCHMARK(BM_BurstUpdate170)->UseManualTime();

void BM_BlendAddFullScreen(benchmark::State& state) {
  std::vector<Rgb565> a(kScreenPixels), b(kScreenPixels), out(kScreenPixels);
  for (int i = 0; i < kScreenPixels; ++i) {
    a[i] = static_cast<Rgb565>(i * 31);
    b[i] = static_cast<Rgb565>(i * 97 + 5);
  }
  LoopTimer timer;
  for (auto _ : state) {
    for (int i = 0; i < kScreenPixels; ++i) out[i] = blendAdd(a[i], b[i]);
    benchmark::ClobberMemory();
  }
  const double elapsed = timer.seconds();
  reportRatio(state, elapsed);
}
BENCHMARK(BM_BlendAddFullScreen);

}  // namespace
