// The browser host. The page's side lives in web/ (Module.zyrnPage: web/device.js and
// web/main.js); the calls across are the EM_JS functions below and the exported
// zyrn_render_audio.
//
// Choices made here:
// - Input is taken from the page's queue at each presented frame and, during the game's waits on
//   the counter, every 10 ms of real time (as the desktop pumps its events), never from inside a
//   browser event handler. As on the desktop it reaches the device right after the next presented
//   frame, stamped with it, and a key is released only once a frame has shown it down
//   (automation::HeldInput, host/common/keys.h); the counter is the desktop's too
//   (automation::PacedClock, host/common/paced_clock.h).
// - Paused (P, the page's pause button, the page hidden), the host holds the game where it stands
//   (at a frame or inside a read of the counter): no frame, no clock advance; the page silences the
//   mix without pulling it, so the music and effects resume where they stopped.
#include "host/web/web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/common/checksum.h"
#include "host/common/keys.h"
#include "host/common/paced_clock.h"
#include "host/common/picture.h"
#include "host/common/script.h"
#include "host/web/web_session.h"
#include "platform/crt.h"

// JavaScript inside: left as written (the formatter would break its arrows).
// clang-format off
// The page's side. Events: [kind, a, b] with the kinds of kInput* below.
EM_JS(void, zyrn_page_draw, (const unsigned char* rgba, int bytes),
      { Module.zyrnPage.draw(HEAPU8.subarray(rgba, rgba + bytes)); });
EM_JS(int, zyrn_page_next_input, (int* out), {
  var e = Module.zyrnPage.nextInput();
  if (!e) return 0;
  HEAP32[(out >> 2) + 0] = e[0];
  HEAP32[(out >> 2) + 1] = e[1] | 0;
  HEAP32[(out >> 2) + 2] = e[2] | 0;
  return 1;
});
EM_JS(int, zyrn_page_paused, (), { return Module.zyrnPage.paused() ? 1 : 0; });
EM_JS(void, zyrn_page_frame, (double n), { Module.zyrnPage.frame(n); });
EM_JS(void, zyrn_page_exit, (int code), { Module.zyrnPage.exited(code); });
EM_JS(void, zyrn_page_record, (const char* line), { Module.zyrnPage.record(UTF8ToString(line)); });
EM_JS(void, zyrn_page_trace, (const char* lines), { Module.zyrnPage.trace(UTF8ToString(lines)); });
EM_JS(void, zyrn_page_finish, (const char* dump, const char* stats),
      { Module.zyrnPage.finish(UTF8ToString(dump), UTF8ToString(stats)); });

// The viewer's calls: a frame shown (its number, its time on the device's clock and its trace
// line); the frame from which the page wants frames shown; how long to wait before the frame
// after n (0: go on), and whether the page plays at 1x (it then pulls the mix itself).
EM_JS(void, zyrn_viewer_shown, (double n, double tick, const char* line),
      { Module.zyrnPage.shown(n, tick, UTF8ToString(line)); });
EM_JS(double, zyrn_viewer_target, (), { return Module.zyrnPage.target(); });
EM_JS(int, zyrn_viewer_wait, (double n), { return Module.zyrnPage.wait(n); });
EM_JS(void, zyrn_page_recording, (int fps, double end, int ended),
      { Module.zyrnPage.recording(fps, end, !!ended); });
// The viewer's scan (a run of the viewer's own device that shows nothing): frame n passed, with
// its trace line.
EM_JS(void, zyrn_viewer_passed, (double n, const char* line), {
  if (Module.zyrnPage.passed) Module.zyrnPage.passed(n, UTF8ToString(line));
});
EM_JS(void, zyrn_page_marks, (const char* starts, const char* ends), {
  if (Module.zyrnPage.marks) Module.zyrnPage.marks(UTF8ToString(starts), UTF8ToString(ends));
});
EM_JS(int, zyrn_viewer_audible, (), { return Module.zyrnPage.audible() ? 1 : 0; });
// Whether the page wants frame n's boundary (a checkpoint to save there, or one to restore), and
// whether it has one to restore now.
EM_JS(int, zyrn_viewer_stops, (double n), {
  return Module.zyrnPage.stopsAt && Module.zyrnPage.stopsAt(n) ? 1 : 0;
});
EM_JS(int, zyrn_viewer_rewinds, (), {
  return Module.zyrnPage.rewinds && Module.zyrnPage.rewinds() ? 1 : 0;
});
// clang-format on

