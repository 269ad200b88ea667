// The input state: latched and held key flags, the stylus tap and position.
#include "shell/input.h"

#include "platform/gx.h"

KeyMap keyMap = {0, 0, 0, 0, 0, 0, 0, 0, 0};
InputState inputState = {};

namespace {
InputState& s = inputState;

// Key codes are the low 16 bits of the first parameter, sign-extended.
int32_t keyCode(WPARAM wParam) { return static_cast<int16_t>(wParam & 0xFFFF); }
// Stylus positions: x in the low and y in the high 16 bits, both unsigned.
int32_t lowWord(LPARAM l) { return static_cast<int32_t>(static_cast<uint32_t>(l) & 0xFFFF); }
int32_t highWord(LPARAM l) {
  return static_cast<int32_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF);
}

// The five action keys latch on key-down; the four directions latch and are held until key-up.
// Every slot whose code matches counts, so one key bound to two slots sets both.
struct ActionKey {
  int32_t KeyMap::*code;
  int32_t InputState::*pressed;
};
constexpr ActionKey kActionKeys[5] = {
    {&KeyMap::keyA, &InputState::pressedA},         {&KeyMap::keyB, &InputState::pressedB},
    {&KeyMap::keyC, &InputState::pressedC},         {&KeyMap::keyStart, &InputState::pressedStart},
    {&KeyMap::keyExtra, &InputState::pressedExtra},
};
struct DirectionKey {
  int32_t KeyMap::*code;
  int32_t InputState::*pressed;
  int32_t InputState::*held;
};
constexpr DirectionKey kDirectionKeys[4] = {
    {&KeyMap::keyLeft, &InputState::pressedLeft, &InputState::heldLeft},
    {&KeyMap::keyRight, &InputState::pressedRight, &InputState::heldRight},
    {&KeyMap::keyUp, &InputState::pressedUp, &InputState::heldUp},
    {&KeyMap::keyDown, &InputState::pressedDown, &InputState::heldDown},
};

bool take(int32_t& flag) {
  bool was = flag != 0;
  flag = 0;
  return was;
}
}  // namespace

void initInput() {
  GXKeyList keys = GXGetDefaultKeys(GX_NORMALKEYS);
  keyMap.keyUp = keys.vkUp;
  keyMap.keyDown = keys.vkDown;
  keyMap.keyLeft = keys.vkLeft;
  keyMap.keyRight = keys.vkRight;
  keyMap.keyA = keys.vkA;
  keyMap.keyB = keys.vkB;
  keyMap.keyC = keys.vkC;
  keyMap.keyStart = keys.vkStart;
  keyMap.keyExtra = 0;
  s = InputState{};
  s.tapConsumed = 1;
}

bool handleInputMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN: {
      const int32_t k = keyCode(wParam);
      for (const ActionKey& a : kActionKeys)
        if (k == keyMap.*a.code) s.*a.pressed = 1;
      for (const DirectionKey& d : kDirectionKeys)
        if (k == keyMap.*d.code) s.*d.pressed = s.*d.held = 1;
      s.lastKey = k;
      return true;
    }
    case WM_KEYUP: {
      const int32_t k = keyCode(wParam);
      for (const DirectionKey& d : kDirectionKeys)
        if (k == keyMap.*d.code) s.*d.held = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      s.penX = lowWord(lParam);
      s.penY = highWord(lParam);
      return true;
    case WM_LBUTTONDOWN:
      s.tapX = lowWord(lParam);
      s.tapY = highWord(lParam);
      s.tapConsumed = 0;
      s.penDown = 1;
      return true;
    case WM_LBUTTONUP:
      s.penDown = 0;
      return true;
    default:
      return false;
  }
}

bool takeA() { return take(s.pressedA); }
bool takeB() { return take(s.pressedB); }
bool takeC() { return take(s.pressedC); }
bool takeStart() { return take(s.pressedStart); }
bool takeExtra() { return take(s.pressedExtra); }
bool takeUp() { return take(s.pressedUp); }
bool takeDown() { return take(s.pressedDown); }
bool takeLeft() { return take(s.pressedLeft); }
bool takeRight() { return take(s.pressedRight); }
bool isHeldUp() { return s.heldUp != 0; }
bool isHeldDown() { return s.heldDown != 0; }
bool isHeldLeft() { return s.heldLeft != 0; }
bool isHeldRight() { return s.heldRight != 0; }

bool takeTap() {
  bool pending = s.tapConsumed == 0;
  s.tapConsumed = 1;
  return pending;
}

int32_t tapX() { return s.tapX; }
int32_t tapY() { return s.tapY; }
int32_t penX() { return s.penX; }
int32_t penY() { return s.penY; }
bool isPenDown() { return s.penDown != 0; }
int32_t getLastKey() { return s.lastKey; }
void clearLastKey() { s.lastKey = 0; }

void setKeyUp(int32_t code) { keyMap.keyUp = code; }
void setKeyDown(int32_t code) { keyMap.keyDown = code; }
void setKeyLeft(int32_t code) { keyMap.keyLeft = code; }
void setKeyRight(int32_t code) { keyMap.keyRight = code; }
void setKeyA(int32_t code) { keyMap.keyA = code; }
void setKeyB(int32_t code) { keyMap.keyB = code; }
void setKeyC(int32_t code) { keyMap.keyC = code; }
void setKeyStart(int32_t code) { keyMap.keyStart = code; }
void setKeyExtra(int32_t code) { keyMap.keyExtra = code; }
int32_t getKeyUp() { return keyMap.keyUp; }
int32_t getKeyDown() { return keyMap.keyDown; }
int32_t getKeyLeft() { return keyMap.keyLeft; }
int32_t getKeyRight() { return keyMap.keyRight; }
int32_t getKeyA() { return keyMap.keyA; }
int32_t getKeyB() { return keyMap.keyB; }
int32_t getKeyC() { return keyMap.keyC; }
int32_t getKeyStart() { return keyMap.keyStart; }
int32_t getKeyExtra() { return keyMap.keyExtra; }

void resetInput() {
  for (const ActionKey& a : kActionKeys) s.*a.pressed = 0;
  for (const DirectionKey& d : kDirectionKeys) s.*d.pressed = s.*d.held = 0;
  s.tapConsumed = 1;
}

bool takeAnyKey(bool consumeDirections) {
  bool result = takeA() || takeB() || takeC() || takeStart() || takeExtra();
  if (!consumeDirections) {
    result = result || s.pressedLeft || s.pressedRight || s.pressedUp || s.pressedDown;
  } else {
    // The direction chain is evaluated on its own, whatever the action keys gave: the first
    // latched direction is taken even when an action key was found too.
    bool direction = takeUp() || takeDown() || takeLeft() || takeRight();
    result = result || direction;
  }
  return result;
}
