// Every device file damaged every way, through the menu and a match of each mode of the real
// binary: no run hangs (each is bounded by --frames and a time-out), none crashes, and what the
// game shows is what it shows when that file is missing, except for a picture that still opens as
// a file (empty, cut or random): the loader reads whatever a file that opens holds, at the size
// the game asks for, and shows it (black where the file ends), as the handheld did.
//
// ZYRN_FAULT_BINARY=<sanitizer build>/host/zyrn runs the same table against another binary (for
// instance one built with -DZYRN_SANITIZE=ON); ZYRN_FAULT_FILTER=NAME keeps only the files whose
// name contains NAME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "faults.h"

namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = {"zyrn.tga",      "zyrn2.tga",        "Qel.tga",      "grid.tga",
                              "zyrn1.tga",     "pub.tga",          "kivleft.tga",  "kivright.tga",
                              "aileft.tga",    "airight.tga",      "kivup.tga",    "kivdown.tga",
                              "aiup.tga",      "aidown.tga",       "cycle.wav",    "cycledead.wav",
                              "cycleturn.wav", "quindo-zyrne.s3m", "zyrn-icon.bmp"};

std::vector<char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeBytes(const std::string& path, const char* data, size_t n) {
  std::ofstream(path, std::ios::binary).write(data, static_cast<std::streamsize>(n));
}

// Replaces `path` (a hard link to the generated file: it is unlinked, never written) with damage.
struct Damage {
  const char* name;
  bool opens;  // still a regular file beneath the folder
  std::function<void(const std::string& path, const std::string& outside)> apply;
};

std::vector<Damage> damages() {
  auto cut = [](size_t keep) {
    return [keep](const std::string& p, const std::string&) {
      std::vector<char> b = bytesOf(p);
      fs::remove(p);
      const size_t n = keep == 0 ? b.size() / 2 : std::min(keep, b.size());
      writeBytes(p, b.data(), n);
    };
  };
  std::vector<Damage> d = {
      {"empty", true,
       [](const std::string& p, const std::string&) {
         fs::remove(p);
         writeBytes(p, "", 0);
       }},
      {"cut-1", true, cut(1)},
      {"cut-17", true, cut(17)},  // shorter than a TGA header
      {"cut-44", true, cut(44)},  // a WAV header and no sound; a TGA's first rows
      {"cut-half", true, cut(0)},
      {"random", true,
       [](const std::string& p, const std::string&) {
         const size_t n = bytesOf(p).size();
         fs::remove(p);
         std::mt19937 random(static_cast<unsigned>(n));
         std::vector<char> b(n);
         for (auto& c : b) c = static_cast<char>(random());
         writeBytes(p, b.data(), n);
       }},
      {"directory", false,
       [](const std::string& p, const std::string&) {
         fs::remove(p);
         fs::create_directory(p);
       }},
      {"pipe", false,
       [](const std::string& p, const std::string&) {
         fs::remove(p);
         mkfifo(p.c_str(), 0644);
       }},
      // The whole file, outside the folder, behind a link: followed, it would show as usual.
      {"link-out", false,
       [](const std::string& p, const std::string& outside) {
         const std::string copy = outside + "/" + fs::path(p).filename().string();
         fs::copy_file(p, copy, fs::copy_options::overwrite_existing);
         fs::remove(p);
         fs::create_symlink(copy, p);
       }},
  };
  // Root reads any file whatever its mode: as root, this row's runs drop to an unprivileged
  // user (faults::handOver), for whom the file is unreadable as for any player.
  d.push_back({"unreadable", false, [](const std::string& p, const std::string&) {
                 std::vector<char> b = bytesOf(p);
                 fs::remove(p);
                 writeBytes(p, b.data(), b.size());
                 chmod(p.c_str(), 0);
               }});
  return d;
}

struct Scenario {
  const char* name;
  const char* script;
  int frames;
};

