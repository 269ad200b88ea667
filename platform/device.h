// The device model: what a host needs to back the emulated handheld, and what tests use to
// drive it. The game never includes this file; it sees the device only through the published
// services (win.h with system.h and mmsystem.h, aygshell.h, gx.h, screenmem.h, crt.h, fmod.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace device {

enum class Profile { Portrait16, Wide16, Rotated16, Grey4, H3800, Other8 };

// The profiles by name ("portrait16", "wide16", "rotated16", "grey4", "h3800", "other8"), from
// their one table (platform/device_profiles.cpp): parsed (false when unknown), named, listed in
// the table's order (the default first), and as a list for messages ("portrait16, ... or other8"
// with last = " or ").
bool parseProfile(const std::string& name, Profile* out);
const char* profileName(Profile p);
std::vector<std::string> profileNames();
std::string profileList(const char* last);

// Keys of the device: the direction pad reports these codes through GXGetDefaultKeys;
// the application buttons 1 to 4 send 193 to 196.
constexpr int kKeyUp = 0x26, kKeyDown = 0x28, kKeyLeft = 0x25, kKeyRight = 0x27;
constexpr int kButton1 = 193, kButton2 = 194, kButton3 = 195, kButton4 = 196;

// The millisecond counter behind GetTickCount. read() is called once per GetTickCount.
struct Clock {
  virtual ~Clock() = default;
  virtual uint32_t read() = 0;
  // Called at every presented frame, before the host's onFrame.
  virtual void frame() {}
};

// What the device tells its host. Every callback runs on the game's thread.
struct Host {
  virtual ~Host() = default;
  // Frame n (1, 2, ...) has been presented: the display memory holds it. The host may now look at
  // the screen (decodeScreen), post input for the next frame, pace, and end the run.
  //
  // What a frame is: the first PeekMessageW of a drain, a drain being the peeks up to and
  // including the one that finds the queue empty. The game presents and then drains once per
  // frame (pumpFrame), so that first peek is where the picture is whole and the next frame's
  // input is due; input posted here is delivered by the same drain. The device marks the drain,
  // not the presentation, because not every profile presents through a call it sees (the H3800
  // writes its screen memory directly, other8 and a closed display show nothing). So more peeks
  // inside a drain, messages posted during it, and waits (GetTickCount, GetMessageW) count
  // nothing; a drain counts once whether or not a picture came before it, and a second drain
  // after one presentation counts again (tests/platform/frame_rule_test.cpp).
  virtual void onFrame(uint64_t n) = 0;
  // Another copy of the program asked this one to show its window.
  virtual void onShowRequest() {}
  // A line for the trace (the sound library's calls).
  virtual void onTrace(const std::string& line) { (void)line; }
  // The process is ending with this code (ce::exit, or main returning); release the window and
  // audio.
  virtual void onExit(int code) { (void)code; }
};

struct Config {
  Profile profile = Profile::Portrait16;
  std::string storageRoot;  // host folder standing for the device's root "\"
  std::string instanceDir;  // host folder (mode 0700) where the single-instance endpoint lives
  std::u16string oemInfo;   // SPI_GETOEMINFO; empty: the profile's own string
};

// Resets the whole device (windows, queue, display, screen memory, input, sound trace) and applies
// the configuration. Tests call it between cases.
void boot(const Config& config);
const Config& config();
void setClock(Clock* clock);  // not owned; null: a counter that never moves
void setHost(Host* host);     // not owned; null: frames are counted and nothing else

// Input from the host. Keys and stylus positions are in device-screen coordinates; the device
// turns them into messages for the program's window (client coordinates). Input posted before
// the window exists is held until it does.
void postKeyDown(int code);
void postKeyUp(int code);
void postPenDown(int x, int y);
void postPenMove(int x, int y);
void postPenUp();
void postSettingChange();
// The window's close button: the window gets WM_CLOSE, then the process ends with status 0.
[[noreturn]] void pressCloseButton();

// The picture a person holding the device sees now, 240x320 RGB565 portrait, decoded from the
// display memory of the profile (grey levels for grey4, the screen memory on h3800, black on
// other8).
void decodeScreen(uint16_t* out);
uint64_t framesPresented();

// Raw views for tests: the display memory (its size in bytes) and the H3800 screen memory.
unsigned char* displayMemory(size_t* bytes);
unsigned char* screenMemory();

// What the program's windows look like now, for tests and the host.
struct WindowInfo {
  bool exists;
  bool visible;
  int left, top, right, bottom;
  bool fullScreen;
};
WindowInfo mainWindowInfo();  // the window of class "ZYRN" of this process
bool taskbarVisible();

// The audio of the sound library: 22050 Hz, stereo, interleaved 16-bit. Renders `frames` frames
// of the current mix into out (silence when nothing plays). Thread-safe against the game's calls.
void renderAudio(int16_t* out, int frames);
constexpr int kAudioRate = 22050;
// Stops every sound and releases the sound library's songs, samples and mixer, and the system
// sound player's sound, as if nothing had been played since power-on. boot() calls it.
void resetSound();

// Hook for ce::exit: by default the handlers run and the process ends. Tests replace it (for
// instance with one that throws) to catch an exit in-process; null restores the default.
void setExitHook(std::function<void(int)> hook);
// Runs the host's onExit once (used by ce::exit and by main's normal return).
void notifyExit(int code);

// Serves the single-instance endpoint: call from the host's frame handling; a request from another
// copy becomes Host::onShowRequest. Never blocks, and costs no system call on most frames: the
// endpoint is looked at every 10 ms of real time, a silent connection is closed after 5 ms.
void pollInstanceRequests();
// Why DIR cannot hold the single-instance endpoints ("" when it can): it must be a folder (not a
// link to one) of this user, closed to everyone else.
std::string privateFolderProblem(const std::string& dir);
// The longest instance folder name whose endpoints fit a Unix socket address.
size_t longestInstanceDir();
// Before any boot: asks the copy whose window of class `className` has its endpoint in
// `instanceDir` to show that window. True when one answered (this copy then has nothing to do).
bool showRunningCopy(const std::string& instanceDir, const std::u16string& className);
// This process is a forked copy of the device's process, a checkpoint about to run again
// (host/common/checkpoints.h). From now on it tells nothing (device::quiet), and single instance
// is off in it: it asks and answers no other copy and makes no endpoint (the run it was copied
// from serves its own; a copy of the frame before the game's window would otherwise find it and
// ask it to show itself). Its descriptors of the run's endpoint and callers are closed, its end
// removes nothing (the endpoint's file stays the run's), and its standard output and error are
// /dev/null (the game writes some lines there itself).
void detachCopy();

}  // namespace device

namespace device {
// The services called since boot that matter for order (window, shell and display-and-input
// calls), one short line each, e.g. "GXCloseInput" or "ShowWindow HHTaskbar 5".
const std::vector<std::string>& serviceLog();
void logService(const std::string& line);
// Sends a line to the host's trace (used by the stand-ins, for instance the sound library).
void trace(const std::string& line);
}  // namespace device
