// The program's command line: one table of options, read by the parser and by --help.
#include "host/common/options.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include "host/common/folders.h"
#include "host/common/host_keys.h"
#include "host/common/recording.h"

namespace automation {
namespace {

// A file name as messages show it.
std::string shown(const std::string& path) { return "'" + excerpt(path, 1024) + "'"; }

// One option's value as given, with the forms of its errors.
struct Arg {
  const std::string& name;
  const std::string& value;
  Failure bad(const char* expected) const {
    return usage(name + ": bad value '" + excerpt(value) + "' (" + expected + ")");
  }
  // A file name (to write): not empty. Whether it can be made is checked once all is read.
  Outcome file(std::string* into) const {
    if (value.empty()) return bad("a file name");
    *into = value;
    return {};
  }
  Outcome number(uint64_t min, uint64_t max, const char* expected, uint64_t* n) const {
    if (!parseNumber(value, max, n) || *n < min) return bad(expected);
    return {};
  }
};

// A file to read: it exists, is not a folder and may be read. Checked without opening it: opening
// a named pipe to look would let its writer go on, then see it closed.
Outcome readable(const Arg& a) {
  if (a.value.empty()) return a.bad("a file name");
  if (isDirectory(a.value)) return usage(a.name + ": cannot read " + shown(a.value) + ": it is a folder");
  if (access(a.value.c_str(), R_OK) != 0)
    return usage(a.name + ": cannot read " + shown(a.value) + ": " + std::strerror(errno));
  return {};
}

// A relay's address: ws://HOST[:PORT][/PATH] (port 80; wss: TLS, 443), and for --join and
// --watch a room code as its last part (8 letters and digits; the relay reads look-alikes).
Outcome relayAddress(const Arg& a, Options& o, bool wantCode) {
  const std::string& v = a.value;
  const char* form = wantCode ? "ws://HOST[:PORT]/CODE" : "ws://HOST[:PORT]";
  bool tls = v.rfind("wss://", 0) == 0;
  std::string rest = v.substr(tls ? 6 : 5);
  size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  for (char c : path)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '-' && c != '_' && c != '.')
      return a.bad(form);
  if (wantCode) {
    size_t last = path.rfind('/');
    std::string code = last == std::string::npos ? "" : path.substr(last + 1);
    if (code.size() != 8) return a.bad(wantCode ? "ws://HOST[:PORT]/CODE, CODE the room's 8 letters and digits" : form);
    for (char c : code)
      if (!std::isalnum(static_cast<unsigned char>(c))) return a.bad(form);
    o.net.room = code;
    path = path.substr(0, last);
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  uint64_t port = tls ? 443 : 80;
  size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos) {
    if (!parseNumber(hostPort.substr(colon + 1), 65535, &port) || port == 0)
      return a.bad(wantCode ? "ws://HOST[:PORT]/CODE, PORT 1 to 65535" : "ws://HOST[:PORT], PORT 1 to 65535");
    hostPort = hostPort.substr(0, colon);
  }
  if (hostPort.empty() || hostPort.size() > 253) return a.bad(form);
  for (char c : hostPort)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return a.bad(form);
  o.net.relay = tls ? "wss" : "ws";
  o.net.relayPath = path.empty() ? "/relay" : path;
  o.net.address = hostPort;
  o.net.port = static_cast<uint16_t>(port);
  return {};
}

bool isRelay(const std::string& v) { return v.rfind("ws://", 0) == 0 || v.rfind("wss://", 0) == 0; }

// --join/--watch's HOST[:PORT]: a name or IPv4 address, the port 1 to 65535 (default 7466).
Outcome netAddress(const Arg& a, Options& o) {
  std::string host = a.value;
  uint64_t port = kDefaultNetPort;
  size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    if (!parseNumber(host.substr(colon + 1), 65535, &port) || port == 0)
      return a.bad("HOST[:PORT], PORT 1 to 65535");
    host = host.substr(0, colon);
  }
  if (host.empty() || host.size() > 253) return a.bad("HOST[:PORT]");
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
      return a.bad("HOST[:PORT], HOST a name or IPv4 address");
  o.net.address = host;
  o.net.port = static_cast<uint16_t>(port);
  return {};
}

struct Row {
  const char* name;
  const char* alias;   // another spelling, not shown in the help; nullptr: none
  const char* value;   // the value's name in the help; nullptr: the option takes none
  const char* help;    // its lines in the help, '\n' between them
  Outcome (*apply)(const Arg& a, Options& o);
};