// The title, the slide-in and the menu; then one match of each mode from the menu: the match
// starts 168 frames in (the intro), is steered into a crash, the end screen is tapped away and the
// menu comes back.
const Scenario kScenarios[] = {
    {"menu", "", 140},
    {"training",
     "110 tap 100 50\n170 key down right\n215 key down down\n215 key up right\n285 key down left\n"
     "285 key up down\n315 key down up\n315 key up left\n350 key down right\n350 key up up\n"
     "360 key down down\n360 key up right\n420 tap 120 160\n450 tap 120 160\n",
     470},
    {"versus",
     "110 tap 100 68\n170 key down right\n265 key down down\n265 key up right\n285 key down left\n"
     "285 key up down\n400 tap 120 160\n430 tap 120 160\n",
     450},
    {"twoplayers",
     "110 tap 100 84\n172 key down right\n188 key press button2\n208 key down down\n"
     "208 key up right\n228 key press button4\n248 key down left\n248 key up down\n"
     "330 tap 120 160\n360 tap 120 160\n",
     380},
};

std::string workFolder() {
  // Beside the generated files, so the copies of the storage folder can be hard links.
  const std::string under = fs::path(ZYRN_TEST_DEVICE_ROOT).parent_path().string() + "/reliability";
  fs::create_directories(under);
  std::string pattern = under + "/faults-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

class FaultTable : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultTable, EveryDamagedFileShowsAsMissingWithoutHangOrCrash) {
  const Scenario& s = GetParam();
  const char* filter = std::getenv("ZYRN_FAULT_FILTER");
  const std::string work = workFolder();
  ASSERT_FALSE(work.empty());
  const std::vector<Damage> kinds = damages();

  struct Case {
    std::string file;
    int damage;
    size_t run;
  };  // damage -1: missing
  std::vector<Case> cases;
  std::vector<faults::Run> runs;
  const bool root = geteuid() == 0;
  const std::string unprivileged = root ? faults::unprivilegedFolder() : "";
  ASSERT_TRUE(!root || !unprivileged.empty()) << "no folder for the unprivileged runs";
  for (const char* file : kFiles) {
    if (filter && *filter && std::string(file).find(filter) == std::string::npos) continue;
    for (int k = -1; k < static_cast<int>(kinds.size()); ++k) {
      faults::Run r;
      const bool dropped = root && k >= 0 && std::string(kinds[size_t(k)].name) == "unreadable";
      r.dir = faults::copyOfDeviceRoot(dropped ? unprivileged : work);
      ASSERT_FALSE(r.dir.empty());
      const std::string path = r.dir + "/Program Files/Zyrn/" + file;
      const std::string outside = r.dir + "/outside";
      fs::create_directory(outside);
      if (k < 0)
        fs::remove(path);
      else
        kinds[static_cast<size_t>(k)].apply(path, outside);
      std::ofstream(r.dir + "/script.txt") << s.script;
      r.args = {"--headless",
                "--root",
                r.dir,
                "--script",
                r.dir + "/script.txt",
                "--trace",
                r.dir + "/trace.txt",
                "--frames",
                std::to_string(s.frames)};
      if (dropped) {
        ASSERT_TRUE(faults::handOver(r, unprivileged)) << r.dir;
      }
      cases.push_back({file, k, runs.size()});
      runs.push_back(std::move(r));
    }
  }
  faults::runAll(runs, 60);

  std::map<std::string, const faults::Run*> missing;
  for (const Case& c : cases)
    if (c.damage < 0) missing[c.file] = &runs[c.run];
  int checked = 0;
  for (const Case& c : cases) {
    const faults::Run& r = runs[c.run];
    const std::string what = std::string(s.name) + ", " + c.file + " " +
                             (c.damage < 0 ? "missing" : kinds[static_cast<size_t>(c.damage)].name);
    ASSERT_NE(r.status, -1) << what << ": hangs";
    ASSERT_NE(r.status, 126) << what << ": could not drop to an unprivileged user: " << r.err;
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.crcs.size(), static_cast<size_t>(s.frames)) << what;
    EXPECT_FALSE(r.trace.empty() || r.trace.back() != "exit 0") << what;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << ": " << r.err;
    const bool picture = fs::path(c.file).extension() == ".tga";
    if (c.damage >= 0 && !(picture && kinds[static_cast<size_t>(c.damage)].opens)) {
      EXPECT_TRUE(r.crcs == missing[c.file]->crcs) << what << ": shows otherwise than missing";
    }
    ++checked;
  }
  std::printf("%s: %d runs of %d frames (%d kinds of damage and the missing file; %s)\n", s.name,
              checked, s.frames, static_cast<int>(kinds.size()),
              root ? "the unreadable file's as an unprivileged user" : "all as this user");
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!unprivileged.empty()) fs::remove_all(unprivileged, ec);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultTable, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
