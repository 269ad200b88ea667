// Effects: the particle burst of a crash, the one-step flash of a downward crash, and a
// growable list of effects. Positions and speeds are 22.10 fixed point.
#include "gfx/effects.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "gfx/backbuffer.h"
#include "platform/crt.h"
#include "shell/input.h"
#include "shell/shell.h"

int32_t burstVelocityX[kBurstTableSize];
int32_t burstVelocityY[kBurstTableSize];
bool burstTablesMade = false;

namespace {

constexpr int kInitialSlots = 50;
constexpr int kSlotGrowth = 20;

// The run's shared velocities, drawn once with the device's rand: three numbers per entry
// (x, y, speed). Each is a unit direction times a speed of 0 to 4 pixels per update; neither
// component of the direction is drawn smaller than 0.2 before it is normalised, and y is drawn
// from -0.6 to 0.4, so the burst leans upwards. Float arithmetic, as the device did it.
void makeBurstTables() {
  const float k = static_cast<float>(1.0 / 32767.0);
  for (int i = 0; i < kBurstTableSize; ++i) {
    const float rx = static_cast<float>(ce::rand()) * k - 0.5f;
    const float ry = static_cast<float>(ce::rand()) * k - 0.6f;
    const float ax = rx < 0 ? rx - 0.2f : rx + 0.2f;
    const float ay = ry < 0 ? ry - 0.2f : ry + 0.2f;
    const float sum = ay * ay + ax * ax;
    const float len = static_cast<float>(std::sqrt(static_cast<double>(sum)));
    const float m = static_cast<float>(ce::rand()) * k;
    const float inv = 1.0f / len;
    burstVelocityX[i] = static_cast<int32_t>(((inv * ax) * m) * 4096.0f);
    burstVelocityY[i] = static_cast<int32_t>(((inv * ay) * m) * 4096.0f);
  }
  burstTablesMade = true;
}

int32_t wrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// Mended: n is kept to 0 .. 200; the shared tables hold velocities for 200 particles, so a burst
// asked for more gets 200 instead of reading past them. When an array cannot be allocated the burst
// has no particles at all: its first update draws nothing and reports the end.
ParticleBurst::ParticleBurst(int x, int y, int n)
    : alive(nullptr),
      count(0),
      liveCount(0),
      posX(nullptr),
      posY(nullptr),
      velX(nullptr),
      velY(nullptr),
      life(nullptr),
      colour(31727) {
  if (!burstTablesMade) makeBurstTables();
  if (n > kBurstTableSize) n = kBurstTableSize;
  if (n < 0) n = 0;
  const size_t size = static_cast<size_t>(n);
  posX = new (std::nothrow) int32_t[size];
  posY = new (std::nothrow) int32_t[size];
  velX = new (std::nothrow) int32_t[size];
  velY = new (std::nothrow) int32_t[size];
  life = new (std::nothrow) uint8_t[size];
  alive = new (std::nothrow) uint8_t[size];
  if (!posX || !posY || !velX || !velY || !life || !alive) {
    delete[] posX;
    delete[] posY;
    delete[] velX;
    delete[] velY;
    delete[] life;
    delete[] alive;
    posX = posY = velX = velY = nullptr;
    life = alive = nullptr;
    return;
  }
  count = liveCount = n;
  const int32_t fx = static_cast<int32_t>(static_cast<int64_t>(x) * 1024);
  const int32_t fy = static_cast<int32_t>(static_cast<int64_t>(y) * 1024);
  for (int i = 0; i < n; ++i) {
    velX[i] = burstVelocityX[i];
    velY[i] = burstVelocityY[i];
    life[i] = static_cast<uint8_t>((i >> 1) + 20);
    posX[i] = fx;
    posY[i] = fy;
    alive[i] = 1;
  }
}

ParticleBurst::~ParticleBurst() {
  delete[] alive;
  delete[] posX;
  delete[] posY;
  delete[] velX;
  delete[] velY;
  delete[] life;
}

// A particle dies when its life runs out or it leaves the area x 0..511, y 0..319. Kept: it stays
// alive off the right edge, and it is drawn only in columns 1 to 239 (column 0 never), blended
// additively into the DrawTarget.
bool ParticleBurst::update() {
  Rgb565* target = drawTarget();
  const Rgb565 c = static_cast<Rgb565>(colour & 0xFFFF);
  for (int i = 0; i < count; ++i) {
    if (!alive[i]) continue;
    posX[i] = wrappingAdd(posX[i], velX[i]);
    posY[i] = wrappingAdd(posY[i], velY[i]);
    const int32_t px = posX[i] >> 10;
    const int32_t py = posY[i] >> 10;
    life[i] -= 1;
    if (life[i] == 0 || px < 0 || py < 0 || px > 511 || py > 319) {
      alive[i] = 0;
      --liveCount;
      continue;
    }
    if (px > 0 && px < kScreenW && target) {
      Rgb565& pixel = target[py * kScreenW + px];
      pixel = blendAdd(pixel, c);
    }
  }
  return liveCount > 0;
}

// The first step of a yellow burst at the crashed cycle, shown for 150 ms; a tap that is
// already pending cancels it before anything is drawn (and is consumed). Kept: the 150 ms are
// spun before the frame is presented, with no message dispatched.
void crashFlash(int x, int y) {
  ParticleBurst* burst = new (std::nothrow) ParticleBurst(x + 7, y + 7, 170);
  if (!burst) return;
  burst->colour = 65000;
  if (takeTap()) {
    delete burst;
    return;
  }
  resetTicker();
  burst->update();
  while (tickerElapsed() < 150) {
  }
  pumpFrame(true);
  delete burst;
}

EffectList::EffectList()
    : slots(new (std::nothrow) Effect*[kInitialSlots]()), capacity(slots ? kInitialSlots : 0) {}

EffectList::~EffectList() { delete[] slots; }

// When the list is full and cannot grow for want of memory, the effect is not stored and
// stays its caller's.
void EffectList::add(Effect* effect) {
  if (!effect) return;
  for (;;) {
    for (int i = 0; i < capacity; ++i) {
      if (!slots[i]) {
        slots[i] = effect;
        return;
      }
    }
    Effect** bigger = new (std::nothrow) Effect*[static_cast<size_t>(capacity + kSlotGrowth)]();
    if (!bigger) return;
    for (int i = 0; i < capacity; ++i) bigger[i] = slots[i];
    delete[] slots;
    slots = bigger;
    capacity += kSlotGrowth;
  }
}

void EffectList::remove(Effect* effect) {
  if (!effect) return;
  for (int i = 0; i < capacity; ++i) {
    if (slots[i] == effect) {
      slots[i] = nullptr;
      return;
    }
  }
}

void EffectList::updateAll() {
  for (int i = 0; i < capacity; ++i) {
    if (slots[i] && !slots[i]->update()) {
      delete slots[i];
      slots[i] = nullptr;
    }
  }
}

void EffectList::clear() {
  for (int i = 0; i < capacity; ++i) {
    delete slots[i];
    slots[i] = nullptr;
  }
}