// Every option, in the order of the help. A new option: a row here, its field in Options, its use.
const Row kRows[] = {
    {"--headless", nullptr, nullptr,
     "no window and no sound device, unpaced; the same virtual clock\n"
     "as the desktop (1 ms per read; a frame ends 1000/fps ms after\n"
     "the previous one, or at the counter when reads took it further)",
     [](const Arg&, Options& o) -> Outcome { o.host = Options::HostKind::Headless; return {}; }},
    {"--script", nullptr, "FILE",
     "input events: lines 'FRAME EVENT [ARGS]', posted right after\n"
     "frame FRAME (0: before start); events: key down|up|press NAME,\n"
     "key tap NAME [FRAMES] (down, then up FRAMES frames later, 2 unless\n"
     "given: press is down and up at once, which the game may not see),\n"
     "tap X Y, pen down X Y, pen move X Y, pen up, settingchange, quit;\n"
     "NAME: up down left right button1..button4 or a code (12, 0xC1)",
     [](const Arg& a, Options& o) -> Outcome {
       if (auto f = readable(a)) return f;
       o.scriptPath = a.value;
       return {};
     }},
    {"--record", nullptr, "FILE",
     "write every input event of the session in the script format,\n"
     "after a header line (format, clock rule, fps, device, version)",
     [](const Arg& a, Options& o) { return a.file(&o.recordPath); }},
    {"--replay", nullptr, "FILE",
     "play a recording made with --record: its header sets the fps\n"
     "and the device (a different --fps or --device is refused)",
     [](const Arg& a, Options& o) -> Outcome {
       if (auto f = readable(a)) return f;
       o.replayPath = a.value;
       return {};
     }},
    {"--frames", nullptr, "N", "end with status 0 after N presented frames",
     [](const Arg& a, Options& o) {
       return a.number(1, UINT64_MAX, "a number of frames, 1 or more", &o.frames);
     }},
    {"--dump-frame", nullptr, "N:FILE",
     "write the picture shown after frame N as PNG (repeatable)",
     [](const Arg& a, Options& o) -> Outcome {
       size_t colon = a.value.find(':');
       uint64_t n = 0;
       if (colon == std::string::npos || colon + 1 == a.value.size() ||
           !parseNumber(a.value.substr(0, colon), UINT64_MAX, &n) || n == 0)
         return a.bad("N:FILE, N 1 or more");
       o.dumps.emplace_back(n, a.value.substr(colon + 1));
       return {};
     }},
    {"--trace", nullptr, "FILE",
     "a line per frame 'frame N TICK CRC', the sound calls,\n"
     "'show' requests and 'exit CODE'",
     [](const Arg& a, Options& o) { return a.file(&o.tracePath); }},
    // {profiles}: the names of the device's profile table (platform/device_profiles.cpp).
    {"--device", nullptr, "PROFILE",
     "the display, one of:\n"
     "{profiles}",
     [](const Arg& a, Options& o) -> Outcome {
       if (!device::parseProfile(a.value, &o.profile))
         return a.bad(device::profileList(" or ").c_str());
       o.profileGiven = true;
       return {};
     }},
    {"--root", nullptr, "DIR",
     "the device's storage folder (default: the build's or the\n"
     "installed one)",
     [](const Arg& a, Options& o) -> Outcome {
       if (!isDirectory(a.value)) return usage(a.name + ": no such folder " + shown(a.value));
       o.root = a.value;
       return {};
     }},
    {"--fps", nullptr, "N", "frames per second, 0 to 1000 (default 30; 0: frames take no time)",
     [](const Arg& a, Options& o) -> Outcome {
       uint64_t n = 0;
       if (auto f = a.number(0, 1000, "0 to 1000", &n)) return f;
       o.fps = static_cast<int>(n);
       o.fpsGiven = true;
       return {};
     }},
    {"--scale", nullptr, "N", "desktop: window scale 1 to 16 (default: the largest that fits)",
     [](const Arg& a, Options& o) -> Outcome {
       uint64_t n = 0;
       if (auto f = a.number(1, 16, "1 to 16", &n)) return f;
       o.desktop.scale = static_cast<int>(n);
       return {};
     }},
    {"--fullscreen", nullptr, nullptr, "desktop: start full screen",
     [](const Arg&, Options& o) -> Outcome { o.desktop.fullscreen = true; return {}; }},
    {"--keys", nullptr, "FILE",
     "desktop: key bindings, lines 'KEY = INPUT' (INPUT: up, down,\n"
     "left, right, button1..button4, tap); they replace the defaults\n"
     "of the inputs and keys they name (headless: checked, not used)",
     [](const Arg& a, Options& o) -> Outcome {
       if (auto f = readable(a)) return f;
       o.desktop.keysPath = a.value;
       return {};
     }},
    {"--mute", nullptr, nullptr, "desktop: open no sound device",
     [](const Arg&, Options& o) -> Outcome { o.desktop.mute = true; return {}; }},
    {"--frame-times", nullptr, "FILE",
     "desktop: write each presented frame's real time and each key\n"
     "received to FILE (for measuring)",
     [](const Arg& a, Options& o) { return a.file(&o.desktop.frameTimes); }},
    {"--audio-out", nullptr, "FILE", "headless: write the mix as WAV (22050 Hz, stereo, 16-bit)",
     [](const Arg& a, Options& o) { return a.file(&o.headless.audioOut); }},
    {"--export", nullptr, "FILE",
     "with --replay, headless: write frames --from..--to of the\n"
     "recording as a clip, FILE.mp4 (H.264 and AAC) or FILE.gif;\n"
     "--scale N: each device pixel an NxN block (MP4: even, default 4;\n"
     "GIF: default 2)",
     [](const Arg& a, Options& o) { return a.file(&o.headless.exportPath); }},
    {"--from", nullptr, "FRAME", "--export: the clip's first frame (default 1)",
     [](const Arg& a, Options& o) {
       return a.number(1, UINT64_MAX, "a frame, 1 or more", &o.headless.from);
     }},
    {"--to", nullptr, "FRAME",
     "--export: the clip's last frame (default: the recording's last\n"
     "event)",
     [](const Arg& a, Options& o) {
       return a.number(1, UINT64_MAX, "a frame, 1 or more", &o.headless.to);
     }},
    {"--feed", nullptr, "FRAME",
     "with --replay, headless: write each frame from FRAME on, with\n"
     "its sound, to standard output (what the desktop's replay\n"
     "viewer reads)",
     [](const Arg& a, Options& o) {
       return a.number(1, UINT64_MAX, "a frame, 1 or more", &o.headless.feed);
     }},
    {"--instance-dir", nullptr, "DIR",
     "the private folder where copies find each other (default:\n"
     "a fresh one per headless run; $XDG_RUNTIME_DIR/zyrn or\n"
     "/tmp/zyrn-UID on the desktop)",
     [](const Arg& a, Options& o) -> Outcome {
       if (a.value.empty()) return a.bad("a file name");
       o.instanceDir = a.value;
       return {};
     }},
    {"--host", nullptr, "[PORT]",
     "network: host a two-player session on UDP PORT (default 7466;\n"
     "0: any free port; the port in use is printed) and wait for a player\n"
     "(ws://RELAY[:PORT]: a room on a zyrn-relay; its code and link are printed)",
     [](const Arg& a, Options& o) -> Outcome {
       uint64_t n = kDefaultNetPort;
       if (isRelay(a.value)) {
         if (auto f = relayAddress(a, o, false)) return f;
         n = o.net.port;
       } else if (!a.value.empty())
         if (auto f = a.number(0, 65535, "a port, 0 to 65535", &n)) return f;
       if (o.net.mode != NetOptions::Mode::None && o.net.mode != NetOptions::Mode::Host)
         return usage("--host, --join and --watch exclude each other");
       o.net.mode = NetOptions::Mode::Host;
       o.net.port = static_cast<uint16_t>(n);
       return {};
     }},
    {"--join", nullptr, "HOST[:PORT]",
     "network: play as the second (blue) player in HOST's session\n"
     "(ws://RELAY[:PORT]/CODE: in a room of a zyrn-relay)",
     [](const Arg& a, Options& o) -> Outcome {
       if (auto f = isRelay(a.value) ? relayAddress(a, o, true) : netAddress(a, o)) return f;
       if (o.net.mode != NetOptions::Mode::None && o.net.mode != NetOptions::Mode::Join)
         return usage("--host, --join and --watch exclude each other");
       o.net.mode = NetOptions::Mode::Join;
       return {};
     }},
    {"--watch", nullptr, "HOST[:PORT]",
     "network: watch HOST's session (from its first frame)\n"
     "(ws://RELAY[:PORT]/CODE: in a room of a zyrn-relay)",
     [](const Arg& a, Options& o) -> Outcome {
       if (auto f = isRelay(a.value) ? relayAddress(a, o, true) : netAddress(a, o)) return f;
       if (o.net.mode != NetOptions::Mode::None && o.net.mode != NetOptions::Mode::Watch)
         return usage("--host, --join and --watch exclude each other");
       o.net.mode = NetOptions::Mode::Watch;
       return {};
     }},
    {"--input-delay", nullptr, "N",
     "network, with --host: input delay of N frames, 1 to 8\n"
     "(default: measured from the round trip)",
     [](const Arg& a, Options& o) -> Outcome {
       uint64_t n = 0;
       if (auto f = a.number(1, 8, "1 to 8", &n)) return f;
       o.net.inputDelay = static_cast<int>(n);
       return {};
     }},
    {"--password", nullptr, "TEXT",
     "network: the session's password (the host asks it of every\n"
     "player and watcher; proved by a challenge, never sent)",
     [](const Arg& a, Options& o) -> Outcome {
       if (a.value.empty() || a.value.size() > 200) return a.bad("1 to 200 bytes");
       o.net.password = a.value;
       return {};
     }},
    {"--net-timeout", nullptr, "SECONDS",
     "network: end the session after SECONDS without a packet from\n"
     "the other side, 1 to 600 (default 10)",
     [](const Arg& a, Options& o) -> Outcome {
       uint64_t n = 0;
       if (auto f = a.number(1, 600, "1 to 600", &n)) return f;
       o.net.timeoutMs = static_cast<int>(n) * 1000;
       return {};
     }},
    {"--help", "-h", nullptr, "show this help and exit",
     [](const Arg&, Options& o) -> Outcome { o.help = true; return {}; }},
    {"--version", nullptr, nullptr, "show the version and exit",
     [](const Arg&, Options& o) -> Outcome { o.version = true; return {}; }},
};

