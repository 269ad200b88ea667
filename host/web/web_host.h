// The browser host: the device's screen on the page's canvas, keys, mouse and touch from the page
// as the device's buttons and stylus, the mix through Web Audio, frames paced on the virtual clock
// of pacing.h. The page (web/zyrn.js) queues the input and draws everything around the screen;
// this side takes the queue at its yields, so no input ever arrives in the middle of a game call.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/headless/headless.h"
#include "platform/device.h"

namespace webhost {

// The page's interactive device.
class WebHost : public device::Host {
 public:
  // record: every input event the device receives goes to the page's <pre id="record">.
  WebHost(int fps, bool record);
  ~WebHost() override;
  // Makes this the device's host and its clock.
  void install();
  void onFrame(uint64_t n) override;
  void onTrace(const std::string& line) override { (void)line; }
  void onExit(int code) override;
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The page's scripted run (?script=FILE&frames=N): the headless host as it stands, the same
// virtual clock and trace, unpaced, yielding to the browser now and then so the page stays alive.
// At the end the trace goes into <pre id="trace">, the dumped frame into <img id="dump">, and
// figures (the cost of a frame; the mix's size and CRC with ?audio=1) into <pre id="stats">.
class PageScriptHost : public headless::HeadlessHost {
 public:
  PageScriptHost(headless::Options options, std::string dumpFile);
  void onFrame(uint64_t n) override;
  void onExit(int code) override;

 private:
  std::string dumpFile_;
  std::string audioFile_;
  double lastYield_;
};

// Shows the device's screen on the page's canvas now.
void drawScreen();
// Ends a run that could not start: the line goes to the page's trace, then "exit 2".
void failRun(const std::string& line);

}  // namespace webhost
