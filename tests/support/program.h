// Whole-program runs: the real binary, headless, with a script and a trace.
#pragma once
#include <map>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;                   // the exit status, -1 when it did not exit normally
  std::vector<std::string> trace;    // the trace's lines
  std::map<long, std::string> crcs;  // frame -> the CRC of its "frame N TICK CRC" line
};

std::vector<std::string> readLines(const std::string& path);
// Runs `zyrn --headless --script S --trace T ARGS...` in a fresh folder and waits for it.
ProgramRun runHeadless(const std::string& script, const std::vector<std::string>& args);
// The frame presented last (its "frame N ..." line) before the nth trace line that starts with
// prefix (1-based), or -1 when there are fewer than n such lines.
long frameBefore(const std::vector<std::string>& trace, const std::string& prefix, int nth);
// Whether a program of that name is on PATH (a test that needs Xvfb, say, is skipped without it).
bool onPath(const char* program);
