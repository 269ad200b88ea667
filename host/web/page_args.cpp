#include "host/web/page_args.h"

#include <string>

#include "host/common/script.h"

namespace webhost {

automation::Outcome parsePageArgs(const std::vector<std::string>& args, PageRun* out) {
  using automation::usage;
  std::vector<std::string> options;
  bool scripted = false, framesGiven = false, replay = false, scan = false, online = false;
  bool audio = false, fault = false;
  const std::string* dump = nullptr;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (i + 1 >= args.size())
      return usage(automation::excerpt(name) + ": no value (the page's parameters are NAME=VALUE)");
    const std::string& value = args[i + 1];
    auto bad = [&](const char* expected) {
      return usage(name + ": bad value '" + automation::excerpt(value) + "' (" + expected + ")");
    };
    if (name == "--dump") {
      // A frame number only: what follows a ':' would name another file.
      if (value.find(':') != std::string::npos) return bad("a frame number, 1 or more");
      options.insert(options.end(), {"--dump-frame", value + ":" + kDumpFile});
      dump = &value;
      scripted = true;
    } else if (name == "--replay") {
      options.insert(options.end(), {name, value});
      replay = true;
    } else if (name == "--scan") {
      if (value != "0" && value != "1") return bad("1 or 0");
      scan = value == "1";
    } else if (name == "--audio" || name == "--record") {
      if (value != "0" && value != "1") return bad("1 or 0");
      if (name == "--record") {
        out->record = value == "1";
      } else if (value == "1") {
        options.insert(options.end(), {"--audio-out", kMixFile});
        scripted = audio = true;
      }
    } else if (name == "--sync-test") {
      if (!automation::parseNumber(value, kMostSyncFrames, &out->syncTest) || out->syncTest == 0)
        return bad(("a number of frames, 1 to " + std::to_string(kMostSyncFrames)).c_str());
      scripted = true;
    } else if (name == "--sync-fault") {
      if (value != "clock") return bad("clock");
      fault = true;
    } else if (name == "--host" || name == "--join" || name == "--watch") {
      // A session through a zyrn-relay room (web/main.js makes the address from the page's own):
      // a browser speaks no UDP.
      if (value.rfind("ws://", 0) != 0 && value.rfind("wss://", 0) != 0)
        return bad("a zyrn-relay's ws:// or wss:// address");
      options.insert(options.end(), {name, value});
      online = true;
    } else if (name == "--script" || name == "--frames" || name == "--fps" || name == "--device") {
      scripted = scripted || name == "--script" || name == "--frames";
      framesGiven = framesGiven || name == "--frames";
      options.insert(options.end(), {name, value});
    } else {
      return usage("unknown page parameter '" + automation::excerpt(name) + "'");
    }
  }
  if (scan && !replay) return usage("--scan: works with --replay only");
  if (fault && !out->syncTest) return usage("--sync-fault: works with --sync-test only");
  out->syncFault = fault;
  // A sync test runs its frames again from its checkpoints: what it writes is its trace, the
  // trace of an ordinary run. The files of a dump, a mix or a recording are written through the
  // browser's file system, outside the memory a checkpoint restores, and a session's other side
  // is not run again with it.
  if (out->syncTest && (dump || audio || out->record || online))
    return usage("--sync-test: a check of its own (no dump, audio, record or session)");
  if (replay && (scripted || out->record || online))
    return usage(
        "--replay: a recording plays alone (no script, frames, dump, audio, record or session)");
  // A scripted run's recording goes into the page at its end (a session's, for a test to replay).
  if (scripted && out->record) options.insert(options.end(), {"--record", kRecordFile});
  // Either run of a recording is on the headless virtual clock; the viewer paces it itself.
  if (scripted || replay) options.push_back("--headless");
  out->viewer = replay && !scan;
  if (auto f = automation::parseOptions(options, &out->options)) {
    // Told as the page's parameter, not the option it became.
    if (dump && f->message.rfind("--dump-frame: bad value", 0) == 0)
      return usage("--dump: bad value '" + automation::excerpt(*dump) +
                   "' (a frame number, 1 or more)");
    return f;
  }
  if (scripted && !framesGiven)
    return usage("--frames: missing (a scripted run of the page ends after frames=N frames)");
  return {};
}

}  // namespace webhost