// A frame boundary where the page may save the device's memory or restore a saved one
// (host/web/checkpoints.js: the game's stack unwound by ASYNCIFY, the page called once that is
// done). Given the frame's tick, the screen's checksum, its sound (sample frames rendered since the
// last boundary and their CRC-32) and the trace's lines since; keep: a range of memory the page's
// planted fault leaves out of every restore (size 0: none). Returns what the page decided: 0 or 1
// go on (1: the frames are being run again), 2 end the run (out of sync).
extern "C" int zyrn_page_boundary(double n, double tick, double screen, double soundFrames,
                                  double sound, const char* lines, const void* keep, int keepSize);

namespace {
uint64_t mixFrames = 0;  // how much of the mix has been rendered, in frames of 22050 Hz
}

// The mix for the page's audio callback: frames of 22050 Hz stereo 16-bit into out.
extern "C" EMSCRIPTEN_KEEPALIVE void zyrn_render_audio(int16_t* out, int frames) {
  device::renderAudio(out, frames);
  mixFrames += static_cast<uint64_t>(frames);
}

namespace webhost {
namespace {

using picture::kHeight;
using picture::kWidth;
constexpr int kInputKeyDown = 1, kInputKeyUp = 2, kInputPenDown = 3, kInputPenMove = 4,
              kInputPenUp = 5, kInputTap = 6;

// (In a session the sleep is woken by the session's messages, taken as they come.)
void sleepMs(double ms) { sessionSleep(ms); }

}  // namespace

void drawScreen() {
  static std::vector<uint16_t> shown(kWidth * kHeight);
  static std::vector<unsigned char> rgba(kWidth * kHeight * 4);
  device::decodeScreen(shown.data());
  // Widened by bit replication, as in the PNG dumps and the desktop's window.
  for (int i = 0; i < kWidth * kHeight; ++i) {
    picture::Rgb c = picture::widen(shown[i]);
    rgba[4 * i + 0] = c.r;
    rgba[4 * i + 1] = c.g;
    rgba[4 * i + 2] = c.b;
    rgba[4 * i + 3] = 255;
  }
  zyrn_page_draw(rgba.data(), static_cast<int>(rgba.size()));
}

void failRun(const std::string& line, int status) {
  zyrn_page_trace(
      ((line.empty() ? "" : line + "\n") + "exit " + std::to_string(status) + "\n").c_str());
  zyrn_page_finish("", "");
}

struct WebHost::Parts {
  WebHost& host;
  automation::PacedClock clock;
  automation::HeldInput input;  // the page's input, waiting for the next presented frame
  bool record;
  double lastDrawn = 0;  // real ms of the last frame drawn while catching up

  Parts(WebHost& h, int fps, bool record)
      : host(h), clock(fps, {emscripten_get_now, sleepMs}, [this] { pump(); }), record(record) {}

  // Waits out a pause, then takes what the page queued into `input`.
  void pump() {
    clock.pumped();
    if (zyrn_page_paused()) {
      clock.pause();
      // In a session the other side is told, and the session kept served while this waits.
      sessionPaused(true);
      while (zyrn_page_paused()) {
        sessionIdle();
        sessionSleep(50);
      }
      sessionPaused(false);
      clock.resume();  // the time paused is not rushed through
    }
    int e[3];
    while (zyrn_page_next_input(e)) {
      automation::Event pen;
      pen.x = e[1];
      pen.y = e[2];
      // A key's source: the page's keyboard and touch pads (0) or a gamepad (1 + its index).
      const long source = static_cast<long>(e[2]) << 16 | e[1];
      switch (e[0]) {
        case kInputKeyDown:
          input.press(source, e[1]);
          break;
        case kInputKeyUp:
          input.release(source);
          break;
        case kInputPenDown:
          pen.kind = automation::Event::PenDown;
          input.stylus(pen);
          break;
        case kInputPenMove:
          pen.kind = automation::Event::PenMove;
          input.stylus(pen);
          break;
        case kInputPenUp:
          pen.kind = automation::Event::PenUp;
          pen.x = pen.y = 0;
          input.stylus(pen);
          break;
        case kInputTap:
          input.tap();
          break;
        default:
          break;
      }
    }
  }

