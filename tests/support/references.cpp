#include "support/references.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/program.h"

namespace {

std::filesystem::path outputFolder() {
  const char* given = std::getenv("ZYRN_TEST_OUTPUT");
  std::filesystem::path base = given && *given ? std::filesystem::path(given)
                                               : std::filesystem::current_path() / "test-output";
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "unknown";
  for (char& c : name)
    if (c == '/') c = '_';  // parameterised names
  return base / name;
}

// The first key whose checksum differs (or that only one side has), -1 when none.
long long firstDifference(const FrameCrcs& expected, const FrameCrcs& actual) {
  auto e = expected.begin();
  auto a = actual.begin();
  while (e != expected.end() || a != actual.end()) {
    if (e == expected.end()) return a->first;
    if (a == actual.end()) return e->first;
    if (e->first != a->first) return std::min(e->first, a->first);
    if (e->second != a->second) return e->first;
    ++e;
    ++a;
  }
  return -1;
}

std::string side(const FrameCrcs& crcs, long long key) {
  auto it = crcs.find(key);
  return it == crcs.end() ? "(none)" : it->second;
}

// Runs again with the differing frame and the one before dumped; what to print.
std::string showDifference(const FrameCrcs& expected, const FrameCrcs& actual, long long key,
                           const ReferenceRun& run) {
  std::ostringstream out;
  out << "the checksums part at reference " << key << " (frame " << key + run.frameOffset
      << " of the run):\n"
      << "  reference: " << key << " " << side(expected, key) << "\n"
      << "  this run:  " << key << " " << side(actual, key) << "\n";
  long long frame = key + run.frameOffset;
  std::filesystem::path dir = outputFolder();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::vector<std::string> args = run.args;
  std::vector<std::string> pngs;
  for (long long f : {frame - 1, frame}) {
    if (f < 1) continue;
    pngs.push_back((dir / ("frame-" + std::to_string(f) + ".png")).string());
    args.push_back("--dump-frame");
    args.push_back(std::to_string(f) + ":" + pngs.back());
  }
  ProgramRun again = runHeadless(run.script, args);
  std::string tracePath = (dir / "trace.txt").string();
  std::ofstream traceFile(tracePath);
  for (auto& l : again.trace) traceFile << l << "\n";
  // The trace from the frame before the differing one up to it (the sound calls between).
  out << "this run's trace from frame " << frame - 1 << " on:\n";
  bool inside = frame - 1 < 1;
  int shown = 0;
  for (auto& l : again.trace) {
    if (l.rfind("frame " + std::to_string(frame - 1) + " ", 0) == 0) inside = true;
    if (!inside) continue;
    out << "  " << l << "\n";
    if (++shown == 20 || l.rfind("frame " + std::to_string(frame) + " ", 0) == 0) break;
  }
  out << "pictures (the frame before, then the differing one):\n";
  for (auto& p : pngs)
    out << "  " << p << (std::filesystem::exists(p) ? "" : " (not written)") << "\n";
  out << "the whole trace: " << tracePath << "\n";
  return out.str();
}

}  // namespace

void checkReferences(const std::string& path, const std::string& header, const FrameCrcs& actual,
                     const ReferenceRun& run) {
  if (const char* refresh = std::getenv("ZYRN_REFRESH_REFERENCES"); refresh && *refresh == '1') {
    std::ofstream out(path);
    std::istringstream lines(header);
    for (std::string l; std::getline(lines, l);) out << "# " << l << "\n";
    out << "# Refresh on purpose only: ZYRN_REFRESH_REFERENCES=1 test_e2e\n";
    for (auto& [frame, crc] : actual) out << frame << " " << crc << "\n";
    ASSERT_TRUE(out.good()) << path;
    std::printf("rewrote %s\n", path.c_str());
    return;
  }
  FrameCrcs expected;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    std::istringstream fields(l);
    long long frame = 0;
    std::string crc;
    if (fields >> frame >> crc) expected[frame] = crc;
  }
  ASSERT_FALSE(expected.empty()) << "no references in " << path
                                 << "; make them with ZYRN_REFRESH_REFERENCES=1";
  long long key = firstDifference(expected, actual);
  if (key < 0) return;
  ADD_FAILURE() << "frame checksums differ from " << path << "\n"
                << showDifference(expected, actual, key, run);
}
