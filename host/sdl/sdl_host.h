// The desktop host: the device's screen in a window, keys and mouse as the device's buttons and
// stylus, the mix on the sound card, frames paced to real time on the device's counter. This header
// does not include SDL; only host/sdl/*.cpp and the headers beside it do.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/common/automated_host.h"
#include "host/sdl/overlay.h"

union SDL_Event;  // SDL's, declared here so this header needs no SDL include

namespace sdlhost {

class SdlHost : public automation::AutomatedHost {
 public:
  // exitPath: the program's; its Sound and Window steps close the sound and the window.
  SdlHost(const automation::Options& options, automation::ExitPath* exitPath);
  ~SdlHost() override;
  // Opens the session's files, SDL, the window and (unless muted) the sound device. A failure is a
  // usage one for a file, a runtime one for the window; no sound is not a failure (one line on
  // stderr).
  automation::Outcome open();
  // Reads and checks the inputs only the desktop reads (--keys), before anything is opened; open()
  // does it when it was not called.
  automation::Outcome readInputs();
  // Before open, after readInputs: when another copy answers in instanceDir, asks it to show its
  // window and opens nothing, so this copy ends (status 0) having touched no file. True then.
  bool handOver(const std::string& instanceDir);
  // Makes this the device's host and its clock; sets the window's icon; posts the frame-0 events.
  void install();

  void onFrame(uint64_t n) override;
  void onShowRequest() override;

  // For tests: called at every turn of the paused loop; whether paused; the counter now.
  void whilePaused(std::function<void()> hook);
  bool paused() const;
  bool helpShown() const;
  uint32_t counterNow() const;
  std::vector<HelpRow> helpRows() const;  // what the key help lists now
  // For tests: the program F9's runs start (in-process tests are not it); the runs still going,
  // reaped first.
  void clipProgram(const std::string& program);
  size_t clipsRunning();

  // A network session (host/net): focus loss does not pause; the key help gains a row with
  // `status()` (role, peer, round trip, D, loss); `idle` keeps the session served while paused;
  // `paused(on)` tells the other side. Before install().
  void networked(std::function<std::string()> status, std::function<void()> idle,
                 std::function<void(bool on)> paused);
  // The session waited `ms` for the other side: the pacing slips by that much.
  void slipClock(double ms);
  // While the session catches up with confirmed frames: unpaced, a few frames a second shown.
  void catchingUp(bool on);
  // A line over the picture while the session waits or the other side paused ("": none).
  void netBanner(const std::string& text);
  // Serves the window while the session waits (its events, a redraw; the device is not read);
  // false when the player closed the window.
  bool serveWindow();
  // Before the device boots: the host's waiting screen with its port, until netBanner or the
  // first frame.
  void showWaitingScreen(uint16_t port);
  void showRoomScreen(const std::string& code, const std::string& relay);  // on a relay

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
  // Translates and posts the window's waiting events (not again from inside itself).
  void pump();
  // One SDL event the host's own keys did not take: the device's input (waiting for the next
  // frame), a quit (at once), the full-screen key.
  void deliver(const SDL_Event& ev);
  // The key help's rows: the keys as named now, then the session's line when there is one.
  void showHelpRows();
};

}  // namespace sdlhost
