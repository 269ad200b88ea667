// The generated files as other programs see them: every picture through netpbm, the icon through
// ImageMagick, every sample through soxi, the module through openmpt123 and xmp (rendered and
// measured with sox). These tools exit 0 even when they fail to read a file, so the tests read
// what they print. Also: the generator writes the same bytes again.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/device_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kFolder = std::string(ZYRN_TEST_DEVICE_ROOT) + "/Program Files/Zyrn";

std::string q(const std::string& path) { return "'" + path + "'"; }

// The command's standard output and error together.
std::string run(const std::string& command) {
  std::string out;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<unsigned char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The number printed after `label` (past any dots, colons and spaces), for instance the 10 of
// "Channels...: 10"; NaN when the label is missing. "-inf" reads as -infinity.
double numberAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  at += label.size();
  while (at < text.size() && (text[at] == '.' || text[at] == ':' || text[at] == ' ')) ++at;
  return std::strtod(text.c_str() + at, nullptr);
}

struct PictureFile {
  const char* name;
  int w, h;
};
const PictureFile kPictures[] = {
    {"zyrn.tga", 240, 320},  {"zyrn2.tga", 240, 320},  {"Qel.tga", 240, 320},
    {"grid.tga", 240, 320},  {"zyrn1.tga", 228, 74},   {"pub.tga", 77, 102},
    {"kivleft.tga", 32, 20}, {"kivright.tga", 32, 20}, {"aileft.tga", 32, 20},
    {"airight.tga", 32, 20}, {"kivup.tga", 20, 32},    {"kivdown.tga", 20, 32},
    {"aiup.tga", 20, 32},    {"aidown.tga", 20, 32}};

TEST(AssetFilesTest, EveryPictureReadsThroughNetpbmAtItsSize) {
  for (const PictureFile& p : kPictures) {
    std::string out = run("tgatoppm " + q(kFolder + "/" + p.name) + " | pamfile");
    size_t at = out.find("PPM raw, ");
    int w = 0, h = 0;
    ASSERT_NE(at, std::string::npos) << p.name << ": " << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "PPM raw, %d by %d", &w, &h), 2) << out;
    EXPECT_EQ(w, p.w) << p.name;
    EXPECT_EQ(h, p.h) << p.name;
  }
}

// The game reads both forms; the set has each form for a full-screen picture and for a cycle,
// every file without an ID field and with its rows from the bottom.
TEST(AssetFilesTest, BothTgaFormsAppearAndTheHeadersAreAsTheGameReadsThem) {
  std::map<std::string, int> type;
  for (const PictureFile& p : kPictures) {
    std::vector<unsigned char> b = bytesOf(kFolder + "/" + p.name);
    ASSERT_GE(b.size(), 18u) << p.name;
    EXPECT_EQ(b[0], 0) << p.name << ": ID length";
    EXPECT_EQ(b[17] & 0x30, 0) << p.name << ": bottom row first";
    EXPECT_EQ(b[12] | b[13] << 8, p.w) << p.name;
    EXPECT_EQ(b[14] | b[15] << 8, p.h) << p.name;
    type[p.name] = b[2];
    size_t pixels = size_t(p.w) * p.h;
    if (b[2] == 1) {
      EXPECT_EQ(b[1], 1) << p.name;
      EXPECT_EQ(b[5] | b[6] << 8, 256) << p.name;
      EXPECT_EQ(b[7], 24) << p.name;
      EXPECT_EQ(b[16], 8) << p.name;
      EXPECT_EQ(b.size(), 786 + pixels) << p.name;
    } else {
      EXPECT_EQ(b[2], 2) << p.name;
      EXPECT_EQ(b[16], 16) << p.name;
      EXPECT_EQ(b.size(), 18 + 2 * pixels) << p.name;
    }
  }
  int fullIndexed = 0, full16 = 0, cycleIndexed = 0, cycle16 = 0;
  for (auto& [name, t] : type) {
    bool full =
        name == "zyrn.tga" || name == "zyrn2.tga" || name == "Qel.tga" || name == "grid.tga";
    bool cycle = name.rfind("kiv", 0) == 0 || name.rfind("ai", 0) == 0;
    if (full) (t == 1 ? fullIndexed : full16)++;
    if (cycle) (t == 1 ? cycleIndexed : cycle16)++;
  }
  EXPECT_GE(fullIndexed, 1);
  EXPECT_GE(full16, 1);
  EXPECT_GE(cycleIndexed, 1);
  EXPECT_GE(cycle16, 1);
}

TEST(AssetFilesTest, TheIconIs32By32In256Colours) {
  for (const char* name : {"zyrn-icon.bmp", "zyrn-icon.png"}) {
    std::string out = run("identify -format '%w %h %k %r\\n' " + q(kFolder + "/" + name));
    int w = 0, h = 0, colours = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &w, &h, &colours), 3) << name << ": " << out;
    EXPECT_EQ(w, 32) << name;
    EXPECT_EQ(h, 32) << name;
    EXPECT_GT(colours, 16) << name;
    EXPECT_LE(colours, 256) << name;
    EXPECT_NE(out.find("PseudoClass"), std::string::npos) << name << ": a palette picture: " << out;
  }
}

struct SampleFile {
  const char* name;
  double minSeconds, maxSeconds;
};