const Row* findRow(const std::string& name) {
  for (auto& r : kRows)
    if (name == r.name || (r.alias && name == r.alias)) return &r;
  return nullptr;
}

// --replay: the recording's header gives the fps and the device, and its events become the script.
// Chosen: a --fps or --device that says otherwise is refused rather than overridden, so what runs
// is never other than what either the command line or the recording says; the same value is fine.
Outcome takeRecording(Options& o) {
  if (!o.scriptPath.empty()) return usage("--replay and --script cannot be used together");
  // Chosen: a recording is read twice (its header here, its events by loadScript), so it must be
  // a stored file; a pipe would lose what the first read took, and one with no writer would
  // block this open for ever.
  struct stat st;
  if (stat(o.replayPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return usage("--replay: " + shown(o.replayPath) + ": not a stored file (a pipe or device "
                 "cannot be replayed; save it to a file first)");
  // Mended: the first line was read whole, so a file with no newline was read into memory to its
  // end (8 GB: bad_alloc); it is bound as every line is.
  RecordingHeader h;
  if (auto f = readRecordingHeader(o.replayPath, &h)) return usage("--replay: " + f->message);
  if (o.fpsGiven && o.fps != h.fps)
    return usage("--fps " + std::to_string(o.fps) + " conflicts with the recording's fps=" +
                 std::to_string(h.fps) + " (leave --fps out)");
  if (o.profileGiven && o.profile != h.profile)
    return usage(std::string("--device ") + device::profileName(o.profile) +
                 " conflicts with the recording's device=" + device::profileName(h.profile) +
                 " (leave --device out)");
  o.fps = h.fps;
  o.profile = h.profile;
  o.scriptPath = o.replayPath;
  return {};
}

// The file name's extension, in lower case ("" when none).
std::string extension(const std::string& path) {
  size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// --export: a headless run of the recording to the range's last frame. Chosen: the range ends by
// default at the recording's last event (a recording has no end of its own; a session closed by
// its window or a quit ends there); a later --to is allowed (the game runs on without input, as a
// replay with --frames does) unless the recording ends in a quit before it.
Outcome checkExport(Options& o) {
  HeadlessOptions& h = o.headless;
  if (o.replayPath.empty()) return usage("--export needs --replay FILE (the recording to clip)");
  std::string ext = extension(h.exportPath);
  if (ext != "mp4" && ext != "gif")
    return usage("--export: " + shown(h.exportPath) + ": unknown kind of clip (the name must "
                 "end in .mp4 or .gif)");
  if (!h.audioOut.empty()) return usage("--audio-out cannot be used with --export (an MP4 has the "
                                        "sound; export the WAV in a run of its own)");
  if (o.frames) return usage("--frames cannot be used with --export (--to says where it ends)");
  if (o.desktop.scale && ext == "mp4" && o.desktop.scale % 2)
    return usage("--scale " + std::to_string(o.desktop.scale) + ": an MP4's scale must be even "
                 "(2, 4, ... 16: its colour samples cover 2x2 pixels)");
  if (o.fps == 0) return usage("--export: the recording runs at fps=0: its frames take no time");
  if (ext == "gif" && o.fps > 100)
    return usage("--export: a GIF shows at most 100 frames a second; the recording runs at fps=" +
                 std::to_string(o.fps));
  std::vector<Event> events;
  if (auto f = loadScript(o.replayPath, &events)) return usage("--replay: " + f->message);
  if (!events.empty()) {
    h.lastFrame = events.back().frame;
    h.quitsAt = events.back().kind == Event::Quit;
  }
  if (!h.from) h.from = 1;
  if (!h.to) {
    if (h.lastFrame < h.from)
      return usage("--export: the recording's events end at frame " + std::to_string(h.lastFrame) +
                   ", before --from " + std::to_string(h.from) + " (give --to)");
    h.to = h.lastFrame;
  }
  if (h.to < h.from)
    return usage("--export: --to " + std::to_string(h.to) + " is before --from " +
                 std::to_string(h.from));
  if (h.quitsAt && h.to > h.lastFrame)
    return usage("--export: frame " + std::to_string(h.to) + " is outside the recording (it ends "
                 "at frame " + std::to_string(h.lastFrame) + ")");
  o.host = Options::HostKind::Headless;
  o.frames = h.to;   // the run ends at the clip's last frame
  return {};
}

// What can only be checked once every option is read.
Outcome checkTogether(Options& o) {
  if (o.net.mode != NetOptions::Mode::None && !o.replayPath.empty())
    return usage("--replay cannot be used with --host, --join or --watch");
  if (o.net.mode == NetOptions::Mode::None && (!o.net.password.empty() || o.net.timeoutMs != 10000))
    return usage("--password and --net-timeout work with --host, --join or --watch only");
  if (o.net.inputDelay && o.net.mode != NetOptions::Mode::Host)
    return usage("--input-delay works with --host only (the others take the host's)");
  if (!o.replayPath.empty())
    if (auto f = takeRecording(o)) return f;
  if (o.headless.feed) {
    if (o.replayPath.empty()) return usage("--feed needs --replay FILE");
    if (!o.headless.exportPath.empty() || !o.headless.audioOut.empty())
      return usage("--feed cannot be used with --export or --audio-out (each takes the sound)");
    o.host = Options::HostKind::Headless;
  }
  if (!o.headless.exportPath.empty()) {
    if (auto f = checkExport(o)) return f;
  } else if (o.headless.from || o.headless.to) {
    return usage("--from and --to work with --export only");
  }
  if (!o.headless.audioOut.empty() && !o.isHeadless())
    return usage("--audio-out works with --headless only");
  const std::vector<FileUse> uses = fileUses(o);
  if (auto f = checkOutputsCanBeMade(uses)) return f;
  // Chosen: a picture that could never be written is refused before anything runs rather than
  // left out silently at the end.
  for (auto& d : o.dumps)
    if (o.frames && d.first > o.frames)
      return usage("--dump-frame: frame " + std::to_string(d.first) + " is after --frames " +
                   std::to_string(o.frames) + ": " + shown(d.second) + " would never be written");
  return checkDistinctFiles(uses);
}

}  // namespace

std::string helpText() {
  std::string text =
      "Usage: zyrn [OPTION]...\n"
      "ZYRN, the trail-racing arcade game, on an emulated 240x320 Pocket PC.\n"
      "\n"
      "Desktop keys:\n"
      "  arrow keys         direction pad\n"
      "  W, S, A, D         buttons 1-4 (by position: Z, S, Q, D on AZERTY)\n"
      "  left mouse button  stylus\n";
  // The host's own keys and its default ones, from their one table.
  for (const HostKeyLine& l : hostKeyLines(true)) {
    std::string keys;
    for (const std::string& label : l.labels) keys += (keys.empty() ? "" : ", ") + label;
    keys.resize(std::max<size_t>(keys.size() + 2, 19), ' ');
    text += "  " + keys + l.first->help + "\n";
  }
  text +=
      "  close button       quit (the window's)\n"
      "\n"
      "Options:\n";
  for (auto& r : kRows) {
    std::string usageText = std::string(r.name) + (r.value ? std::string(" ") + r.value : "");
    usageText.resize(std::max<size_t>(usageText.size() + 1, 21), ' ');
    std::string help = r.help;
    size_t names = help.find("{profiles}");
    if (names != std::string::npos) {
      std::string list = device::profileList(", ");
      std::string first = device::profileNames().front();
      help.replace(names, 10, first + " (default)" + list.substr(first.size()));
    }
    std::istringstream lines(help);
    std::string line;
    for (bool first = true; std::getline(lines, line); first = false)
      text += (first ? "  " + usageText : std::string(23, ' ')) + line + "\n";
  }
  text +=
      "\nExit status: 0 when the game ends; 1 when the machine fails the program (no display);\n"
      "2 for a wrong option, value or file (before anything runs: a script, recording\n"
      "or key file unreadable or with a bad line, a recording this build cannot\n"
      "reproduce, a named pipe with no one at its other end within 2 s); 3 when an\n"
      "output (--trace, --record, --audio-out, --dump-frame, --frame-times) could not\n"
      "be written whole;\n"
      "128+N after signal N (130 for SIGINT, 143 for SIGTERM); network sessions: 4 out of\n"
      "sync, 5 the other side lost (--net-timeout), 6 refused or could not connect.\n";
  return text;
}

Outcome parseOptions(const std::vector<std::string>& args, Options* out) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg, value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    const Row* row = findRow(name);
    if (!row) {
      if (!arg.empty() && arg[0] == '-')
        return usage("unknown option '" + excerpt(name) + "' (see --help)");
      return usage("unexpected argument '" + excerpt(arg) + "' (see --help)");
    }
    if (!row->value && inlineValue) return usage("option '" + name + "' takes no value");
    // A value in brackets may be left out: it is taken when the next argument is a number.
    bool optional = row->value && row->value[0] == '[';
    if (optional && !inlineValue &&
        (i + 1 >= args.size() || args[i + 1].empty() ||
         (args[i + 1].find_first_not_of("0123456789") != std::string::npos &&
          !isRelay(args[i + 1])))) {
      // no value: the row's default
    } else if (row->value && !inlineValue) {
      if (i + 1 >= args.size()) return usage("option '" + name + "' needs a value");
      value = args[++i];
    }
    if (auto f = row->apply(Arg{name, value}, o)) return f;
  }
  if (!o.help && !o.version)
    if (auto f = checkTogether(o)) return f;
  *out = std::move(o);
  return {};
}