  // Frame n has been presented: the input due now goes to the device (recorded, and for the
  // page's ?record=1 also into its <pre id="record">).
  void post(uint64_t n) {
    for (const automation::Event& e : input.due(n)) {
      if (record) zyrn_page_record(automation::formatEvent(e).c_str());
      host.session().postInput(e);
    }
  }
};

WebHost::WebHost(const automation::Options& options, bool record, automation::ExitPath* path)
    : AutomatedHost(options, {}, path),
      parts_(std::make_unique<Parts>(*this, options.fps, record)) {
  // The page stops the sound and shows that the device has stopped.
  exitPath().at(automation::ExitPath::Window, [](int code) { zyrn_page_exit(code); });
}

WebHost::~WebHost() { exitPath().at(automation::ExitPath::Window, nullptr); }

void WebHost::install() {
  parts_->clock.reanchor();  // the counter's 0 is due now, once the page is up
  AutomatedHost::install(&parts_->clock);
}

void WebHost::slipClock(double ms) { parts_->clock.slip(ms); }
void WebHost::catchingUp(bool on) { parts_->clock.unpaced(on); }

void WebHost::onFrame(uint64_t n) {
  Parts& p = *parts_;
  // Catching up with a session's frames (unpaced), one is drawn and the page given the processor
  // back every 50 ms of real time: a yield a frame would hold the catch-up to the browser's timers.
  const double now = emscripten_get_now();
  const bool draw = !p.clock.unpaced() || now - p.lastDrawn >= 50;
  if (draw) {
    drawScreen();
    p.lastDrawn = now;
  }
  zyrn_page_frame(static_cast<double>(n));
  tellSessionLine();
  // The frame's trace line comes before any input stamped with it, as on the desktop.
  session().present(n, p.clock.peek());
  // The browser shows the picture while the host sleeps; a frame already late still yields once.
  if (!p.clock.pace() && draw) sessionSleep(0);
  p.pump();
  p.post(n);
  session().postDue(n);
  session().limit(n);
}

namespace {
automation::SessionHooks into(std::shared_ptr<std::string> pending,
                              std::shared_ptr<automation::MatchMarker> marker) {
  automation::SessionHooks hooks;
  hooks.onLine = [pending, marker](const std::string& line) {
    *pending += line + "\n";
    marker->line(line);
  };
  return hooks;
}

// "N N N": the frames of the marks.
std::string frameList(const std::vector<uint64_t>& frames) {
  std::string s;
  for (uint64_t f : frames) s += (s.empty() ? "" : " ") + std::to_string(f);
  return s;
}
}  // namespace

PageScriptHost::PageScriptHost(const automation::Options& options, automation::ExitPath* path)
    : PageScriptHost(options, path, std::make_shared<std::string>(),
                     std::make_shared<automation::MatchMarker>()) {}

PageScriptHost::PageScriptHost(const automation::Options& options, automation::ExitPath* path,
                               std::shared_ptr<std::string> pending,
                               std::shared_ptr<automation::MatchMarker> marker)
    : HeadlessHost(options, into(pending, marker), headless::KeepTrace::No, path),
      pending_(std::move(pending)),
      marker_(std::move(marker)),
      dumpFile_(options.dumps.empty() ? "" : options.dumps.front().second),
      audioFile_(options.headless.audioOut),
      recordFile_(options.recordPath) {}

namespace {
// The scripted run's cost: real time spent computing frames, sleeps left out.
struct RunCost {
  double firstFrame = -1;  // page time of frame 1
  double busy = 0;         // ms computing since frame 1
  double since = 0;        // when the current stretch of computing began
  uint64_t frames = 0;
} cost;

// A file of the page's own, whole ("" when it cannot be read).
std::string fileText(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
  }
  return text;
}
}  // namespace

