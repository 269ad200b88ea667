// libFuzzer target of the page's parameters as the browser build reads them (parsePageArgs,
// host/web/page_args.h): the input is what web/main.js passes, "--NAME VALUE" words separated by
// NUL bytes. A refusal is one short printable line; an acceptance is either the interactive page
// or a scripted run on the headless host that ends (a frame limit), whose outputs are only the
// page's own dump, mix and recording files (in a session through a relay room or not), or a
// recording's replay (its scan or the viewer's run), which takes no other word; a sync test is a
// scripted run with no output but its trace.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/web/page_args.h"
#include "tests/fuzz/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  std::vector<std::string> args = fuzzargs::split(bytes, n);
  webhost::PageRun run;
  if (auto failure = webhost::parsePageArgs(args, &run)) {
    if (!fuzzargs::refusalLine(failure->message) || failure->status() != 2) std::abort();
    return 0;
  }
  const automation::Options& o = run.options;
  if (o.fps < 0 || o.fps > 1000) std::abort();
  // Nothing but the page's words: no trace, recording, keys or other file of the command line.
  if (!o.tracePath.empty() ||
      (!o.recordPath.empty() && (o.recordPath != webhost::kRecordFile || !o.isHeadless())) ||
      !o.desktop.keysPath.empty() || !o.desktop.frameTimes.empty() ||
      (!o.headless.audioOut.empty() && o.headless.audioOut != webhost::kMixFile))
    std::abort();
  for (const auto& d : o.dumps)
    if (d.first == 0 || d.second != webhost::kDumpFile) std::abort();
  // A recording plays alone, on the headless clock; web_main sets where its scan ends.
  if (!o.replayPath.empty() &&
      (!o.isHeadless() || o.frames != 0 || !o.dumps.empty() || !o.headless.audioOut.empty() ||
       run.record || (!o.scriptPath.empty() && o.scriptPath != o.replayPath)))
    std::abort();
  if (run.viewer && o.replayPath.empty()) std::abort();
  // A session is only ever through a relay room (a browser speaks no UDP), and never a replay's.
  if (o.net.mode != automation::NetOptions::Mode::None &&
      (o.net.relay.empty() || !o.replayPath.empty()))
    std::abort();
  // A sync test goes back 1 to kMostSyncFrames frames, in a scripted run that writes only its
  // trace; its planted fault comes with it only.
  if (run.syncTest > webhost::kMostSyncFrames || (run.syncFault && !run.syncTest) ||
      (run.syncTest && (!o.isHeadless() || o.frames == 0 || !o.dumps.empty() ||
                        !o.headless.audioOut.empty() || run.record || !o.recordPath.empty() ||
                        !o.replayPath.empty() || o.net.mode != automation::NetOptions::Mode::None)))
    std::abort();
  // A scripted run always ends.
  if (o.isHeadless() && o.frames == 0 && o.replayPath.empty()) std::abort();
  if (!o.isHeadless() && (!o.dumps.empty() || !o.headless.audioOut.empty() || o.frames != 0))
    std::abort();
  return 0;
}