namespace {

// Reads the whole script through `reader`; each event goes to `keep` when it is given.
Outcome readWhole(ScriptReader& reader, std::vector<Event>* keep) {
  std::vector<Event> events;
  std::string why;
  for (Event e; reader.next(&e, &why);)
    if (keep) events.push_back(e);
  if (!why.empty()) return usage(excerpt(reader.path(), 1024) + ": " + why);
  if (keep) *keep = std::move(events);
  return {};
}

}  // namespace

Outcome loadScript(const std::string& path, std::vector<Event>* out) {
  ScriptReader reader;
  if (auto f = reader.open(path)) return f;
  return readWhole(reader, out);
}

Outcome loadScript(Options* o) {
  auto reader = std::make_shared<ScriptReader>();
  const char* option = o->replayPath.empty() ? "--script" : "--replay";
  if (auto f = reader->open(o->scriptPath))
    return usage(std::string(option) + ": " + f->message);
  if (!reader->regular()) return readWhole(*reader, &o->script);
  if (auto f = readWhole(*reader, nullptr)) return f;
  if (!reader->rewind())
    return usage(std::string(option) + ": cannot read " + shown(o->scriptPath) + ": " +
                 std::strerror(errno));
  o->scriptStream = std::move(reader);
  return {};
}

}  // namespace automation