TEST(AssetFilesTest, EverySampleIsA22050HzMono16BitWavOfItsLength) {
  const SampleFile samples[] = {
      {"cycle.wav", 0.8, 1.3}, {"cycleturn.wav", 0.1, 0.25}, {"cycledead.wav", 0.8, 1.3}};
  for (const SampleFile& s : samples) {
    std::string path = q(kFolder + "/" + s.name);
    EXPECT_EQ(run("soxi -r " + path), "22050\n") << s.name;
    EXPECT_EQ(run("soxi -c " + path), "1\n") << s.name;
    EXPECT_EQ(run("soxi -b " + path), "16\n") << s.name;
    EXPECT_EQ(run("soxi -e " + path), "Signed Integer PCM\n") << s.name;
    double seconds = std::atof(run("soxi -D " + path).c_str());
    EXPECT_GE(seconds, s.minSeconds) << s.name;
    EXPECT_LE(seconds, s.maxSeconds) << s.name;
    std::string stats = run("sox " + path + " -n stats");
    double peak = numberAfter(stats, "Pk lev dB");
    EXPECT_GT(peak, -6.0) << s.name << ": loud enough to be heard at the game's volumes\n" << stats;
    EXPECT_LT(peak, -0.2) << s.name << ": not clipped";
  }
}

TEST(AssetFilesTest, TheModuleIsAScreamTracker3SongOfSeveralChannels) {
  std::string path = q(kFolder + "/quindo-zyrne.s3m");
  std::string info = run("openmpt123 --info " + path);
  EXPECT_NE(info.find("Type.......: s3m"), std::string::npos) << info;
  EXPECT_GE(numberAfter(info, "Channels"), 4) << info;
  EXPECT_GE(numberAfter(info, "Samples"), 4) << info;
  int minutes = 0;
  double seconds = 0;
  size_t at = info.find("Duration...: ");
  ASSERT_NE(at, std::string::npos) << info;
  ASSERT_EQ(std::sscanf(info.c_str() + at, "Duration...: %d:%lf", &minutes, &seconds), 2) << info;
  EXPECT_GE(minutes * 60 + seconds, 30.0);
  std::string xmpInfo = run("xmp --load-only -v " + path);
  EXPECT_NE(xmpInfo.find("Module type  : Scream Tracker 3"), std::string::npos) << xmpInfo;
}

TEST(AssetFilesTest, TheModuleRendersToMoreThanThirtySecondsOfSound) {
  std::string wav = makeTempDir() + "/render.wav";
  // Cheap: 35 seconds, mono, 11025 Hz.
  run("xmp -q -m -f 11025 -t 35 -o " + q(wav) + " " + q(kFolder + "/quindo-zyrne.s3m"));
  double seconds = std::atof(run("soxi -D " + q(wav)).c_str());
  EXPECT_GE(seconds, 30.0);
  std::string stats = run("sox " + q(wav) + " -n stats");
  EXPECT_GT(numberAfter(stats, "RMS lev dB"), -35.0) << stats;
  // Every five seconds of it has sound: no gap in the song.
  for (int at = 0; at + 5 <= 35; at += 5) {
    std::string part = run("sox " + q(wav) + " -n trim " + std::to_string(at) + " 5 stats");
    EXPECT_GT(numberAfter(part, "RMS lev dB"), -45.0) << "from " << at << " s: " << part;
  }
}

// The song loops back to a point at least 30 seconds before its end, so a session hears a long
// cycle, not a short phrase over and over.
TEST(AssetFilesTest, TheModulesLoopLastsAtLeastThirtySeconds) {
  std::vector<unsigned char> module = bytesOf(kFolder + "/quindo-zyrne.s3m");
  xmp_context c = xmp_create_context();
  ASSERT_EQ(xmp_load_module_from_memory(c, module.data(), long(module.size())), 0);
  ASSERT_EQ(xmp_start_player(c, 8000, XMP_FORMAT_MONO), 0);
  std::map<int, int> firstHeard;  // order -> ms
  int lastTime = 0, loopTo = -1;
  for (int frame = 0; frame < 200000; ++frame) {
    if (xmp_play_frame(c) != 0) break;
    xmp_frame_info fi;
    xmp_get_frame_info(c, &fi);
    if (fi.loop_count > 0) {
      loopTo = fi.pos;
      break;
    }
    firstHeard.emplace(fi.pos, fi.time);
    lastTime = fi.time;
  }
  xmp_end_player(c);
  xmp_release_module(c);
  xmp_free_context(c);
  ASSERT_GE(loopTo, 0) << "the song loops";
  ASSERT_TRUE(firstHeard.count(loopTo));
  EXPECT_GE(lastTime - firstHeard[loopTo], 30000);
}

TEST(AssetFilesTest, TheGeneratorWritesTheSameBytesAgain) {
  std::string again = makeTempDir();
  ASSERT_EQ(std::system((q(ZYRN_ASSETGEN) + " " + q(again)).c_str()), 0);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(again)) {
    std::string name = entry.path().filename().string();
    ++files;
    EXPECT_EQ(bytesOf(entry.path().string()), bytesOf(kFolder + "/" + name)) << name;
  }
  EXPECT_EQ(files, std::size(kPictures) + 3 + 1 + 2);  // pictures, samples, module, icons
}

}  // namespace
