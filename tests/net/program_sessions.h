// What the tests of sessions through the real binary share (the trace lines that mark a match are
// tests/support/matches.h's): --replay of a copy's recording, traces compared line for line, and a
// two-player match's scripts.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/matches.h"
#include "support/peer.h"
#include "support/program.h"

// A recording's last event: its last line that is not a comment (the end line is one).
inline std::string lastEvent(const std::string& path) {
  std::string last;
  for (const std::string& l : readLines(path))
    if (!l.empty() && l[0] != '#') last = l;
  return last;
}

// --replay of the copy's recording up to `frames`.
inline std::vector<std::string> replay(const std::string& dir, const Peer& p, long frames) {
  std::string trace = dir + "/" + p.name + ".replay";
  std::string cmd = std::string(ZYRN_BINARY) + " --headless --replay '" + p.recordPath() +
                    "' --trace '" + trace + "' --frames " + std::to_string(frames) + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return readLines(trace);
}

// The first index where the traces differ (the shorter one's size when one is a prefix).
inline size_t firstDifference(const std::vector<std::string>& a,
                              const std::vector<std::string>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

#define EXPECT_SAME_TRACE(a, b)                                                           \
  do {                                                                                    \
    size_t at_ = firstDifference(a, b);                                                   \
    EXPECT_TRUE(at_ == (a).size() && at_ == (b).size())                                   \
        << "line " << at_ << ": '" << (at_ < (a).size() ? (a)[at_] : "(end)") << "' vs '" \
        << (at_ < (b).size() ? (b)[at_] : "(end)") << "'";                                \
  } while (0)

// A match of the two-player mode as one machine plays it, to learn where it starts and ends: the
// menu's tap at 110, yellow (the host) turns and blue (the guest) turns.
struct Match {
  long start = 0, end = 0;  // the mode's start (its cycle.wav) and its last frame
  std::string host, guest;  // the scripts of each side, the guest's blue keys as its arrows
};

inline Match twoPlayerMatch() {
  Match m;
  ProgramRun first = runHeadless("110 tap 100 84\n", {"--frames", "700"});
  m.start = frameBefore(first.trace, kCycleLoad, 2);
  EXPECT_GT(m.start, 110);
  auto at = [&](long r) { return std::to_string(m.start + r); };
  m.host = "110 tap 100 84\n" + at(4) + " key down right\n" + at(40) + " key down down\n" + at(40) +
           " key up right\n" + at(80) + " key down left\n" + at(80) + " key up down\n";
  // The guest's "down" and "right" are the device's buttons 2 and 4; its tap is not sent.
  m.guest = at(10) + " tap 50 50\n" + at(20) + " key press down\n" + at(60) + " key press right\n";
  // Both sides' keys on one machine: the whole-program tests' two-player match.
  std::string local = "110 tap " + std::string(kTwoPlayersMatch.item) + "\n";
  for (const auto& [r, e] : kTwoPlayersMatch.input) local += at(r) + " " + e + "\n";
  ProgramRun second = runHeadless(local, {"--frames", std::to_string(m.start + 600)});
  m.end = frameBefore(second.trace, kDeadLoad, 1);
  EXPECT_GT(m.end, m.start) << "the match never ended";
  return m;
}
