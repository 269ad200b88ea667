// The browser build's main. The page (web/page.js) passes what its address asked for, mostly as
// the binary's own options:
//   --script FILE --frames N --fps N --device PROFILE   as on the command line
//   --dump N                            the picture of frame N for the page's <img id="dump">
//   --audio 1                           a scripted run that also renders its mix (--audio-out)
//   --record 1                          the interactive run's input, shown by the page
// Any of --script, --frames, --dump, --audio makes a scripted run: the headless host (as
// --headless). The device's files are packed at /device.
#include <string>
#include <vector>

#include "host/common/exit_path.h"
#include "host/common/options.h"
#include "host/web/web_host.h"
#include "platform/crt.h"
#include "platform/device.h"
#include "platform/message.h"
#include "shell/shell.h"

namespace {

constexpr const char* kDumpFile = "/dump.png";
constexpr const char* kMixFile = "/mix.wav";

// The run until the game returns or fails to start: its exit status.
int run(const std::vector<std::string>& args, automation::ExitPath& exitPath,
        automation::AutomatedHost** host) {
  // The page's own words become the binary's options; the rest pass as they are.
  std::vector<std::string> options;
  bool scripted = false, record = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value = i + 1 < args.size() ? args[i + 1] : "";
    if (a == "--dump") {
      options.insert(options.end(), {"--dump-frame", value + ":" + kDumpFile});
      scripted = true;
      ++i;
    } else if (a == "--audio") {
      if (value == "1") options.insert(options.end(), {"--audio-out", kMixFile});
      scripted = scripted || value == "1";
      ++i;
    } else if (a == "--record") {
      record = value == "1";
      ++i;
    } else {
      scripted = scripted || a == "--script" || a == "--frames";
      options.push_back(a);
    }
  }
  if (scripted) options.push_back("--headless");

  auto refuse = [](const automation::Failure& f) {
    webhost::failRun("zyrn: " + device::printable(f.message));
    return f.status();
  };
  automation::Options o;
  if (auto f = automation::parseOptions(options, &o)) return refuse(*f);
  if (!o.scriptPath.empty())
    if (auto f = automation::loadScript(o.scriptPath, &o.script)) return refuse(*f);

  device::Config config;
  config.profile = o.profile;
  config.storageRoot = "/device";
  if (o.isHeadless()) {
    auto* h = new webhost::PageScriptHost(o, &exitPath);  // lives until the process ends
    if (auto f = h->open()) return refuse(*f);
    *host = h;
    device::boot(config);
    h->install();  // opened above: nothing left to fail
  } else {
    auto* w = new webhost::WebHost(o, record, &exitPath);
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
