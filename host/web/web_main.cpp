// The browser build's main. The page (web/main.js) passes what its address asked for as
// "--NAME VALUE" pairs, read by parsePageArgs (host/web/page_args.h); a scripted run is the
// headless host (as --headless). The device's files are packed at /device.
#include <string>
#include <vector>

#include "host/common/exit_path.h"
#include "host/common/options.h"
#include "host/net/net_session.h"
#include "host/web/page_args.h"
#include "host/web/web_host.h"
#include "host/web/web_session.h"
#include "platform/crt.h"
#include "platform/device.h"
#include "platform/message.h"
#include "shell/shell.h"

namespace {

// The run until the game returns or fails to start: its exit status.
int run(const std::vector<std::string>& args, automation::ExitPath& exitPath,
        automation::AutomatedHost** host) {
  auto refuse = [](const automation::Failure& f) {
    webhost::failRun("zyrn: " + device::printable(f.message));
    return f.status();
  };
  webhost::PageRun page;
  if (auto f = webhost::parsePageArgs(args, &page)) return refuse(*f);
  automation::Options& o = page.options;
  const bool record = page.record;
  if (!o.scriptPath.empty())
    if (auto f = automation::loadScript(o.scriptPath, &o.script)) return refuse(*f);

  device::Config config;
  config.storageRoot = "/device";
  // A session through a relay room agrees the run before the boot (a joiner takes the host's fps
  // and device, and a guest boots on a private copy of the host's files).
  net::NetSession* session = nullptr;
  if (o.net.mode != automation::NetOptions::Mode::None) {
    if (int status = webhost::startWebSession(&o, &session, &config.storageRoot)) return status;
    webhost::attachPage(session);
  }
  config.profile = o.profile;
  if (!o.replayPath.empty()) {
    // The scan ends where the recording's end line says its run ended (the session's own end);
    // for a recording without one (made before there were end lines, or by a session killed) 5 s
    // after its last event. The viewer's runs never end by a count: the page stops its scan
    // there and asks for no frame past the length the scan found.
    const uint64_t last =
        o.recordingEnd ? o.recordingEnd->frame : webhost::replayEnd(o.script, o.fps);
    webhost::tellRecording(o.fps, last, o.recordingEnd.has_value());
    if (page.viewer) o.recordingEnd.reset();
    o.frames = page.viewer || o.recordingEnd ? 0 : webhost::replayEnd(o.script, o.fps);
  }
  if (page.viewer) {
    auto* v = new webhost::ViewerHost(o, &exitPath);
    if (auto f = v->open()) return refuse(*f);
    *host = v;
    device::boot(config);
    v->install();
  } else if (o.isHeadless()) {
    auto* h = new webhost::PageScriptHost(o, &exitPath);  // lives until the process ends
    if (auto f = h->open()) return refuse(*f);
    if (page.syncTest) h->checkAgainstCheckpoints(page.syncTest, page.syncFault);
    h->useLockstep(session);
    *host = h;
    device::boot(config);
    h->install();  // opened above: nothing left to fail
  } else {
    auto* w = new webhost::WebHost(o, record, &exitPath);
    w->useLockstep(session);
    if (session) {
      session->listen([w](const net::SessionEvent& e) {
        if (e.kind == net::SessionEvent::Waited) w->slipClock(e.ms);
        if (e.kind == net::SessionEvent::CatchingUp) w->catchingUp(e.on);
      });
    }
    *host = w;
    device::boot(config);
    w->install();
  }

  static int moduleTag;  // the instance handle only has to be a stable, non-null value
  static WCHAR commandLine[1] = {0};
  return zyrnMain(reinterpret_cast<HINSTANCE>(&moduleTag), nullptr, commandLine, SW_SHOW);
}

}  // namespace

int main(int argc, char** argv) {
  // As the desktop's main: one way out, taken once, however the run ends.
  static automation::ExitPath exitPath;
  static automation::AutomatedHost* host = nullptr;
  int status = run(std::vector<std::string>(argv + 1, argv + argc), exitPath, &host);
  if (!host) return status;  // refused: the page has its line
  device::notifyExit(status);
  exitPath.run(status);
  ce::exit(status);
}
