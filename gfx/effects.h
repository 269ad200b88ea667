// Effects that draw one step of themselves per update; the particle burst of a crash.
#pragma once
#include <cstdint>

class Effect {
 public:
  virtual ~Effect() = default;
  // Draws one step; false once the effect has ended.
  virtual bool update() = 0;
};

class ParticleBurst : public Effect {
 public:
  ParticleBurst(int x, int y, int n);
  ~ParticleBurst() override;
  ParticleBurst(const ParticleBurst&) = delete;
  ParticleBurst& operator=(const ParticleBurst&) = delete;
  bool update() override;

  uint8_t* alive;
  int count;
  int liveCount;
  int32_t* posX;
  int32_t* posY;
  int32_t* velX;
  int32_t* velY;
  uint8_t* life;
  int32_t colour;
};

constexpr int kBurstTableSize = 200;
extern int32_t burstVelocityX[kBurstTableSize];
extern int32_t burstVelocityY[kBurstTableSize];
extern bool burstTablesMade;

void crashFlash(int x, int y);

// Nothing in the game uses the list: it completes the library.
class EffectList {
 public:
  EffectList();
  ~EffectList();
  EffectList(const EffectList&) = delete;
  EffectList& operator=(const EffectList&) = delete;
  void add(Effect* effect);
  void remove(Effect* effect);
  void updateAll();
  void clear();

  Effect** slots;
  int capacity;
};
