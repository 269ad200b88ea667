// The program's command line and the folders it needs.
#include "host/common/options.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef ZYRN_BUILD_DEVICE_ROOT
#define ZYRN_BUILD_DEVICE_ROOT ""
#endif
#ifndef ZYRN_INSTALLED_DEVICE_ROOT
#define ZYRN_INSTALLED_DEVICE_ROOT ""
#endif

namespace automation {
namespace {

bool parseDecimal(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a file would be created in must exist and be writable.
bool canCreate(const std::string& path, std::string* why) {
  std::string dir = ".";
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  if (isDirectory(path)) { *why = "it is a folder"; return false; }
  if (access(dir.c_str(), W_OK) != 0) { *why = std::strerror(errno); return false; }
  return true;
}

enum Id {
  Headless, Script, Record, Frames, DumpFrame, Trace, Device, Root, Fps, Scale, Fullscreen, Mute,
  AudioOut, InstanceDir, Help, Version
};

const struct OptionInfo { const char* name; Id id; bool value; } kOptions[] = {
    {"--headless", Headless, false},   {"--script", Script, true},
    {"--record", Record, true},        {"--frames", Frames, true},
    {"--dump-frame", DumpFrame, true}, {"--trace", Trace, true},
    {"--device", Device, true},        {"--root", Root, true},
    {"--fps", Fps, true},              {"--scale", Scale, true},
    {"--fullscreen", Fullscreen, false}, {"--mute", Mute, false},
    {"--audio-out", AudioOut, true},   {"--instance-dir", InstanceDir, true},
    {"--help", Help, false},           {"-h", Help, false},
    {"--version", Version, false},
};

}  // namespace

std::string helpText() {
  return
      "Usage: zyrn [OPTION]...\n"
      "ZYRN, the trail-racing arcade game, on an emulated 240x320 Pocket PC.\n"
      "\n"
      "Desktop keys: arrows = direction pad; W S A D = buttons 1-4; mouse = stylus;\n"
      "F11 or Alt+Enter = full screen on/off; the window's close button quits.\n"
      "\n"
      "Options:\n"
      "  --headless           no window and no sound device; a virtual clock that starts at 0\n"
      "                       and moves 1 ms per read and 1000/fps ms per frame\n"
      "  --script FILE        input events: lines 'FRAME EVENT [ARGS]', posted right after\n"
      "                       frame FRAME (0: before start); events: key down|up|press NAME,\n"
      "                       tap X Y, pen down X Y, pen move X Y, pen up, settingchange, quit;\n"
      "                       NAME: up down left right button1..button4 or a code (12, 0xC1)\n"
      "  --record FILE        write every input event of the session in the script format\n"
      "  --frames N           end with status 0 after N presented frames\n"
      "  --dump-frame N:FILE  write the picture shown after frame N as PNG (repeatable)\n"
      "  --trace FILE         a line per frame 'frame N TICK CRC', the sound calls,\n"
      "                       'show' requests and 'exit CODE'\n"
      "  --device PROFILE     the display: portrait16 (default), wide16, rotated16, grey4,\n"
      "                       h3800, other8\n"
      "  --root DIR           the device's storage folder (default: the build's or the\n"
      "                       installed one)\n"
      "  --fps N              frames per second, 0 to 1000 (default 30; 0 = unpaced)\n"
      "  --scale N            desktop: window scale 1 to 16 (default: the largest that fits)\n"
      "  --fullscreen         desktop: start full screen\n"
      "  --mute               desktop: open no sound device\n"
      "  --audio-out FILE     headless: write the mix as WAV (22050 Hz, stereo, 16-bit)\n"
      "  --instance-dir DIR   the private folder where copies find each other (default:\n"
      "                       a fresh one per headless run; $XDG_RUNTIME_DIR/zyrn or\n"
      "                       /tmp/zyrn-UID on the desktop)\n"
      "  --help               show this help and exit\n"
      "  --version            show the version and exit\n"
      "\n"
      "Exit status: 0 when the game ends, 2 for a wrong option, value or file.\n";
}

bool parseOptions(const std::vector<std::string>& args, ProgramOptions* out, std::string* error) {
  ProgramOptions o;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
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
    const OptionInfo* info = nullptr;
    for (auto& s : kOptions)
      if (name == s.name) info = &s;
    if (!info) {
      if (!arg.empty() && arg[0] == '-') return fail("unknown option '" + name + "' (see --help)");
      return fail("unexpected argument '" + arg + "' (see --help)");
    }
    if (!info->value && inlineValue) return fail("option '" + name + "' takes no value");
    if (info->value && !inlineValue) {
      if (i + 1 >= args.size()) return fail("option '" + name + "' needs a value");
      value = args[++i];
    }
    auto bad = [&](const char* expected) {
      return fail(name + ": bad value '" + value + "' (" + expected + ")");
    };
    auto notEmpty = [&]() { return !value.empty() || bad("a file name"); };
    uint64_t n = 0;
    switch (info->id) {
      case Headless: o.headless = true; break;
      case Fullscreen: o.fullscreen = true; break;
      case Mute: o.mute = true; break;
      case Help: o.help = true; break;
      case Version: o.version = true; break;
      case Script: {
        if (!notEmpty()) return false;
        std::ifstream probe(value);
        if (isDirectory(value) || !probe) return fail(name + ": cannot read '" + value + "'");
        o.scriptPath = value;
        break;
      }
      case Record: if (!notEmpty()) return false; o.recordPath = value; break;
      case Trace: if (!notEmpty()) return false; o.tracePath = value; break;
      case AudioOut: if (!notEmpty()) return false; o.audioOut = value; break;
      case Frames:
        if (!parseDecimal(value, UINT64_MAX, &n) || n == 0) return bad("a number of frames, 1 or more");
        o.frames = n;
        break;
      case DumpFrame: {
        size_t colon = value.find(':');
        if (colon == std::string::npos || colon + 1 == value.size() ||
            !parseDecimal(value.substr(0, colon), UINT64_MAX, &n) || n == 0)
          return bad("N:FILE, N 1 or more");
        o.dumps.emplace_back(n, value.substr(colon + 1));
        break;
      }
      case Device:
        if (!device::parseProfile(value, &o.profile))
          return bad("portrait16, wide16, rotated16, grey4, h3800 or other8");
        break;
      case Root:
        if (!isDirectory(value)) return fail(name + ": no such folder '" + value + "'");
        o.root = value;
        break;
      case Fps:
        if (!parseDecimal(value, 1000, &n)) return bad("0 to 1000");
        o.fps = static_cast<int>(n);
        break;
      case Scale:
        if (!parseDecimal(value, 16, &n) || n == 0) return bad("1 to 16");
        o.scale = static_cast<int>(n);
        break;
      case InstanceDir: if (!notEmpty()) return false; o.instanceDir = value; break;
    }
  }
  if (o.help || o.version) { *out = o; return true; }
  if (!o.audioOut.empty() && !o.headless) return fail("--audio-out works with --headless only");
  std::string why;
  struct { const char* option; const std::string* path; } outputs[] = {
      {"--trace", &o.tracePath}, {"--record", &o.recordPath}, {"--audio-out", &o.audioOut}};
  for (auto& f : outputs)
    if (!f.path->empty() && !canCreate(*f.path, &why))
      return fail(std::string(f.option) + ": cannot write '" + *f.path + "': " + why);
  for (auto& d : o.dumps)
    if (!canCreate(d.second, &why))
      return fail("--dump-frame: cannot write '" + d.second + "': " + why);
  *out = o;
  return true;
}

bool loadScript(const std::string& path, std::vector<Event>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "--script: cannot read '" + path + "'";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  if (!parseScript(text.str(), out, &why)) {
    if (error) *error = path + ": " + why;
    return false;
  }
  return true;
}

namespace {

// The folder holding PATH ("" for a bare name, "/" for a child of the root).
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True when PATH lies inside the folder TREE (both absolute and free of symbolic links).
bool isInside(const std::string& path, const std::string& tree) {
  return !tree.empty() && tree != "/" && path.size() > tree.size() &&
         path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/';
}

// The build tree, resolved: the build writes its storage folder at the top of its tree
// (<build>/device). "" when this was compiled without one or the tree is gone.
std::string buildTree() {
  std::string tree = parentOf(ZYRN_BUILD_DEVICE_ROOT);
  if (tree.empty()) return "";
  char resolved[PATH_MAX];
  return realpath(tree.c_str(), resolved) ? std::string(resolved) : "";
}

}  // namespace

// The folder is chosen from where the running executable lies, never from what happens to exist
// elsewhere, so an installed copy never reads the build's files while the build is still there:
// - an executable with an installed storage folder beside it (<bin>/../share/zyrn/device) is an
//   installed copy and uses that folder, without looking at the build at all;
// - else an executable inside the build tree is the build's own program and uses the build's
//   folder only (the build's program falling back to an installed copy would hide a build that
//   lost its pictures);
// - else (a copy taken out of the build, or an installed binary moved away from its data) the
//   prefix it was configured to install into.
bool findStorageRoot(const std::string& given, std::string* root, std::string* error) {
  if (!given.empty()) {
    if (isDirectory(given)) { *root = given; return true; }
    if (error) *error = "--root: no such folder '" + given + "'";
    return false;
  }
  auto found = [&](const std::string& dir) {
    *root = dir;
    return true;
  };
  auto missing = [&](const std::string& dir, const char* remedy) {
    if (error)
      *error = "no device storage folder: '" + dir + "' is missing (" + remedy +
               ", or give --root DIR)";
    return false;
  };
  char exe[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);   // resolved by the kernel
  std::string self = len > 0 ? std::string(exe, static_cast<size_t>(len)) : "";
  if (!self.empty() && self[0] == '/') {
    std::string prefix = parentOf(parentOf(self));
    std::string beside = (prefix == "/" ? "" : prefix) + "/share/zyrn/device";
    if (!prefix.empty() && isDirectory(beside)) return found(beside);
    if (isInside(self, buildTree())) {
      if (isDirectory(ZYRN_BUILD_DEVICE_ROOT)) return found(ZYRN_BUILD_DEVICE_ROOT);
      return missing(ZYRN_BUILD_DEVICE_ROOT, "build the assets");
    }
  }
  if (ZYRN_INSTALLED_DEVICE_ROOT[0] && isDirectory(ZYRN_INSTALLED_DEVICE_ROOT))
    return found(ZYRN_INSTALLED_DEVICE_ROOT);
  return missing(ZYRN_INSTALLED_DEVICE_ROOT[0] ? ZYRN_INSTALLED_DEVICE_ROOT : "share/zyrn/device",
                 "install the program again");
}

bool preparePrivateFolder(const std::string& dir, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "instance folder '" + dir + "': " + why;
    return false;
  };
  if (dir.empty()) return fail("empty name");
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a folder");
  if (st.st_uid != getuid()) return fail("not owned by this user");
  if ((st.st_mode & 077) != 0) return fail("open to other users (needs mode 0700)");
  return true;
}

std::string desktopInstanceDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/zyrn";
  return "/tmp/zyrn-" + std::to_string(getuid());
}

std::string makePrivateTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  std::string templ = base + "/zyrn-headless-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

}  // namespace automation
