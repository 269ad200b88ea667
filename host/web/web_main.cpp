// The browser build's main. The page (web/zyrn.js) passes what its address asked for:
//   --script FILE --frames N --dump N   a scripted run on the headless virtual clock
//   --audio 1                           a scripted run that also renders its mix
//   --record 1                          the interactive run's input, shown by the page
//   --fps N --device PROFILE            for both kinds of run
// The device's files are packed at /device.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/common/script.h"
#include "host/web/web_host.h"
#include "platform/device.h"
#include "shell/shell.h"

namespace {

bool number(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *out = std::stoll(text);
  return *out >= low && *out <= high;
}

bool readFile(const std::string& path, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string scriptPath;
  long long frames = 0, dump = 0, fps = 30;
  bool scripted = false, record = false, audio = false;
  device::Config config;
  config.storageRoot = "/device";
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& a = args[i];
    std::string value = i + 1 < args.size() ? args[i + 1] : "";
    bool ok = true;
    if (a == "--script") {
      scriptPath = value;
      scripted = true;
    } else if (a == "--frames") {
      ok = number(value, 1, 1LL << 40, &frames);
      scripted = true;
    } else if (a == "--dump") {
      ok = number(value, 1, 1LL << 40, &dump);
      scripted = true;
    } else if (a == "--audio") {
      audio = value == "1";
      scripted = true;
    } else if (a == "--record") {
      record = value == "1";
    } else if (a == "--fps") {
      ok = number(value, 0, 1000, &fps);
    } else if (a == "--device") {
      ok = device::parseProfile(value, &config.profile);
    } else {
      ok = false;
    }
    if (!ok) {
      webhost::failRun("zyrn: " + a + ": bad value '" + value + "'");
      return 2;
    }
  }

  static webhost::WebHost* interactive = nullptr;
  static webhost::PageScriptHost* scriptedHost = nullptr;
  if (scripted) {
    headless::Options h;
    h.fps = static_cast<int>(fps);
    h.maxFrames = static_cast<uint64_t>(frames);
    if (!scriptPath.empty()) {
      std::string text, error;
      if (!readFile(scriptPath, &text)) {
        webhost::failRun("zyrn: --script: cannot read '" + scriptPath + "'");
        return 2;
      }
      if (!automation::parseScript(text, &h.script, &error)) {
        // Named as the page's address named it (the page puts it at the root of the files).
        std::string name = scriptPath.substr(scriptPath.find_last_of('/') + 1);
        webhost::failRun("zyrn: " + name + ": " + error);
        return 2;
      }
    }
    if (audio) h.audioOut = "/mix.wav";
    std::string dumpFile = dump ? "/dump.png" : "";
    if (dump) h.dumps.push_back({static_cast<uint64_t>(dump), dumpFile});
    scriptedHost = new webhost::PageScriptHost(h, dumpFile);
  } else {
    interactive = new webhost::WebHost(static_cast<int>(fps), record);
  }

  device::boot(config);
  if (scriptedHost)
    scriptedHost->install();
  else
    interactive->install();

  static int moduleTag;  // the instance handle only has to be a stable, non-null value
  static WCHAR commandLine[1] = {0};
  int rc = zyrnMain(reinterpret_cast<HINSTANCE>(&moduleTag), nullptr, commandLine, SW_SHOW);
  device::notifyExit(rc);
  return rc;
}
