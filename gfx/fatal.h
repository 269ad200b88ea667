// The fatal-error screens: draw, wait for a fresh tap, shut down. Nothing in the game calls them.
#pragma once

// "tga failed to load:" over the file's name.
[[noreturn]] void tgaFailedScreen(const char* name);
// "fatal error:" over the message.
[[noreturn]] void fatalErrorScreen(const char* message);
