// The whole program's sound, heard through the headless host's --audio-out: the music under the
// title and the start sound over it, and the effects volume of the menu as a match starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/device_fixture.h"

namespace {

struct ProgramRun {
  std::vector<std::string> trace;
  std::vector<int16_t> audio;  // stereo, 22050 Hz
};

std::vector<int16_t> readWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  std::vector<int16_t> out;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return out;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
    if (std::memcmp(&b[at], "data", 4) == 0) {
      size_t end = std::min(b.size(), at + 8 + size);
      for (size_t i = at + 8; i + 1 < end; i += 2) out.push_back(int16_t(b[i] | b[i + 1] << 8));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

ProgramRun runZyrn(const std::string& script, int frames) {
  std::string dir = makeTempDir();
  std::ofstream(dir + "/script.txt") << script;
  std::string command = std::string("'") + ZYRN_BINARY + "' --headless --frames " +
                        std::to_string(frames) + " --script '" + dir + "/script.txt' --trace '" +
                        dir + "/trace.txt' --audio-out '" + dir + "/mix.wav' 2>/dev/null";
  int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  ProgramRun r;
  std::ifstream trace(dir + "/trace.txt");
  for (std::string l; std::getline(trace, l);) r.trace.push_back(l);
  r.audio = readWav(dir + "/mix.wav");
  return r;
}

// The milliseconds of the frame presented last before each trace line equal to `line`: the sound
// it starts is heard from there on.
std::vector<long> ticksOf(const ProgramRun& r, const std::string& line) {
  std::vector<long> out;
  long tick = 0;
  for (const std::string& l : r.trace) {
    std::istringstream in(l);
    std::string word;
    long frame = 0, t = 0;
    if (l.rfind("frame ", 0) == 0 && in >> word >> frame >> t) tick = t;
    if (l == line) out.push_back(tick);
  }
  return out;
}

// RMS of the mix from `fromMs` for `ms` milliseconds.
double rmsAt(const ProgramRun& r, long fromMs, long ms) {
  size_t from = size_t(fromMs) * 22050 / 1000 * 2, count = size_t(ms) * 22050 / 1000 * 2;
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < from + count && i < r.audio.size(); ++i, ++n)
    sum += double(r.audio[i]) * r.audio[i];
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

const std::string kStartSound = "sound FSOUND_PlaySound -1 cycle.wav";

TEST(AudioOutTest, TheTitleHasTheMusicAndTheStartSoundOverIt) {
  ProgramRun r = runZyrn("", 300);
  std::vector<long> start = ticksOf(r, kStartSound);
  ASSERT_EQ(start.size(), 1u);
  ASSERT_GT(start[0], 1200) << "the slide-in comes first";
  ASSERT_GT(r.audio.size(), size_t(start[0] + 1500) * 44);
  double music = rmsAt(r, start[0] - 1000, 1000), withStart = rmsAt(r, start[0] + 20, 700);
  EXPECT_GT(music, 150) << "the music is heard under the slide-in";
  EXPECT_GT(withStart, 1.8 * music) << "the start sound is heard over the music";
  EXPECT_EQ(rmsAt(r, 0, 10), 0) << "nothing before the sound library starts";
}

TEST(AudioOutTest, TheMenusEffectsVolumeSetsHowLoudAMatchStarts) {
  // A tap on a slider's low or high end, then "Entrainement": training starts with cycle.wav.
  auto session = [](int sliderX) {
    return runZyrn("150 tap " + std::to_string(sliderX) + " 294\n170 tap 100 50\n", 700);
  };
  ProgramRun low = session(130), high = session(180);
  ASSERT_EQ(ticksOf(low, "sound FSOUND_SetSFXMasterVolume 18").empty(), false);
  ASSERT_EQ(ticksOf(high, "sound FSOUND_SetSFXMasterVolume 128").empty(), false);
  std::vector<long> lowStarts = ticksOf(low, kStartSound), highStarts = ticksOf(high, kStartSound);
  ASSERT_EQ(lowStarts.size(), 2u);
  ASSERT_EQ(highStarts, lowStarts) << "the two runs keep the same time";
  double quiet = rmsAt(low, lowStarts[1] + 20, 700), loud = rmsAt(high, highStarts[1] + 20, 700);
  EXPECT_GT(quiet, 0);
  EXPECT_GT(loud, 2.5 * quiet);
  // The music under it is the same in both.
  EXPECT_DOUBLE_EQ(rmsAt(low, lowStarts[1] - 800, 600), rmsAt(high, highStarts[1] - 800, 600));
}

}  // namespace
