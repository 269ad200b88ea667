// What the tests of the page's input share: the recording's events without their frames, the
// minimum key hold's rule, the page's query (its recording, 120 frames a second) and the fixture.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/browser.h"

namespace webinput {

// The recording without its frame numbers.
inline std::vector<std::string> events(const std::vector<std::string>& record) {
  std::vector<std::string> out;
  for (const std::string& l : record) out.push_back(l.substr(l.find(' ') + 1));
  return out;
}

inline long frameOf(const std::string& recordLine) { return std::stol(recordLine); }

// Each key went down, then up in a later frame (the minimum key hold): the record holds exactly
// these keys' downs and ups, whatever order the hold gave keys pressed within one frame.
inline void expectEachPressHeldForAFrame(const std::vector<std::string>& record,
                                         const std::vector<std::string>& names) {
  EXPECT_EQ(record.size(), 2 * names.size());
  for (const std::string& name : names) {
    long down = -1, up = -1;
    for (size_t i = 0; i < record.size(); ++i) {
      std::string event = record[i].substr(record[i].find(' ') + 1);
      if (event == "key down " + name) down = static_cast<long>(i);
      if (event == "key up " + name) up = static_cast<long>(i);
    }
    ASSERT_GE(down, 0) << name << " never went down";
    ASSERT_GT(up, down) << name << " never went up";
    EXPECT_GT(frameOf(record[up]), frameOf(record[down]))
        << name << ": up in the frame of its down";
  }
}

// The page runs at 120 frames a second so the frames these tests wait for come soon.
inline const char* const kQuery = "record=1&fps=120";

class InputTest : public browser::BrowserTest {};

}  // namespace webinput
