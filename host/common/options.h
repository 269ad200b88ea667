// The program's command line: one record both hosts read, parsed from one table of options
// (options.cpp). Adding an option is a row of that table and a field here, then its use.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/common/failure.h"
#include "host/common/recording.h"
#include "host/common/script.h"
#include "platform/device.h"

namespace automation {

// What only the desktop host reads.
struct DesktopOptions {
  int scale = 0;  // 0: the largest integer scale that fits the desktop
  bool fullscreen = false;
  bool mute = false;       // no sound device at all
  std::string frameTimes;  // "": none; else a line per presented frame and per key received
  std::string keysPath;    // --keys: "" for the default keys only
  // Not an option: a private folder for F9's runs (their messages; the session's own recording
  // when there is no --record), "" when none could be made.
  std::string clipScratch;
};

// What only the headless host reads.
struct HeadlessOptions {
  std::string audioOut;  // "": no WAV of the mix
  // --export: a clip of a recording's frames from..to (a video with sound, or a GIF).
  std::string exportPath;     // "": none
  uint64_t from = 0, to = 0;  // 0: not given (the first frame, the recording's last event)
  uint64_t feed = 0;          // --feed: the first frame written to standard output (0: none)
  bool feedServer = false;    // --feed-server: the viewer's seeks served (host/feed/feed.h)
  bool quitsAt = false;       // the recording's last event is a quit: it ends at frame `to` at most
  uint64_t lastFrame = 0;     // that frame
  int syncTest = 0;           // --sync-test K: 0 none; else 1 to kMaxSyncTest (sync_check.h)
};

// The network session (host/net).
struct NetOptions {
  enum class Mode { None, Host, Join, Watch };
  Mode mode = Mode::None;
  uint16_t port = 0;      // --host: the port (0: any free one); --join/--watch: the host's
  std::string address;    // --join/--watch: the host's name or address
  int inputDelay = 0;     // --input-delay: 0 measures it
  std::string password;   // "": anyone who reaches the port may join
  int timeoutMs = 10000;  // --net-timeout: no packet for this long ends the session
  // Through a zyrn-relay room (a ws:// or wss:// address): address and port are the relay's.
  std::string relay;      // "", "ws" or "wss"
  std::string relayPath;  // the WebSocket's path ("/relay" when the address has none)
  std::string room;       // --join/--watch: the room's code
};
// The port --host takes without a value and --join/--watch without ":PORT".
constexpr uint16_t kDefaultNetPort = 7466;

struct Options {
  enum class HostKind { Desktop, Headless };
  HostKind host = HostKind::Desktop;
  std::string scriptPath;
  std::vector<Event> script;  // read from scriptPath by loadScript
  // Or, for a regular file, its events read as the frames come (checked whole by loadScript).
  std::shared_ptr<ScriptReader> scriptStream;
  std::string recordPath;  // "": no recording
  // --replay: a recording whose header set fps and profile; its events are the script (scriptPath).
  std::string replayPath;
  // Where that recording's run ended (its end line); none for a recording without one (made
  // before there were end lines, or by a run killed outright). Without --frames a replay ends
  // there (Session).
  std::optional<RecordingEnd> recordingEnd;
  uint64_t frames = 0;                                  // 0: no limit
  std::vector<std::pair<uint64_t, std::string>> dumps;  // --dump-frame N:FILE, in order given
  std::string tracePath;                                // "": no trace file
  device::Profile profile = device::Profile::Portrait16;
  std::string root;  // "": the build's or the installed one
  // 30 frames a second: the steering loops are not paced by the game, so a cycle moves 2 pixels a
  // frame; at 30 it crosses the arena in about 4 seconds, which leaves a player time to turn (at
  // 60 it takes 2, faster than the handheld ever drew). 0: unpaced. Both hosts read it: the
  // desktop paces to it, the headless clock moves 1000/fps ms a frame.
  int fps = 30;
  bool fpsGiven = false, profileGiven = false;  // --fps, --device on the command line
  std::string instanceDir;                      // "": private (headless) or the user's
  bool help = false;
  bool version = false;
  DesktopOptions desktop;
  HeadlessOptions headless;
  NetOptions net;

  bool isHeadless() const { return host == HostKind::Headless; }
};

// Parses argv[1..] into *out. A failure is a usage error naming the option, the value or the file.
// Checks the values and that the files to read exist and the files to write can be made.
Outcome parseOptions(const std::vector<std::string>& args, Options* out);
// A file an option names, and whether the program writes it (a --dump-frame's frame with it).
struct FileUse {
  std::string option, path;
  bool output = false;
  uint64_t frame = 0;
};
// Every file the options name, inputs first, each once per option naming it ("" left out).
std::vector<FileUse> fileUses(const Options& o);
// Each output of `uses` can be made (its folder exists and may be written; a pipe or device may
// be written itself): else a usage failure "OPTION: cannot write 'PATH': why" (file_uses.cpp).
Outcome checkOutputsCanBeMade(const std::vector<FileUse>& uses);
// No file of `uses` is used twice when one of the uses writes it (file_uses.cpp).
Outcome checkDistinctFiles(const std::vector<FileUse>& uses);
// What can only be checked once every option is read: the recording's header against --fps and
// --device, an export's range, the files together (option_checks.cpp).
Outcome checkTogether(Options& o);
// The --help text, made from the same table.
std::string helpText();

// Reads and parses the script file into *out; the failure names the file and the line.
Outcome loadScript(const std::string& path, std::vector<Event>* out);
// Checks o->scriptPath's whole script; a regular file is then left open in o->scriptStream to be
// read again as the session goes (memory does not grow with its size), anything else (a pipe)
// has its events kept in o->script.
Outcome loadScript(Options* o);

}  // namespace automation
