#include "support/references.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

void checkReferences(const std::string& path, const std::string& header, const FrameCrcs& actual) {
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
  EXPECT_EQ(actual, expected) << "frame checksums differ from " << path;
}
