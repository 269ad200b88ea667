// The title sequence and the main menu: the game's main loop.
#pragma once

extern int effectsVolume;   // 40 at start; 18 or 128 from the menu
extern int musicVolume;

// Never returns: EXIT closes the sound library and shuts down.
[[noreturn]] void runMainMenu();
