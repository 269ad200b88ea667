// The program's main: options, the device's configuration, the host, then the game.
//
// The game ends the process itself (ce::exit, or the window's close button), so everything that
// must be released at the end is released by the host's onExit, never after zyrnMain returns.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include "host/common/options.h"
#include "host/common/signals.h"
#include "host/headless/headless.h"
#include "host/sdl/sdl_host.h"
#include "platform/device.h"
#include "shell/shell.h"

#ifndef ZYRN_VERSION
#define ZYRN_VERSION "0"
#endif

namespace {

int usageError(const std::string& message) {
  std::fprintf(stderr, "zyrn: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  automation::ProgramOptions o;
  std::string error;
  if (!automation::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &o, &error))
    return usageError(error);
  if (o.help) { std::fputs(automation::helpText().c_str(), stdout); return 0; }
  if (o.version) { std::printf("zyrn %s\n", ZYRN_VERSION); return 0; }

  std::vector<automation::Event> script;
  if (!o.scriptPath.empty() && !automation::loadScript(o.scriptPath, &script, &error))
    return usageError(error);

  device::Config config;
  config.profile = o.profile;
  if (!automation::findStorageRoot(o.root, &config.storageRoot, &error)) return usageError(error);

  // Where copies find each other. A headless run gets a folder of its own unless told to share
  // one, so parallel test runs never meet each other or the desktop's copy.
  std::string tempInstanceDir;
  if (!o.instanceDir.empty()) {
    if (!automation::preparePrivateFolder(o.instanceDir, &error))
      return usageError("--instance-dir: " + error);
    config.instanceDir = o.instanceDir;
  } else if (o.headless) {
    tempInstanceDir = automation::makePrivateTempDir();
    config.instanceDir = tempInstanceDir;   // "" when it failed: single instance is off
  } else {
    config.instanceDir = automation::desktopInstanceDir();
    if (!automation::preparePrivateFolder(config.instanceDir, &error)) {
      std::fprintf(stderr, "zyrn: %s\n", error.c_str());
      return 1;
    }
  }
  auto removeTemp = [tempInstanceDir]() {
    std::error_code ignored;
    if (!tempInstanceDir.empty()) std::filesystem::remove_all(tempInstanceDir, ignored);
  };

  automation::SessionOptions session;
  session.maxFrames = o.frames;
  session.script = script;
  session.dumps = o.dumps;
  session.tracePath = o.tracePath;
  session.recordPath = o.recordPath;

  // Exactly one of the two is made; it lives until the process ends.
  static headless::HeadlessHost* headlessHost = nullptr;
  static sdlhost::SdlHost* desktopHost = nullptr;
  if (o.headless) {
    headless::Options h;
    h.fps = o.fps;
    h.maxFrames = o.frames;
    h.script = script;
    h.dumps = o.dumps;
    h.tracePath = o.tracePath;
    h.recordPath = o.recordPath;
    h.audioOut = o.audioOut;
    h.keepTrace = false;
    headlessHost = new headless::HeadlessHost(h);
    if (!headlessHost->openOutputs(&error)) { removeTemp(); return usageError(error); }
    headlessHost->atExit(removeTemp);
    automation::installStopSignals();
  } else {
    sdlhost::Options d;
    d.fps = o.fps;
    d.scale = o.scale;
    d.fullscreen = o.fullscreen;
    d.mute = o.mute;
    d.session = session;
    desktopHost = new sdlhost::SdlHost(d);
    if (!desktopHost->open(&error)) {
      std::fprintf(stderr, "zyrn: %s\n", error.c_str());
      return error.rfind("--", 0) == 0 ? 2 : 1;
    }
  }

  device::boot(config);
  if (headlessHost) headlessHost->install();
  else desktopHost->install();

  static int moduleTag;   // the instance handle only has to be a stable, non-null value
  static WCHAR commandLine[1] = {0};
  int rc = zyrnMain(reinterpret_cast<HINSTANCE>(&moduleTag), nullptr, commandLine, SW_SHOW);
  device::notifyExit(rc);
  return rc;
}
