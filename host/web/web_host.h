// The browser host: the device's screen on the page's canvas, keys, mouse and touch from the page
// as the device's buttons and stylus, the mix through Web Audio, frames paced on the desktop's
// clock rule. The page (web/*.js) queues the input and draws everything around the screen;
// this side takes the queue at its yields, so no input ever arrives in the middle of a game call.
// The session, the trace and the way out are the other hosts' (host/common); the scripted runs
// are the headless host's.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/common/automated_host.h"
#include "host/common/match_marks.h"
#include "host/common/mix_render.h"
#include "host/headless/headless_host.h"

namespace webhost {

// The page's interactive device.
class WebHost : public automation::AutomatedHost {
 public:
  // record: every input event the device receives also goes to the page's <pre id="record">.
  WebHost(const automation::Options& options, bool record, automation::ExitPath* exitPath);
  ~WebHost() override;
  // Makes this the device's host and its clock.
  void install();
  void onFrame(uint64_t n) override;
  // In a session: a frame that waited this long for the other side slips the pacing by it.
  void slipClock(double ms);
  // While the session catches up with confirmed frames: unpaced (each frame still yields once).
  void catchingUp(bool on);
  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

// The page's scripted run (?script=FILE&frames=N): the headless host as it stands, the same
// virtual clock and trace, unpaced, yielding to the browser now and then so the page stays alive.
// The trace goes into <pre id="trace"> as it is made (at each yield, and the rest at the end; the
// host keeps none of it); at the end the dumped frame goes into <img id="dump">, and figures (the
// cost of a frame; the mix's size and CRC with ?audio=1) into <pre id="stats">, and with ?record=1
// the run's recording into <pre id="record">.
class PageScriptHost : public headless::HeadlessHost {
 public:
  PageScriptHost(const automation::Options& options, automation::ExitPath* exitPath);
  void onFrame(uint64_t n) override;
  // The exit path, then the page is given the run's results.
  void onExit(int code) override;
  // ?sync-test=K: every frame boundary is also a checkpoint's (web/synctest.js, over
  // host/web/checkpoints.js), where the page may restore the one of K frames before. The trace's
  // lines reach the page only through the boundaries, so the page passes on each stretch of them
  // the first time the run makes it and never when frames run again. leaveOutClock: the planted
  // fault of the page's tests (every restore keeps the clock as it stands).
  void checkAgainstCheckpoints(uint64_t frames, bool leaveOutClock);

 private:
  PageScriptHost(const automation::Options& options, automation::ExitPath* exitPath,
                 std::shared_ptr<std::string> pending,
                 std::shared_ptr<automation::MatchMarker> marker);
  // The trace lines not yet in the page.
  std::shared_ptr<std::string> pending_;
  // The matches the trace shows, told to the page at the end (a run of a recording with --scan 1).
  std::shared_ptr<automation::MatchMarker> marker_;
  std::string dumpFile_;
  std::string audioFile_;
  std::string recordFile_;
  double lastYield_ = 0;
  void flushTrace();
  uint64_t syncFrames_ = 0;  // 0: no sync test
  bool leaveOutClock_ = false;
  // A sync test's sound: the mix rendered up to each frame's time, as --audio-out renders it.
  automation::MixRenderer syncMix_;
  void boundary(uint64_t n);
};

// The replay viewer's device (?replay=FILE): the recording on the headless virtual clock, so each
// frame is the one a plain --replay traces. It shows and traces only the frames the page asks for:
// from the page's target on, each when the page says it is due (its pace, pause and steps are the
// page's); before the target it runs unpaced, drawing nothing. The page runs two of them on the
// same arguments: its scan, whose target is never reached, tells the page of every frame it
// passes (and of the matches' marks) and keeps the checkpoints at its boundaries; the playing run
// lands its seeks from them (web/viewer.js). The mix is pulled by the page while it plays at 1x;
// otherwise, and before the target, this side renders and drops it up to the frame's time, so the
// sound always follows the picture.
class ViewerHost : public headless::HeadlessHost {
 public:
  ViewerHost(const automation::Options& options, automation::ExitPath* exitPath);
  ~ViewerHost() override;
  void onFrame(uint64_t n) override;

 private:
  ViewerHost(const automation::Options& options, automation::ExitPath* exitPath,
             std::shared_ptr<std::string> frameLine,
             std::shared_ptr<automation::MatchMarker> marker);
  std::shared_ptr<std::string> frameLine_;  // the trace's line of the frame just presented
  // The matches the trace shows so far, and how many marks the page has been told of.
  std::shared_ptr<automation::MatchMarker> marker_;
  size_t marksTold_ = 0;
  double lastYield_ = 0;
};

// Tells the page the recording's frame rate, as its header set it (the viewer's seeks of 5 s),
// and the last frame its run shows: its end line's (ended), else 5 s after its last event, where
// the viewer's scan stops unless the game has ended before.
void tellRecording(int fps, uint64_t end, bool ended);

// The last frame the scan of a recording without an end line runs to: 5 s of frames after its
// last event (at least 1).
uint64_t replayEnd(const std::vector<automation::Event>& script, int fps);

// Shows the device's screen on the page's canvas now.
void drawScreen();
// Ends a run that could not start: the line (if any) goes to the page's trace, then "exit STATUS".
void failRun(const std::string& line, int status = 2);

}  // namespace webhost
