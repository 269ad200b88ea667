// The particle burst: the shared velocity tables, construction, lifetimes and deaths off each
// edge, drawing; crashFlash with and without a pending tap; the effect list.
#include "gfx/effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "gfx_support.h"
#include "platform/crt.h"
#include "platform/device.h"
#include "shell/input.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

// Makes the tables again from a known seed of the device's generator.
void remakeTables(unsigned seed) {
  burstTablesMade = false;
  ce::srand(seed);
  ParticleBurst b(0, 0, 1);
}

TEST(BurstTables, FilledOnceFromThreeRandomNumbersPerEntry) {
  remakeTables(1234);
  ASSERT_TRUE(burstTablesMade);
  // 600 numbers were taken: the generator is where a fresh one is after 600 calls.
  const int next = ce::rand();
  ce::srand(1234);
  std::vector<int> r;
  for (int i = 0; i < 600; ++i) r.push_back(ce::rand());
  EXPECT_EQ(next, ce::rand());

  // Each entry: direction (x from -0.5, y from -0.6, pushed 0.2 away from 0, normalised) times
  // a speed of 0 to 1, in 1/4096 pixel steps of 22.10 (4 pixels an update at most).
  double sumY = 0;
  for (int i = 0; i < kBurstTableSize; ++i) {
    const double k = 1.0 / 32767;
    const double rx = r[3 * i] * k - 0.5, ry = r[3 * i + 1] * k - 0.6;
    const double ax = rx < 0 ? rx - 0.2 : rx + 0.2, ay = ry < 0 ? ry - 0.2 : ry + 0.2;
    const double len = std::sqrt(ax * ax + ay * ay), m = r[3 * i + 2] * k;
    const double vx = ax / len * m * 4096, vy = ay / len * m * 4096;
    EXPECT_NEAR(burstVelocityX[i], vx, 1.01) << i;
    EXPECT_NEAR(burstVelocityY[i], vy, 1.01) << i;
    EXPECT_LE(std::hypot(burstVelocityX[i], burstVelocityY[i]), 4097.0);
    sumY += burstVelocityY[i];
  }
  EXPECT_LT(sumY, 0) << "the burst leans upwards";

  // Later bursts take no random numbers and share the same velocities.
  const std::vector<int32_t> vx(burstVelocityX, burstVelocityX + kBurstTableSize);
  ce::srand(99);
  ParticleBurst a(10, 20, 170), b(200, 300, 170);
  const int first = ce::rand();
  ce::srand(99);
  EXPECT_EQ(first, ce::rand());
  EXPECT_EQ(std::vector<int32_t>(burstVelocityX, burstVelocityX + kBurstTableSize), vx);
  for (int i = 0; i < 170; ++i) {
    EXPECT_EQ(a.velX[i], burstVelocityX[i]);
    EXPECT_EQ(a.velY[i], burstVelocityY[i]);
    EXPECT_EQ(b.velX[i], a.velX[i]);
    EXPECT_EQ(b.velY[i], a.velY[i]);
  }
}

TEST(ParticleBurst, Construction) {
  ParticleBurst b(100, 150, 170);
  EXPECT_EQ(b.count, 170);
  EXPECT_EQ(b.liveCount, 170);
  EXPECT_EQ(b.colour, 31727);
  for (int i = 0; i < 170; ++i) {
    EXPECT_EQ(b.life[i], (i >> 1) + 20);
    EXPECT_EQ(b.posX[i], 100 * 1024);
    EXPECT_EQ(b.posY[i], 150 * 1024);
    EXPECT_EQ(b.alive[i], 1);
  }
  // More than the tables hold: 200. Fewer than none: none.
  ParticleBurst many(0, 0, 500);
  EXPECT_EQ(many.count, 200);
  EXPECT_EQ(many.liveCount, 200);
  EXPECT_EQ(many.velX[199], burstVelocityX[199]);
  ParticleBurst none(0, 0, -3);
  EXPECT_EQ(none.count, 0);
  EXPECT_FALSE(none.update());
}

// One particle started at (x, y) with a chosen velocity and life: the update on which it
// dies and how many updates drew it.
struct FlightCase {
  const char* name;
  int x, y;
  int32_t vx, vy;
  int life;
  int diesOn;
  int drawnTimes;
};
void PrintTo(const FlightCase& c, std::ostream* os) { *os << c.name; }
class ParticleFlight : public ::testing::TestWithParam<FlightCase> {};

