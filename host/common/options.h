// The program's command line, and the folders it needs (the device's storage, the single-instance
// folder). Every error is one line naming the option, the value or the file.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "host/common/script.h"
#include "platform/device.h"

namespace automation {

struct ProgramOptions {
  bool headless = false;
  std::string scriptPath;
  std::string recordPath;
  uint64_t frames = 0;                                   // 0: no limit
  std::vector<std::pair<uint64_t, std::string>> dumps;   // --dump-frame N:FILE, in order given
  std::string tracePath;
  device::Profile profile = device::Profile::Portrait16;
  std::string root;                                      // "": the build's or the installed one
  // 30 frames a second: the steering loops are not paced by the game, so a cycle moves 2 pixels a
  // frame; at 30 it crosses the arena in about 4 seconds, which leaves a player time to turn (at
  // 60 it takes 2, faster than the handheld ever drew). 0: unpaced.
  int fps = 30;
  int scale = 0;                                         // 0: the largest that fits (desktop)
  bool fullscreen = false;                               // desktop
  bool mute = false;                                     // desktop
  std::string audioOut;                                  // headless: WAV of the mix
  std::string instanceDir;                               // "": private (headless) or the user's
  bool help = false;
  bool version = false;
};

// Parses argv[1..]. false: *error is the one line to print (without "zyrn: ").
// Checks the values and that the files to read exist; output files are checked by the host.
bool parseOptions(const std::vector<std::string>& args, ProgramOptions* out, std::string* error);
// The --help text.
std::string helpText();

// Reads and parses the script file; the error names the file and the line.
bool loadScript(const std::string& path, std::vector<Event>* out, std::string* error);

// The device's storage folder: --root, else the installed one beside the executable
// (<bin>/../share/zyrn/device), else the build's when the executable lies in the build tree, else
// the configured prefix's. false (with the folder it looked for) when that one is missing.
bool findStorageRoot(const std::string& given, std::string* root, std::string* error);

// Makes sure DIR is a folder only this user can enter, creating it (0700) when missing. false
// with a reason when it is not ours, not a folder, or open to others.
bool preparePrivateFolder(const std::string& dir, std::string* error);
// The desktop's single-instance folder: $XDG_RUNTIME_DIR/zyrn, else /tmp/zyrn-<uid>.
std::string desktopInstanceDir();
// A fresh private temporary folder (mkdtemp, 0700) for one headless run; "" on failure.
std::string makePrivateTempDir();

}  // namespace automation
