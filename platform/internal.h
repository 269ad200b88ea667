// State shared by the stand-ins inside the platform library. Not for the game or the hosts.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/gx.h"
#include "platform/win.h"

struct WindowRecord {
  std::u16string className;
  std::u16string title;
  WNDPROC proc = nullptr;
  RECT rect{0, 0, 0, 0};
  bool visible = false;
  bool alive = true;
  DWORD fullScreenState = 0;  // the last SHFullScreen flags
  bool remote = false;        // stands for the window of another copy (single instance)
  std::string endpoint;       // remote: the socket path of that copy
};

namespace device::internal {

struct ClassRecord {
  std::u16string name;
  WNDPROC proc;
};

struct State {
  Config config;
  Clock* clock = nullptr;
  Host* host = nullptr;
  std::vector<std::unique_ptr<WindowRecord>> windows;  // every window ever made since boot
  std::vector<ClassRecord> classes;
  std::deque<MSG> queue;
  // Input that arrived before the program had a window, turned into messages once it has one.
  struct Pending {
    UINT message;
    WPARAM wParam;
    int x, y;
    bool pen;
  };
  std::vector<Pending> pending;
  bool lastPeekEmpty = true;  // a peek after an empty one starts a new frame (peekBegins)
  uint64_t frames = 0;
  bool displayOpen = false;
  bool inDraw = false;
  std::vector<unsigned char> display;  // the display memory of the profile
  std::vector<unsigned char> screen;   // the H3800 screen memory block
  bool exitNotified = false;
  std::vector<std::string> serviceLog;
  int listenFd = -1;  // single-instance endpoint
  std::string listenPath;
  uint64_t listenDev = 0, listenIno = 0;  // the endpoint file made at listenPath
  // Connections to the endpoint not heard from yet, and when they were taken.
  struct Caller {
    int fd;
    int64_t since;
  };
  std::vector<Caller> callers;
  int64_t nextInstanceCheck = 0;  // real milliseconds (pollInstanceRequests)
};

State& state();
// Wide text as ASCII, '?' for every other character (names in the service log, device paths).
std::string ascii(const std::u16string& text);
// The window's class name for the service log, "null" for a null window.
std::string windowName(HWND hwnd);
// A live window of this process (not one standing for another copy).
bool isLocalWindow(HWND hwnd);
WindowRecord* taskbar();
// The window that receives input: the last visible top-level window of this program.
WindowRecord* inputWindow();
// One device profile (device_profiles.cpp, the one table of them): its name, OEM string, display
// memory, the layout GXGetDisplayProperties reports (240x320 always), and its decoding of the
// display memory (or, on h3800, the screen memory) to the portrait picture.
struct ProfileRow {
  Profile profile;
  const char* name;
  const char16_t* oem;
  size_t displayBytes;
  long xPitch, yPitch, bitsPerPixel;
  DWORD format;
  void (*decode)(const unsigned char* display, const unsigned char* screen, uint16_t* out);
};
constexpr size_t kProfileCount = 6;
const ProfileRow& profileRow(Profile p);
// The profile's display geometry.
GXDisplayProperties displayProperties(Profile p);
// Single instance: publish a window of this class, or find one published by another copy.
void publishWindow(const std::u16string& className);
std::unique_ptr<WindowRecord> findRemoteWindow(const std::u16string& className);
bool sendShowRequest(const WindowRecord& remote);
void closeEndpoint();
// Forgets the windows of other copies that FindWindowW found (boot).
void clearRemoteWindows();
// The runtime's generator back to its power-on seed (boot).
void resetRuntime();
// PeekMessageW calls peekBegins first, and drainEnds when it finds the queue empty: the first
// peek after an empty one is a frame boundary (device.h, Host::onFrame). peekBegins then turns
// input held from before the window existed into messages.
void peekBegins();
void drainEnds();
// Turns input held from before the window existed into messages for the input window.
void deliverPendingInput();
// Runs the exit hook a test installed (it may throw); returns when there is none.
void runExitHook(int code);
// Tests: resolve device paths by the component walk instead of openat2 (the older kernels' way).
void walkDevicePaths(bool on);

}  // namespace device::internal
