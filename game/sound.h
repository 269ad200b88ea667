// The game's sound files and the sample a mode loaded last.
#pragma once
#include "platform/fmod.h"

constexpr const char* kMusicPath = "/Program Files/Zyrn/quindo-zyrne.s3m";
constexpr const char* kCycleSound = "/Program Files/Zyrn/cycle.wav";
constexpr const char* kTurnSound = "/Program Files/Zyrn/cycleturn.wav";
constexpr const char* kDeadSound = "/Program Files/Zyrn/cycledead.wav";

extern FSOUND_SAMPLE* currentSample;

// FSOUND_Sample_Load(-2, path, 41, 0), the form of every load in the game.
FSOUND_SAMPLE* loadSample(const char* path);
// Loads and plays at once on any free channel.
FSOUND_SAMPLE* playSampleFile(const char* path);
