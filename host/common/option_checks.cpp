// What the options are checked for once every one is read (a recording's header, an export's
// range, the files together), and the script read whole.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "host/common/options.h"
#include "host/common/recording.h"
#include "platform/device.h"

namespace automation {
namespace {

// A file name as messages show it.
std::string shown(const std::string& path) { return "'" + excerpt(path, 1024) + "'"; }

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
    return usage("--replay: " + shown(o.replayPath) +
                 ": not a stored file (a pipe or device "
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
  if (auto f = readRecordingEnd(o.replayPath, &o.recordingEnd))
    return usage("--replay: " + f->message);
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

// --export: a headless run of the recording to the range's last frame. A recording with an end
// line ends there: the range ends there by default, and a range past it is refused before
// anything runs. Chosen, for one without (made before there were end lines, or by a run killed
// outright): the range ends by default at the recording's last event (a session closed by its
// window or a quit ends there); a later --to is allowed (the game runs on without input, as a
// replay with --frames does) unless the recording ends in a quit before it.
Outcome checkExport(Options& o) {
  HeadlessOptions& h = o.headless;
  if (o.replayPath.empty()) return usage("--export needs --replay FILE (the recording to clip)");
  std::string ext = extension(h.exportPath);
  if (ext != "mp4" && ext != "gif")
    return usage("--export: " + shown(h.exportPath) +
                 ": unknown kind of clip (the name must "
                 "end in .mp4 or .gif)");
  if (!h.audioOut.empty())
    return usage(
        "--audio-out cannot be used with --export (an MP4 has the "
        "sound; export the WAV in a run of its own)");
  if (o.frames) return usage("--frames cannot be used with --export (--to says where it ends)");
  if (o.desktop.scale && ext == "mp4" && o.desktop.scale % 2)
    return usage("--scale " + std::to_string(o.desktop.scale) +
                 ": an MP4's scale must be even "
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
  if (const auto& end = o.recordingEnd) {
    for (uint64_t frame : {h.from, h.to})
      if (frame > end->frame)
        return usage("--export: frame " + std::to_string(frame) +
                     " is outside the recording (it "
                     "ends at frame " +
                     std::to_string(end->frame) + ")");
    if (!h.to) h.to = end->frame;
  }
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
    return usage("--export: frame " + std::to_string(h.to) +
                 " is outside the recording (it ends "
                 "at frame " +
                 std::to_string(h.lastFrame) + ")");
  o.host = Options::HostKind::Headless;
  o.frames = h.to;  // the run ends at the clip's last frame
  return {};
}

}  // namespace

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
  if (o.headless.feedServer) {
    if (o.replayPath.empty()) return usage("--feed-server needs --replay FILE");
    if (!o.headless.exportPath.empty() || !o.headless.audioOut.empty() || o.headless.feed)
      return usage("--feed-server cannot be used with --export, --audio-out or --feed");
    o.host = Options::HostKind::Headless;
  }
  if (!o.headless.exportPath.empty()) {
    if (auto f = checkExport(o)) return f;
  } else if (o.headless.from || o.headless.to) {
    return usage("--from and --to work with --export only");
  }
  if (!o.headless.audioOut.empty() && !o.isHeadless())
    return usage("--audio-out works with --headless only");
  // Chosen: --sync-test checks the headless host, whose program has one thread (a checkpoint is a
  // forked copy of it); the clip and the viewer's feed render the sound themselves, and a network
  // session has a thread of its own.
  if (o.headless.syncTest) {
    if (!o.headless.exportPath.empty() || o.headless.feed || o.headless.feedServer)
      return usage("--sync-test cannot be used with --export or --feed");
    if (o.net.mode != NetOptions::Mode::None)
      return usage("--sync-test cannot be used with --host, --join or --watch");
    if (!o.isHeadless()) return usage("--sync-test works with --headless only");
  }
  const std::vector<FileUse> uses = fileUses(o);
  if (auto f = checkOutputsCanBeMade(uses)) return f;
  // Chosen: a picture that could never be written is refused before anything runs rather than
  // left out silently at the end.
  for (auto& d : o.dumps) {
    if (o.frames && d.first > o.frames)
      return usage("--dump-frame: frame " + std::to_string(d.first) + " is after --frames " +
                   std::to_string(o.frames) + ": " + shown(d.second) + " would never be written");
    if (!o.frames && o.recordingEnd && d.first > o.recordingEnd->frame)
      return usage("--dump-frame: frame " + std::to_string(d.first) +
                   " is after the recording's "
                   "end (frame " +
                   std::to_string(o.recordingEnd->frame) + "): " + shown(d.second) +
                   " would never be written");
  }
  return checkDistinctFiles(uses);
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
  if (auto f = reader->open(o->scriptPath)) return usage(std::string(option) + ": " + f->message);
  if (!reader->regular()) return readWhole(*reader, &o->script);
  if (auto f = readWhole(*reader, nullptr)) return f;
  if (!reader->rewind())
    return usage(std::string(option) + ": cannot read " + shown(o->scriptPath) + ": " +
                 std::strerror(errno));
  o->scriptStream = std::move(reader);
  return {};
}

}  // namespace automation
