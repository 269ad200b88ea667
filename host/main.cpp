// The program's main: options, the device's configuration, the host, then the game.
//
// One way out: every end of the program runs the exit path (exit_path.h) once and then ends the
// process in ce::exit, the device's exit, the one place it ends. The game ends the run from deep
// inside (its EXIT, the window's close button, or a signal or --frames seen at a frame; a network
// session's end, which the session tells and startSession's listener turns into ce::exit): ce::exit
// runs the path through the host's onExit. An error before the game starts, or the game returning,
// comes back here, and main takes the same path.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/clip/clip_export.h"
#include "host/common/exit_path.h"
#include "host/common/folders.h"
#include "host/common/options.h"
#include "host/common/signals.h"
#include "host/feed/feed.h"
#include "host/headless/fork_checkpoints.h"
#include "host/headless/headless_host.h"
#include "host/net/net_session.h"
#include "host/net/program_start.h"
#include "host/sdl/input.h"
#include "host/sdl/net_hooks.h"
#include "host/sdl/sdl_host.h"
#include "host/sdl/viewer.h"
#include "platform/crt.h"
#include "platform/device.h"
#include "platform/message.h"
#include "shell/shell.h"

namespace {

// A run out of sync ends as a network session's desync does.
static_assert(automation::kOutOfSyncStatus == net::kOutOfSyncStatus);

using automation::ExitPath;
using automation::Failure;
using automation::Options;

// The run until the game returns or fails to start: its exit status.
int run(const std::vector<std::string>& args, ExitPath& exitPath,
        automation::AutomatedHost** host) {
  auto fail = [&](const Failure& f) {
    device::tell(f.message);
    return f.status();
  };
  Options o;
  if (auto f = automation::parseOptions(args, &o)) return fail(*f);
  if (o.help) {
    std::fputs(automation::helpText().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("zyrn %s\n", ZYRN_VERSION);
    return 0;
  }
  if (!o.scriptPath.empty())
    if (auto f = automation::loadScript(&o)) return fail(*f);

  device::Config config;
  config.profile = o.profile;
  if (auto f = automation::findStorageRoot(o.root, &config.storageRoot)) return fail(*f);

  // Where copies find each other. A headless run gets a folder of its own unless told to share
  // one, so parallel test runs never meet each other or the desktop's copy.
  if (!o.instanceDir.empty()) {
    if (auto f = automation::preparePrivateFolder(o.instanceDir))
      return fail(automation::usage("--instance-dir: " + f->message));
    config.instanceDir = o.instanceDir;
  } else if (o.isHeadless()) {
    std::string temp = automation::makePrivateTempDir();
    config.instanceDir = temp;  // "" when it failed: single instance is off
    if (!temp.empty())
      exitPath.at(ExitPath::Folder, [temp](int) {
        std::error_code ignored;
        std::filesystem::remove_all(temp, ignored);
      });
  } else {
    config.instanceDir = automation::desktopInstanceFolder();  // "": runs alone, told why
  }

  // Every input has been read and checked above (the script, the recording's header, the key file
  // below): a bad one is its error even with a copy running. A start that only hands over to that
  // copy then opens, creates and empties nothing (its outputs may be the running copy's own).
  // Chosen: headless has no keyboard, yet its --keys file is read and checked as the desktop
  // reads it, so that a bad one is status 2 whichever host runs (it was ignored without a word).
  if (o.isHeadless() && !o.desktop.keysPath.empty()) {
    std::vector<automation::KeyBinding> unused;
    if (auto f = automation::loadKeys(o.desktop.keysPath, sdlhost::lookupKey, &unused))
      return fail(*f);
  }
  // A network session agrees the run (a joiner takes the host's fps and device) before the boot.
  // (A desktop host waits with its window open, showing the waiting screen: below.)
  net::NetSession* session = nullptr;
  const bool networked = o.net.mode != automation::NetOptions::Mode::None;
  // A joiner boots on a private copy of the host's device files, removed when the run ends.
  std::string privateCopy;
  auto keepCopy = [&] {
    if (privateCopy.empty()) return;
    // (A headless run's own temporary instance folder goes too: one step removes both.)
    std::string temp = o.instanceDir.empty() && o.isHeadless() ? config.instanceDir : "";
    exitPath.at(ExitPath::Folder, [temp, copy = privateCopy](int) {
      std::error_code ignored;
      if (!temp.empty()) std::filesystem::remove_all(temp, ignored);
      std::filesystem::remove_all(copy, ignored);
    });
  };
  if (networked && (o.isHeadless() || o.net.mode != automation::NetOptions::Mode::Host)) {
    // A signal while it connects ends it with 128 + the signal, on the desktop too (whose window
    // is not open yet: once it is, SIGINT and SIGTERM are its close, status 0).
    automation::installStopSignals();
    net::StartHooks files;
    files.deviceFolder = &config.storageRoot;
    files.privateCopy = &privateCopy;
    net::keepSeatIn(config.instanceDir, &files);
    int status = net::startSession(&o, &session, files);
    if (!o.isHeadless()) automation::defaultStopSignals();
    if (status) return status;
    keepCopy();
    config.profile = o.profile;
  }
  automation::LockstepSource* lockstep = session ? net::lockstepOf(session) : nullptr;

  if (o.isHeadless()) {
    if (!networked && device::showRunningCopy(config.instanceDir, u"ZYRN")) return 0;
    auto h = std::make_unique<headless::HeadlessHost>(o, automation::SessionHooks{},
                                                      headless::KeepTrace::No, &exitPath);
    if (auto f = h->open()) return fail(*f);
    if (!o.headless.exportPath.empty()) {
      auto opened = std::make_unique<clip::Export>(o);
      if (auto f = opened->open()) return fail(*f);
      auto* clip = opened.release();  // it lives until the process ends
      // A headless run has no window: the clip is finished in that step's place, after the sound
      // and before the trace's "exit CODE".
      exitPath.at(ExitPath::Window, [clip, &exitPath](int code) { clip->end(code, exitPath); });
      h->onPresented([clip](uint64_t n, uint32_t tick) { clip->frame(n, tick); });
    } else if (o.headless.feed) {
      auto* feed = new clip::Feed(o.headless.feed);  // it lives until the process ends
      h->onPresented([feed](uint64_t n, uint32_t tick) { feed->frame(n, tick); });
    } else if (o.headless.feedServer) {
      headless::HeadlessHost* silent = h.get();
      // It lives until the process ends; it serves once the run has ended, before the trace's
      // "exit CODE" and the private folder's removal (a headless run has no window: that step).
      uint64_t expected = o.recordingEnd ? o.recordingEnd->frame : 0;
      if (o.frames) expected = expected ? std::min(expected, o.frames) : o.frames;
      auto* server = new clip::FeedServer(
          0, [silent] { silent->silence(); }, expected);
      h->onPresented([server](uint64_t n, uint32_t tick) { server->frame(n, tick); });
      exitPath.at(ExitPath::Window, [server](int code) { server->end(code); });
    }
    if (o.headless.syncTest)
      h->checkSync(o.headless.syncTest, std::make_unique<headless::ForkCheckpoints>());
    auto* made = h.release();  // it lives until the process ends
    made->useLockstep(lockstep);
    *host = made;
    automation::installStopSignals();
    device::boot(config);
    made->install();  // opened above: nothing left to fail
  } else {
    // F9 makes its clips from the session's recording: without --record (or --replay, whose
    // file is the recording) the session keeps one in a private folder of its own, removed at the
    // end.
    std::string scratch = automation::makePrivateTempDir();
    if (!scratch.empty()) {
      o.desktop.clipScratch = scratch;
      if (o.recordPath.empty() && o.replayPath.empty()) o.recordPath = scratch + "/session.txt";
      exitPath.at(ExitPath::Folder, [scratch](int) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
      });
    }
    // A recording on the desktop plays in the viewer, whose device runs in headless runs of this
    // program; this process boots none. Chosen: with --record, --frames, --dump-frame or
    // --frame-times it is replayed as a session, paced, as before (what those outputs mean for a
    // session; the viewer would write none of them).
    if (!o.replayPath.empty() && o.recordPath.empty() && o.frames == 0 && o.dumps.empty() &&
        o.desktop.frameTimes.empty())
      return sdlhost::runViewer(o);
    auto d = std::make_unique<sdlhost::SdlHost>(o, &exitPath);
    if (auto f = d->readInputs()) return fail(*f);
    // A copy already running is shown before this one opens any window; this one then ends.
    // Chosen: a network session is a copy of its own (two may run on one desktop, one a host).
    if (!networked && d->handOver(config.instanceDir)) {
      *host = d.release();
      return 0;
    }
    if (auto f = d->open()) return fail(*f);
    if (networked && !session) {
      net::StartHooks hooks;
      hooks.listening = [&d](uint16_t port) { d->showWaitingScreen(port); };
      hooks.inRoom = [&d](const std::string& code, const std::string& relay) {
        d->showRoomScreen(code, relay);
      };
      hooks.serve = [&d] { return d->serveWindow(); };
      hooks.deviceFolder = &config.storageRoot;  // (the host's own: it shares them)
      net::keepSeatIn(config.instanceDir, &hooks);
      if (int status = net::startSession(&o, &session, hooks)) return status;
      if (!session) return 0;  // the window was closed while it waited
      lockstep = net::lockstepOf(session);
    }
    if (session) sdlhost::attachDesktop(session, d.get());
    auto* made = d.release();
    made->useLockstep(lockstep);
    *host = made;
    device::boot(config);
    made->install();
  }

  static int moduleTag;  // the instance handle only has to be a stable, non-null value
  static WCHAR commandLine[1] = {0};
  return zyrnMain(reinterpret_cast<HINSTANCE>(&moduleTag), nullptr, commandLine, SW_SHOW);
}

// A standard stream the program was started without (0, 1 or 2 closed) is /dev/null: else the
// first file opened would take its number, and lines meant for the terminal would land in it.
void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);  // the lowest free number: fd itself
      if (opened > fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  openStandardStreams();
  // An output on a pipe whose reader went away fails its write (EPIPE) and is told like any other
  // output that cannot be written (status 3), instead of ending the program without a word.
  signal(SIGPIPE, SIG_IGN);
  // Likewise a file that would grow past the file-size limit (`ulimit -f`): the write fails
  // (EFBIG) and is told, instead of the signal ending the program without a word and leaving its
  // temporaries. Ignored, it stays ignored in the runs this one starts (F9's, the viewer's).
  signal(SIGXFSZ, SIG_IGN);
  // Both live until the process ends (a host is never destroyed: the device may call it to the
  // end).
  static ExitPath exitPath;
  static automation::AutomatedHost* host = nullptr;
  int status = run(std::vector<std::string>(argv + 1, argv + argc), exitPath, &host);
  // The game returned: the device closes its endpoint, then runs the path through the host.
  if (host) device::notifyExit(status);
  exitPath.run(status);  // when no host ran it (an error before the game started)
  ce::exit(status);
}