void PageScriptHost::onFrame(uint64_t n) {
  double t = emscripten_get_now();
  if (cost.firstFrame < 0) {
    cost.firstFrame = t;
    cost.since = t;
    zyrn_page_frame(static_cast<double>(n));
  }
  cost.frames = n;
  // Unpaced; the page is given a moment every 30 ms so it keeps painting and answering.
  if (t - lastYield_ >= 30) {
    drawScreen();
    if (!syncFrames_) flushTrace();  // (a sync test's lines go through its boundaries)
    tellSessionLine();
    cost.busy += t - cost.since;
    emscripten_sleep(0);
    lastYield_ = cost.since = emscripten_get_now();
  }
  if (syncFrames_) boundary(n);
  HeadlessHost::onFrame(n);
}

void PageScriptHost::checkAgainstCheckpoints(uint64_t frames, bool leaveOutClock) {
  syncFrames_ = frames;
  leaveOutClock_ = leaveOutClock;
}

// Before the frame's trace line and input, where --audio-out renders the mix too: what the page
// compares is the frame as the device presented it. After a restore the run returns from the
// call of the frame restored (its memory says where), and its lines, handed over then, are dropped.
void PageScriptHost::boundary(uint64_t n) {
  const uint32_t tick = clock().peek();
  uint32_t sound = 0;
  uint64_t frames = 0;
  syncMix_.catchUp(tick, [&](const int16_t* samples, int count) {
    sound = automation::crc32(sound, samples, static_cast<size_t>(count) * 4);
    frames += static_cast<uint64_t>(count);
    return true;
  });
  const int keepSize = leaveOutClock_ ? static_cast<int>(sizeof(clock())) : 0;
  const int verdict =
      zyrn_page_boundary(static_cast<double>(n), tick, automation::screenChecksum(),
                         static_cast<double>(frames), sound, pending_->c_str(), &clock(), keepSize);
  pending_->clear();
  if (verdict == 2) ce::exit(4);  // as a session out of sync ends
}

void PageScriptHost::onExit(int code) {
  if (exitPath().done()) return;
  AutomatedHost::onExit(code);  // the mix closed, "exit CODE" traced
  if (cost.firstFrame >= 0) cost.busy += emscripten_get_now() - cost.since;
  drawScreen();
  flushTrace();
  char stats[200];
  int n =
      std::snprintf(stats, sizeof stats, "first-frame-ms %.1f\nframes %llu\nframe-cost-ms %.4f\n",
                    cost.firstFrame, static_cast<unsigned long long>(cost.frames),
                    cost.frames > 1 ? cost.busy / static_cast<double>(cost.frames - 1) : 0.0);
  // The mix of the run (?audio=1), told by its size and CRC-32 so a test can set it beside the
  // native --audio-out file.
  if (!audioFile_.empty()) {
    std::string wav = fileText(audioFile_);
    std::snprintf(stats + n, sizeof stats - n, "audio-bytes %zu\naudio-crc %08x\n", wav.size(),
                  automation::crc32(0, wav.data(), wav.size()));
  }
  // A scripted run's recording (?record=1), whole, for a test to replay it natively.
  if (!recordFile_.empty()) {
    std::string text = fileText(recordFile_);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    zyrn_page_record(text.c_str());
  }
  // The matches, by the viewers' one rule (host/common/match_marks.h), for the page's bar.
  zyrn_page_marks(frameList(marker_->marks().starts).c_str(),
                  frameList(marker_->marks().ends).c_str());
  zyrn_page_finish(dumpFile_.c_str(), stats);
}

void PageScriptHost::flushTrace() {
  if (pending_->empty()) return;
  zyrn_page_trace(pending_->c_str());
  pending_->clear();
}

void tellRecording(int fps, uint64_t end, bool ended) {
  zyrn_page_recording(fps, static_cast<double>(end), ended ? 1 : 0);
}

uint64_t replayEnd(const std::vector<automation::Event>& script, int fps) {
  uint64_t last = script.empty() ? 0 : script.back().frame;
  return std::max<uint64_t>(1, last + 5 * static_cast<uint64_t>(std::max(fps, 1)));
}