TEST_P(ParticleFlight, DiesAndIsDrawnWhereItShould) {
  const FlightCase f = GetParam();
  Canvas c(0);
  ScopedDrawTarget target(c.data());
  ParticleBurst b(f.x, f.y, 1);
  b.velX[0] = f.vx;
  b.velY[0] = f.vy;
  b.life[0] = static_cast<uint8_t>(f.life);
  b.colour = 0x7BEF;
  int drawn = 0, update = 0;
  bool alive = true;
  while (alive && update < 400) {
    ++update;
    alive = b.update();
    const int changed = c.countNot(0);
    EXPECT_LE(changed, 1);
    drawn += changed;
    for (int i = 0; i < kScreenPixels; ++i) c.data()[i] = 0;
  }
  EXPECT_EQ(update, f.diesOn);
  EXPECT_EQ(drawn, f.drawnTimes);
  EXPECT_EQ(b.alive[0], 0);
  EXPECT_EQ(b.liveCount, 0);
  EXPECT_TRUE(c.guardsIntact());
  EXPECT_FALSE(b.update());  // and stays dead, drawing nothing
  EXPECT_EQ(c.countNot(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Burst, ParticleFlight,
    ::testing::Values(
        // Life 20: drawn 19 times, dies on its 20th update.
        FlightCase{"StillLife20", 100, 100, 0, 0, 20, 20, 19},
        FlightCase{"OffTheLeft", 1, 100, -1024, 0, 200, 2, 0},     // column 0 is not drawn
        FlightCase{"OffTheTop", 100, 1, 0, -1024, 200, 2, 1},      // row 0 is drawn
        FlightCase{"OffTheBottom", 100, 318, 0, 1024, 200, 2, 1},  // row 319 is drawn
        // Off the right: alive but not drawn from column 240 until it passes 511.
        FlightCase{"OffTheRight", 236, 100, 2048, 0, 255, 138, 1},
        FlightCase{"LifeEndsOffTheRight", 236, 100, 2048, 0, 50, 50, 1},
        FlightCase{"SittingOnColumn0", 0, 50, 0, 0, 5, 5, 0},
        // Positions are 22.10 with arithmetic shifts: a hair left of column 0 is column -1.
        FlightCase{"HairLeftOfColumn0", 0, 50, -1, 0, 200, 1, 0},
        FlightCase{"HairAboveRow0", 50, 0, 0, -1, 200, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParticleBurst, BlendsItsColourAdditivelyAndUsesItsLow16Bits) {
  Canvas c(0x0841);
  ScopedDrawTarget target(c.data());
  ParticleBurst b(60, 70, 2);
  for (int i = 0; i < 2; ++i) b.velX[i] = b.velY[i] = 0;
  b.colour = 0x10000 | 0x4208;
  b.update();
  // Both particles sit on one pixel: it is blended twice.
  EXPECT_EQ(c.at(60, 70), blendAdd(blendAdd(0x0841, 0x4208), 0x4208));
  EXPECT_EQ(c.at(60, 70), 0x8450);
  EXPECT_EQ(c.countNot(0x0841), 1);
}

TEST(ParticleBurst, A170BurstEndsAfter104Updates) {
  Canvas c(0);
  ScopedDrawTarget target(c.data());
  ParticleBurst b(120, 160, 170);
  for (int i = 0; i < 170; ++i) b.velX[i] = b.velY[i] = 0;
  for (int u = 1; u <= 103; ++u) {
    ASSERT_TRUE(b.update()) << u;
    // Particle i dies on update (i >> 1) + 20.
    int expectedAlive = 0;
    for (int i = 0; i < 170; ++i) expectedAlive += (i >> 1) + 20 > u;
    ASSERT_EQ(b.liveCount, expectedAlive) << u;
  }
  EXPECT_FALSE(b.update());
  EXPECT_EQ(b.liveCount, 0);
}

TEST(ParticleBurst, ARealBurstStaysInsideTheTarget) {
  for (auto [x, y] : {std::pair{0, 0}, {239, 319}, {120, 160}, {-50, 400}, {5, 315}}) {
    Canvas c(0);
    ScopedDrawTarget target(c.data());
    ParticleBurst b(x, y, 200);
    b.colour = 65000;
    int updates = 0;
    while (b.update()) ++updates;
    EXPECT_LE(updates, 118);  // particle 199 lives 119 updates
    EXPECT_TRUE(c.guardsIntact());
    for (int row = 0; row < kScreenH; ++row) ASSERT_EQ(c.at(0, row), 0) << "column 0";
  }
}

TEST(ParticleBurst, FailedAllocationMakesAnEmptyBurst) {
  for (int succeed = 0; succeed < 6; ++succeed) {
    Canvas c(0);
    ScopedDrawTarget target(c.data());
    ParticleBurst* b;
    {
      FailNothrow fail(succeed);
      b = new ParticleBurst(100, 100, 170);
    }
    EXPECT_EQ(b->count, 0);
    EXPECT_EQ(b->alive, nullptr);
    EXPECT_FALSE(b->update());
    EXPECT_EQ(c.countNot(0), 0);
    delete b;
  }
}

class CrashFlash : public DeviceTest {};

TEST_F(CrashFlash, DrawsTheFirstStepAndShowsItFor150ms) {
  pumpFrame(false);
  takeTap();
  std::vector<Rgb565> before(backBuffer, backBuffer + kScreenPixels);
  const uint64_t framesBefore = frames();
  const uint32_t t0 = host().clock().peek();
  crashFlash(100, 200);
  EXPECT_EQ(frames(), framesBefore + 1);
  EXPECT_GE(host().clock().peek() - t0, 150u);
  // The first step of a 170-particle burst in the trails' yellow at (107, 207).
  std::vector<Rgb565> expected = before;
  {
    ScopedDrawTarget target(expected.data());
    ParticleBurst b(107, 207, 170);
    b.colour = 65000;
    b.update();
  }
  EXPECT_EQ(std::vector<Rgb565>(backBuffer, backBuffer + kScreenPixels), expected);
  int changed = 0;
  for (int i = 0; i < kScreenPixels; ++i) {
    if (backBuffer[i] == before[i]) continue;
    ++changed;
    EXPECT_LE(std::abs(i % 240 - 107), 4);
    EXPECT_LE(std::abs(i / 240 - 207), 4);
  }
  EXPECT_GT(changed, 20);
  EXPECT_EQ(screen(), std::vector<uint16_t>(backBuffer, backBuffer + kScreenPixels));
}

TEST_F(CrashFlash, APendingTapCancelsItAndIsConsumed) {
  device::postPenDown(30, 40);
  device::postPenUp();
  pumpFrame(false);  // the window procedure takes the tap
  std::vector<Rgb565> before(backBuffer, backBuffer + kScreenPixels);
  const uint64_t framesBefore = frames();
  crashFlash(100, 200);
  EXPECT_EQ(frames(), framesBefore);
  EXPECT_EQ(std::vector<Rgb565>(backBuffer, backBuffer + kScreenPixels), before);
  EXPECT_FALSE(takeTap());
}

// An effect that lives for a given number of updates and counts its destruction.
class Countdown : public Effect {
 public:
  Countdown(int updates, int* destroyed) : left_(updates), destroyed_(destroyed) {}
  ~Countdown() override { ++*destroyed_; }
  bool update() override {
    ++calls;
    return --left_ > 0;
  }
  int calls = 0;

 private:
  int left_;
  int* destroyed_;
};

TEST(EffectList, GrowsByTwentyAndFillsTheFirstEmptySlot) {
  int destroyed = 0;
  EffectList list;
  EXPECT_EQ(list.capacity, 50);
  std::vector<Countdown*> effects;
  for (int i = 0; i < 51; ++i) {
    effects.push_back(new Countdown(100, &destroyed));
    list.add(effects.back());
  }
  EXPECT_EQ(list.capacity, 70);
  for (int i = 0; i < 51; ++i) EXPECT_EQ(list.slots[i], effects[i]);
  for (int i = 51; i < 70; ++i) EXPECT_EQ(list.slots[i], nullptr);

  list.remove(effects[7]);  // emptied, not destroyed
  EXPECT_EQ(list.slots[7], nullptr);
  EXPECT_EQ(destroyed, 0);
  Countdown outsider(1, &destroyed);
  list.remove(&outsider);  // not held: nothing happens
  list.add(effects[7]);
  EXPECT_EQ(list.slots[7], effects[7]);

  // Full again and no memory to grow: the effect is not stored and stays its caller's.
  for (int i = 51; i < 70; ++i) list.add(new Countdown(100, &destroyed));
  Countdown* extra = new Countdown(1, &destroyed);
  {
    FailNothrow fail(0);
    list.add(extra);
  }
  EXPECT_EQ(list.capacity, 70);
  for (int i = 0; i < 70; ++i) EXPECT_NE(list.slots[i], extra);
  delete extra;
  EXPECT_EQ(destroyed, 1);
  list.clear();
  EXPECT_EQ(destroyed, 71);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(list.slots[i], nullptr);
}

TEST(EffectList, UpdateAllDestroysTheEffectsThatEnd) {
  int destroyed = 0;
  auto* shortOne = new Countdown(1, &destroyed);
  auto* longOne = new Countdown(3, &destroyed);
  {
    EffectList list;
    list.add(shortOne);
    list.add(longOne);
    list.updateAll();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(list.slots[0], nullptr);
    EXPECT_EQ(list.slots[1], longOne);
    list.updateAll();
    EXPECT_EQ(longOne->calls, 2);
    list.remove(longOne);
  }  // the list's destruction releases its slots, not the effects
  EXPECT_EQ(destroyed, 1);
  delete longOne;

  // A burst in a list is destroyed completely once it ends (its arrays under the leak check).
  Canvas c(0);
  ScopedDrawTarget target(c.data());
  EffectList bursts;
  bursts.add(new ParticleBurst(120, 160, 170));
  for (int u = 0; u < 110; ++u) bursts.updateAll();
  EXPECT_EQ(bursts.slots[0], nullptr);
}

}  // namespace
