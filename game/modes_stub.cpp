// Placeholder for the three modes until they land: each returns at once.
#include "game/modes.h"

void runTraining() {}
void runVersusComputer() {}
void runTwoPlayers() {}
