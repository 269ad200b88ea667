// The three game modes, each a blocking call from a menu frame; each returns when its end
// screen is tapped.
#pragma once

void runTraining();
void runVersusComputer();
void runTwoPlayers();
