// The input state fed by the window procedure and polled by the game.
#pragma once
#include <cstdint>

#include "platform/win.h"

// Nine key codes, 16-bit codes sign-extended.
struct KeyMap {
  int32_t keyUp, keyDown, keyLeft, keyRight;
  int32_t keyA, keyB, keyC, keyStart, keyExtra;
};

struct InputState {
  int32_t pressedA, pressedB, pressedC, pressedStart, pressedExtra;
  int32_t pressedUp, pressedDown, pressedLeft, pressedRight;
  int32_t heldUp, heldDown, heldLeft, heldRight;
  int32_t lastKey;
  uint8_t tapConsumed;
  int32_t tapX, tapY;
  int32_t penX, penY;
  uint8_t penDown;
};

extern KeyMap keyMap;
extern InputState inputState;

// Start-up: fill the key map from the library's default keys (keyExtra = 0) and set the
// initial input state (tapConsumed 1, everything else 0).
void initInput();
// The window procedure's share: key and stylus messages; returns true when it handled one.
bool handleInputMessage(UINT message, WPARAM wParam, LPARAM lParam);

// Polls: take... reads and clears a latched flag, is... only reads.
bool takeA();
bool takeB();
bool takeC();
bool takeStart();
bool isHeldUp();
bool isHeldDown();
bool isHeldLeft();
bool isHeldRight();
bool takeTap();
// The last stylus-down's position; reading does not take the tap.
int32_t tapX();
int32_t tapY();
int32_t getLastKey();
void clearLastKey();
void setKeyA(int32_t code);
void setKeyB(int32_t code);
void setKeyC(int32_t code);
void setKeyStart(int32_t code);
void setKeyExtra(int32_t code);

// Nothing in the game calls the rest: they complete the library.
bool takeExtra();
bool takeUp();
bool takeDown();
bool takeLeft();
bool takeRight();
int32_t penX();
int32_t penY();
bool isPenDown();
void setKeyUp(int32_t code);
void setKeyDown(int32_t code);
void setKeyLeft(int32_t code);
void setKeyRight(int32_t code);
int32_t getKeyUp();
int32_t getKeyDown();
int32_t getKeyLeft();
int32_t getKeyRight();
int32_t getKeyA();
int32_t getKeyB();
int32_t getKeyC();
int32_t getKeyStart();
int32_t getKeyExtra();

// Clears the held and latched flags and makes the tap consumed; keeps lastKey, pen and map.
void resetInput();
// The first latched action key (taken), else any latched direction (taken only when asked).
bool takeAnyKey(bool consumeDirections);
