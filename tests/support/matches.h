// The matches the whole-program tests play from the menu (tests/e2e/modes_test.cpp, whose
// references they make; the page's tests play the same): the menu item to tap, then the match's
// input by frame counted from the mode's start, its load of cycle.wav after the intro; and the
// trace lines that mark where a match starts and ends.
#pragma once
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct MenuMatch {
  const char* name;                                // "training", "versus", "twoplayers"
  const char* item;                                // the menu tap, "X Y"
  std::vector<std::pair<int, std::string>> input;  // frame from the mode's start, event
};

inline void PrintTo(const MenuMatch& m, std::ostream* os) { *os << m.name; }

// Right, down, left, up, right, down: the last run crashes downwards into the left run's trail.
inline const MenuMatch kTrainingMatch = {"training",
                                         "100 50",
                                         {{2, "key down right"},
                                          {47, "key down down"},
                                          {47, "key up right"},
                                          {117, "key down left"},
                                          {117, "key up down"},
                                          {147, "key down up"},
                                          {147, "key up left"},
                                          {182, "key down right"},
                                          {182, "key up up"},
                                          {192, "key down down"},
                                          {192, "key up right"}}};
// Right, down, left: the computer leaves the arena at the bottom right, "GAGNER!".
inline const MenuMatch kVersusMatch = {"versus",
                                       "100 68",
                                       {{2, "key down right"},
                                        {97, "key down down"},
                                        {97, "key up right"},
                                        {117, "key down left"},
                                        {117, "key up down"}}};
// Both players turn: yellow right, blue down, yellow down, blue right, yellow left, until one of
// them crashes.
inline const MenuMatch kTwoPlayersMatch = {"twoplayers",
                                           "100 84",
                                           {{4, "key down right"},
                                            {20, "key press button2"},
                                            {40, "key down down"},
                                            {40, "key up right"},
                                            {60, "key press button4"},
                                            {80, "key down left"},
                                            {80, "key up down"}}};

// A mode's start (its second load of cycle.wav: the first is the title's) and a match's end (the
// crash's sample).
inline const std::string kCycleLoad =
    "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0";
inline const std::string kDeadLoad =
    "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0";
