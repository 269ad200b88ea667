// The page's parameters (web/main.js passes them as "--NAME VALUE" pairs, NAME one of the
// address's words) turned into the binary's options and parsed by the binary's own parser. Kept
// apart from the browser host so the option fuzz target can run it natively.
#pragma once
#include <string>
#include <vector>

#include "host/common/failure.h"
#include "host/common/options.h"

namespace webhost {

// Where a scripted run's dumped frame and mix go in the page's file system.
constexpr const char* kDumpFile = "/dump.png";
constexpr const char* kMixFile = "/mix.wav";
constexpr const char* kRecordFile = "/record.txt";

struct PageRun {
  automation::Options options;
  bool record = false;  // ?record=1: the device's input goes into the page's <pre id="record">
  // ?replay=FILE: the viewer's run, which shows the frames the page asks for (ViewerHost: both
  // the viewer's scan and its playing run); with --scan 1 the recording as a scripted run instead,
  // unpaced and traced, that tells the page its length and its matches at its end.
  bool viewer = false;
  // ?sync-test=K: a scripted run that, at every frame n > K, restores the checkpoint of frame n-K
  // and runs those K frames again, comparing each with the first time (web/synctest.js); 0: none.
  uint64_t syncTest = 0;
  // ?sync-fault=clock (the page's tests only): every restore leaves the device's clock out, a
  // planted fault the sync test must catch.
  bool syncFault = false;
};

// The most frames a sync test goes back: it keeps that many checkpoints and one more, each a copy
// of the device's whole memory (16 MiB at least).
constexpr uint64_t kMostSyncFrames = 16;

// Parses the page's words:
//   --script FILE --frames N --fps N --device PROFILE   as the binary's options
//   --dump N        the picture of frame N for the page's <img id="dump"> (--dump-frame
//   N:/dump.png)
//   --audio 0|1     1: a scripted run that also renders its mix (--audio-out /mix.wav)
//   --record 0|1    1: the interactive run's input, shown by the page; a scripted run's
//                   recording (--record /record.txt), given to the page at the end
//   --host|--join|--watch ws://…   a session through a zyrn-relay room (only ws:// or wss://)
//   --replay FILE   a recording (as the binary's --replay: its header sets fps and device)
//   --scan 0|1      1: the recording as a scripted, traced run, else the viewer's run
//   --sync-test K   a scripted run checked against its own checkpoints, K from 1 to
//                   kMostSyncFrames; it writes its trace only (no dump, audio, record or session)
//   --sync-fault clock   with --sync-test: the planted fault of the page's tests
// A recording runs on the headless virtual clock either way, the clock a plain --replay's frames
// are told by; without --frames it ends where its end line says, or, for a recording without
// one, 5 s of device time after its last event (webhost's replayEnd), as the desktop viewer's does.
// Any of --script, --frames, --dump, --audio 1 or --sync-test makes a scripted run (the headless
// host), and a scripted run must say where it ends (--frames): the page keeps its trace, dump and
// mix in memory, so a run without an end would only grow until the tab dies. A failure is the
// binary's usage line (status 2). The script itself is not read here (loadScript does that).
automation::Outcome parsePageArgs(const std::vector<std::string>& args, PageRun* out);

}  // namespace webhost