namespace {
automation::SessionHooks lastFrameLine(std::shared_ptr<std::string> line,
                                       std::shared_ptr<automation::MatchMarker> marker) {
  automation::SessionHooks hooks;
  hooks.onLine = [line, marker](const std::string& l) {
    if (l.rfind("frame ", 0) == 0) *line = l;
    marker->line(l);
  };
  return hooks;
}
}  // namespace

ViewerHost::ViewerHost(const automation::Options& options, automation::ExitPath* path)
    : ViewerHost(options, path, std::make_shared<std::string>(),
                 std::make_shared<automation::MatchMarker>()) {}

ViewerHost::ViewerHost(const automation::Options& options, automation::ExitPath* path,
                       std::shared_ptr<std::string> frameLine,
                       std::shared_ptr<automation::MatchMarker> marker)
    : HeadlessHost(options, lastFrameLine(frameLine, marker), headless::KeepTrace::No, path),
      frameLine_(std::move(frameLine)),
      marker_(std::move(marker)) {
  exitPath().at(automation::ExitPath::Window, [](int code) { zyrn_page_exit(code); });
}

ViewerHost::~ViewerHost() { exitPath().at(automation::ExitPath::Window, nullptr); }

void ViewerHost::onFrame(uint64_t n) {
  // The viewer's checkpoints (web/viewer.js): taken every few seconds of play as the scan passes
  // them, and a seek of the playing run restores the nearest before its frame, from where the run
  // goes on unpaced to it. Only at the frames the page asks for: a boundary unwinds and rewinds
  // the game's stack.
  if (zyrn_viewer_stops(static_cast<double>(n)))
    zyrn_page_boundary(static_cast<double>(n), clock().peek(), 0, 0, 0, "", nullptr, 0);
  HeadlessHost::onFrame(n);  // the trace's line, the recording's input due now
  const uint32_t tick = clock().peek();
  // The scan's page hears of every frame, and of the matches' marks each time they change (a
  // start's mark is known some frames after its frame); the playing run's page ignores both.
  zyrn_viewer_passed(static_cast<double>(n), frameLine_->c_str());
  const automation::MatchMarks& marks = marker_->marks();
  if (marks.starts.size() + marks.ends.size() != marksTold_) {
    marksTold_ = marks.starts.size() + marks.ends.size();
    zyrn_page_marks(frameList(marks.starts).c_str(), frameList(marks.ends).c_str());
  }
  // The mix kept at the frame's time while the page does not pull it (22050 frames a second).
  auto dropMixTo = [](uint32_t ms) {
    static std::vector<int16_t> scrap;
    const uint64_t due = static_cast<uint64_t>(ms) * 22050 / 1000;
    if (due <= mixFrames) return;
    scrap.resize(static_cast<size_t>(due - mixFrames) * 2);
    zyrn_render_audio(scrap.data(), static_cast<int>(due - mixFrames));
  };
  if (static_cast<double>(n) < zyrn_viewer_target()) {
    dropMixTo(tick);
    // Unpaced to the target; the page is given a moment every 30 ms so it stays alive.
    double t = emscripten_get_now();
    if (t - lastYield_ >= 30) {
      emscripten_sleep(0);
      lastYield_ = emscripten_get_now();
    }
    return;
  }
  drawScreen();
  zyrn_viewer_shown(static_cast<double>(n), tick, frameLine_->c_str());
  zyrn_page_frame(static_cast<double>(n));
  for (;;) {
    // A seek while the frame is shown (paused, or at the end, where the run goes no further)
    // lands from its checkpoint now: the restore returns from that checkpoint's boundary, not here.
    if (zyrn_viewer_rewinds())
      zyrn_page_boundary(static_cast<double>(n), tick, 0, 0, 0, "", nullptr, 0);
    const int wait = zyrn_viewer_wait(static_cast<double>(n));
    if (wait <= 0) break;
    if (!zyrn_viewer_audible()) dropMixTo(tick);
    emscripten_sleep(static_cast<unsigned>(std::min(wait, 50)));
  }
  if (!zyrn_viewer_audible()) dropMixTo(tick);
  lastYield_ = emscripten_get_now();
}

}  // namespace webhost
