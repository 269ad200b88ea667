// The program's command line: one table of options, read by the parser and by --help.
#include "host/common/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/common/folders.h"
#include "host/common/host_keys.h"
#include "host/common/recording.h"
#include "host/common/sync_check.h"

namespace automation {
namespace {

// A file name as messages show it.
std::string shown(const std::string& path) { return "'" + excerpt(path, 1024) + "'"; }

// One option's value as given, with the forms of its errors.
struct Arg {
  const std::string& name;
  const std::string& value;
  bool given = true;  // false: an optional value left out (the row's default)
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
  if (isDirectory(a.value))
    return usage(a.name + ": cannot read " + shown(a.value) + ": it is a folder");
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
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '-' && c != '_' &&
        c != '.')
      return a.bad(form);
  if (wantCode) {
    size_t last = path.rfind('/');
    std::string code = last == std::string::npos ? "" : path.substr(last + 1);
    if (code.size() != 8)
      return a.bad(wantCode ? "ws://HOST[:PORT]/CODE, CODE the room's 8 letters and digits" : form);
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
      return a.bad(wantCode ? "ws://HOST[:PORT]/CODE, PORT 1 to 65535"
                            : "ws://HOST[:PORT], PORT 1 to 65535");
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
  const char* alias;  // another spelling, not shown in the help; nullptr: none
  const char* value;  // the value's name in the help; nullptr: the option takes none
  const char* help;   // its lines in the help, '\n' between them
  Outcome (*apply)(const Arg& a, Options& o);
};

// Every option, in the order of the help. A new option: a row here, its field in Options, its use.
const Row kRows[] = {
    {"--headless", nullptr, nullptr,
     "no window and no sound device, unpaced; the same virtual clock\n"
     "as the desktop (1 ms per read; a frame ends 1000/fps ms after\n"
     "the previous one, or at the counter when reads took it further)",
     [](const Arg&, Options& o) -> Outcome {
       o.host = Options::HostKind::Headless;
       return {};
     }},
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
     "after a header line (format, clock rule, fps, device, version),\n"
     "then an end line (the run's last frame) when the run ends",
     [](const Arg& a, Options& o) { return a.file(&o.recordPath); }},
    {"--replay", nullptr, "FILE",
     "play a recording made with --record: its header sets the fps\n"
     "and the device (a different --fps or --device is refused); it\n"
     "ends where the recorded run ended (without --frames)",
     [](const Arg& a, Options& o) -> Outcome {
       if (auto f = readable(a)) return f;
       o.replayPath = a.value;
       return {};
     }},
    {"--frames", nullptr, "N", "end with status 0 after N presented frames",
     [](const Arg& a, Options& o) {
       return a.number(1, UINT64_MAX, "a number of frames, 1 or more", &o.frames);
     }},
    {"--dump-frame", nullptr, "N:FILE", "write the picture shown after frame N as PNG (repeatable)",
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
     [](const Arg&, Options& o) -> Outcome {
       o.desktop.fullscreen = true;
       return {};
     }},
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
     [](const Arg&, Options& o) -> Outcome {
       o.desktop.mute = true;
       return {};
     }},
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
     "--export: the clip's last frame (default: where the recorded run\n"
     "ended; without an end line, the recording's last event)",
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
    {"--feed-server", nullptr, nullptr,
     "with --replay, headless: replay the whole recording once, holding\n"
     "checkpoints, then write the frames each seek asks for (standard\n"
     "input: the desktop's replay viewer's unix socket)",
     [](const Arg&, Options& o) -> Outcome {
       o.headless.feedServer = true;
       return {};
     }},
    {"--sync-test", nullptr, "K",
     "headless: at every frame from K on, run the K frames before it\n"
     "again from a checkpoint held K frames earlier and compare each\n"
     "frame's tick, checksum, sound samples and sound calls (K 1 to 64);\n"
     "a difference ends the run: 'out of sync at frame N: ...', status 4",
     [](const Arg& a, Options& o) -> Outcome {
       uint64_t n = 0;
       if (auto f = a.number(1, kMaxSyncTest, "1 to 64", &n)) return f;
       o.headless.syncTest = static_cast<int>(n);
       return {};
     }},
    {"--instance-dir", nullptr, "DIR",
     "the private folder where copies find each other and a network\n"
     "guest keeps its seat (default: a fresh one per headless run;\n"
     "$XDG_RUNTIME_DIR/zyrn or /tmp/zyrn-UID on the desktop)",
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
       // An empty value ("--host=", a shell's empty variable) is refused, not the default.
       if (a.given && a.value.empty()) return a.bad("a port, 0 to 65535, or ws://RELAY[:PORT]");
       if (isRelay(a.value)) {
         if (auto f = relayAddress(a, o, false)) return f;
         n = o.net.port;
       } else if (a.given)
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
     "network: end the session after SECONDS without the other\n"
     "side's input, 1 to 600 (default 10)",
     [](const Arg& a, Options& o) -> Outcome {
       uint64_t n = 0;
       if (auto f = a.number(1, 600, "1 to 600", &n)) return f;
       o.net.timeoutMs = static_cast<int>(n) * 1000;
       return {};
     }},
    {"--help", "-h", nullptr, "show this help and exit",
     [](const Arg&, Options& o) -> Outcome {
       o.help = true;
       return {};
     }},
    {"--version", nullptr, nullptr, "show the version and exit",
     [](const Arg&, Options& o) -> Outcome {
       o.version = true;
       return {};
     }},
};

const Row* findRow(const std::string& name) {
  for (auto& r : kRows)
    if (name == r.name || (r.alias && name == r.alias)) return &r;
  return nullptr;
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
  std::string typed;
  for (const HostKey& k : hostKeys())
    if (k.typed) typed += (typed.empty() ? "" : " ") + std::string(k.key);
  if (!typed.empty())
    text += "  (the replay viewer's " + typed + " are the keys that type them, on any layout)\n";
  text +=
      "  close button       quit (the window's)\n"
      "\n"
      "Options:\n";
  for (auto& r : kRows) {
    std::string usageText = std::string(r.name) + (r.value ? std::string(" ") + r.value : "");
    // A term that leaves less than two spaces before the text column stands alone on its line,
    // its text below: the manual page takes the first double space for the term's end.
    if (usageText.size() > 19) {
      text += "  " + usageText + "\n";
      usageText.clear();
    }
    usageText.resize(21, ' ');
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
      "128+N after signal N (129 for SIGHUP, 130 for SIGINT, 143 for SIGTERM); network\n"
      "sessions: 4 out of sync, 5 the other side lost (--net-timeout), 6 refused or\n"
      "could not connect; --sync-test: 4 when a frame run again from a checkpoint\n"
      "differed.\n";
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
    // (An empty next argument is a value left empty, refused by the row, not one left out.)
    bool optional = row->value && row->value[0] == '[';
    bool given = true;
    if (optional && !inlineValue &&
        (i + 1 >= args.size() ||
         (args[i + 1].find_first_not_of("0123456789") != std::string::npos &&
          !isRelay(args[i + 1]) && !args[i + 1].empty()))) {
      given = false;  // no value: the row's default
    } else if (row->value && !inlineValue) {
      if (i + 1 >= args.size()) return usage("option '" + name + "' needs a value");
      value = args[++i];
    }
    if (auto f = row->apply(Arg{name, value, given}, o)) return f;
  }
  if (!o.help && !o.version)
    if (auto f = checkTogether(o)) return f;
  *out = std::move(o);
  return {};
}

}  // namespace automation
