// The fatal-error screens: a black box with a white border, a heading and a detail line, both
// centred, held until a fresh tap; then the game shuts down.
#include "gfx/fatal.h"

#include "gfx/backbuffer.h"
#include "gfx/font.h"
#include "shell/input.h"
#include "shell/shell.h"

namespace {

void drawFatalScreen(const char* heading, const char* detail) {
  fillRect(5, 100, 235, 150, 0);
  rectOutline(5, 100, 235, 150, 0xFFFF);
  drawTextCentred(heading, 110, 0xFFFF);
  drawTextCentred(detail ? detail : "", 130, 0xFFFF);
}

// A tap that was already pending when the screen came up does not count: the screen stays
// until a new one, presenting a frame at every pass, and the game then shuts down.
[[noreturn]] void waitForTapAndShutDown() {
  takeTap();
  do {
    pumpFrame(true);
  } while (!takeTap());
  shutdownAndExit();
}

}  // namespace

void tgaFailedScreen(const char* name) {
  drawFatalScreen("tga failed to load:", name);
  waitForTapAndShutDown();
}

void fatalErrorScreen(const char* message) {
  drawFatalScreen("fatal error:", message);
  waitForTapAndShutDown();
}
