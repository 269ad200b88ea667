// Frame checksums kept in tests/references as "FRAME CRC" lines ('#' starts a comment).
#pragma once
#include <map>
#include <string>
#include <vector>

using FrameCrcs = std::map<long long, std::string>;

// How the run that made the checksums is made again, to show a difference as pictures.
struct ReferenceRun {
  std::string script;             // given to runHeadless
  std::vector<std::string> args;  // given to runHeadless
  long long frameOffset = 0;      // the reference kept under key k is frame k + frameOffset
};

// Compares the checksums with the reference file, adding a test failure when they differ. Then the
// run is made again with the first differing frame and the one before it dumped as PNGs into the
// test's output folder ($ZYRN_TEST_OUTPUT, else test-output/ in the working folder, then
// Suite.Test/), beside the run's trace; the failure prints where the checksums part, the trace
// from the frame before to the differing one, and the paths. With ZYRN_REFRESH_REFERENCES=1 it
// rewrites the file instead (refreshed on purpose only), with the header's lines first as comments.
void checkReferences(const std::string& path, const std::string& header, const FrameCrcs& actual,
                     const ReferenceRun& run);
