// Start-up, shutdown, the frame pump, the ticker and the window procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>

#include "gfx/backbuffer.h"
#include "gfx/font.h"
#include "platform/device.h"
#include "platform/gx.h"
#include "shell/input.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

class StartUpTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceOptions o;
    o.runStartUp = false;
    start(o);
  }
  // The service log from the first entry that starts with `from`.
  static std::vector<std::string> logFrom(const std::string& from) {
    const auto& log = device::serviceLog();
    auto it = std::find_if(log.begin(), log.end(),
                           [&](const std::string& l) { return l.rfind(from, 0) == 0; });
    return std::vector<std::string>(it, log.end());
  }
};

TEST_F(StartUpTest, RunsItsStepsInOrderAndLeavesAFullScreenWindow) {
  ASSERT_TRUE(startUp(nullptr, SW_SHOW));
  std::vector<std::string> expected = {
      "FindWindowW ZYRN",
      "GXOpenDisplay",
      "GXOpenInput",
      // showTaskbar(false) before the window exists: only the taskbar is hidden
      "FindWindowW HHTaskbar",
      "SHFullScreen null 0x2A",
      "ShowWindow HHTaskbar 0",
      "RegisterClassW ZYRN",
      "CreateWindowExW ZYRN",
      // WM_CREATE inside creation: mainWindow still empty
      "FindWindowW HHTaskbar",
      "SHFullScreen null 0x2A",
      "ShowWindow HHTaskbar 0",
      "ShowWindow ZYRN 5",
  };
  EXPECT_EQ(device::serviceLog(), expected);

  device::WindowInfo w = device::mainWindowInfo();
  EXPECT_TRUE(w.exists);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.left, 0);
  EXPECT_EQ(w.top, 0);
  EXPECT_EQ(w.right, 240);
  EXPECT_EQ(w.bottom, 320);
  EXPECT_FALSE(device::taskbarVisible());
  EXPECT_EQ(drawTarget(), backBuffer);
  EXPECT_NE(backBuffer, nullptr);
  EXPECT_EQ(textCursor.x, 2);
  EXPECT_EQ(textCursor.y, 2);
  EXPECT_EQ(inputState.tapConsumed, 1);
  EXPECT_EQ(keyMap.keyUp, device::kKeyUp);
  EXPECT_EQ(keyMap.keyLeft, device::kKeyLeft);
  EXPECT_EQ(keyMap.keyA, device::kButton1);
  EXPECT_EQ(keyMap.keyStart, device::kButton4);
  EXPECT_EQ(keyMap.keyExtra, 0);
}

TEST_F(StartUpTest, KeepsTheDisplayLayoutOfEachProfile) {
  struct Case {
    device::Profile p;
    int bpp, xp, yp;
  };
  const Case cases[] = {
      {device::Profile::Portrait16, 16, 2, 480}, {device::Profile::Wide16, 16, 2, 512},
      {device::Profile::Rotated16, 16, -640, 2}, {device::Profile::Grey4, 4, 160, -1},
      {device::Profile::Other8, 8, 1, 240},
  };
  for (const Case& c : cases) {
    DeviceOptions o;
    o.profile = c.p;
    start(o);
    SCOPED_TRACE(device::profileName(c.p));
    EXPECT_EQ(displayInfo.bitsPerPixel, c.bpp);
    EXPECT_EQ(displayInfo.xPitch, c.xp);
    EXPECT_EQ(displayInfo.yPitch, c.yp);
    EXPECT_EQ(isH3800, 0);
  }
}

TEST_F(StartUpTest, RecognisesTheH3800ByCharacters12To14Only) {
  struct Case {
    std::u16string oem;
    int expected;
  };
  const Case cases[] = {
      {u"Compaq iPAQ H3870", 1},
      {u"xxxxxxxxxxxxH38", 1},  // exactly 15 characters
      {u"............H38 anything", 1},
      {u"Compaq iPAQ h3870", 0},  // case matters
      {u"Compaq iPAQ H3670", 0},
      {u"H38 at the start", 0},
      {u"Compaq iPAQ H3", 0},  // ends before character 14
      {u"Compaq iPAQ ", 0},
  };
  for (const Case& c : cases) {
    DeviceOptions o;
    o.oemInfo = c.oem;
    start(o);
    SCOPED_TRACE(std::string(c.oem.begin(), c.oem.end()));
    EXPECT_EQ(isH3800, c.expected);
  }
}

TEST_F(StartUpTest, ASecondCopyInTheSameDeviceShowsTheFirstAndStops) {
  ASSERT_TRUE(startUp(nullptr, SW_SHOW));
  ShowWindow(mainWindow, SW_HIDE);
  Rgb565* first = backBuffer;
  size_t logBefore = device::serviceLog().size();
  EXPECT_FALSE(startUp(nullptr, SW_SHOW));
  std::vector<std::string> tail(device::serviceLog().begin() + logBefore,
                                device::serviceLog().end());
  EXPECT_EQ(tail, (std::vector<std::string>{"FindWindowW ZYRN", "ShowWindow ZYRN 5"}));
  EXPECT_TRUE(device::mainWindowInfo().visible);
  EXPECT_EQ(backBuffer, first);  // nothing allocated
}

TEST_F(StartUpTest, ShutdownShowsTheTaskbarBeforeClosingTheLibraryAndExitsWithZero) {
  ASSERT_TRUE(startUp(nullptr, SW_SHOW));
  size_t before = device::serviceLog().size();
  try {
    shutdownAndExit();
    FAIL() << "shutdownAndExit returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  std::vector<std::string> tail(device::serviceLog().begin() + before, device::serviceLog().end());
  std::vector<std::string> expected = {"FindWindowW HHTaskbar",  "SHFullScreen ZYRN 0x15",
                                       "ShowWindow HHTaskbar 5", "MoveWindow ZYRN 0 26 240 268",
                                       "GXCloseInput",           "GXCloseDisplay"};
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(backBuffer, nullptr);
  EXPECT_EQ(glyphFont.glyphRows[0], nullptr);
  EXPECT_EQ(GXBeginDraw(), nullptr);
  EXPECT_TRUE(device::taskbarVisible());
}

class RunningTest : public DeviceTest {};

TEST_F(RunningTest, SettingChangeMovesTheWindowUpAndStylusArrivesInClientCoordinates) {
  device::postSettingChange();
  pumpFrame(true);
  expectWindowMovedUp();
  EXPECT_TRUE(device::mainWindowInfo().fullScreen);
  EXPECT_FALSE(device::taskbarVisible());

  device::postPenDown(100, 100);
  pumpFrame(true);
  EXPECT_TRUE(takeTap());
  EXPECT_EQ(tapX(), 100);
  EXPECT_EQ(tapY(), 126);
}

TEST_F(RunningTest, PumpPresentsOnceAndDrainsTheQueueIncludingAQuitMessage) {
  uint64_t before = frames();
  PostQuitMessage(0);
  device::postKeyDown(device::kKeyLeft);
  pumpFrame(true);
  EXPECT_EQ(frames(), before + 1);
  EXPECT_TRUE(isHeldLeft());  // the message after the quit was dispatched too
  device::postKeyUp(device::kKeyLeft);
  pumpFrame(true);
  EXPECT_EQ(frames(), before + 2);
  EXPECT_FALSE(isHeldLeft());
}

// Closing the window destroys it, and its procedure posts a quit (status 0) on WM_DESTROY; the
// game's pump takes the quit like any other message and runs on.
TEST_F(RunningTest, DestroyingTheWindowPostsQuitWhichTheGameIgnores) {
  SendMessageW(mainWindow, WM_CLOSE, 0, 0);
  EXPECT_FALSE(device::mainWindowInfo().exists);
  MSG waiting{};
  ASSERT_TRUE(PeekMessageW(&waiting, nullptr, 0, 0, PM_NOREMOVE));  // as the game's pump looks
  EXPECT_EQ(waiting.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(waiting.wParam, 0u);
  const uint64_t before = frames();
  pumpFrame(true);  // takes the quit message and returns normally
  pumpFrame(true);
  EXPECT_EQ(frames(), before + 1) << "the queue was drained, and the game presents on";
  MSG none{};
  EXPECT_EQ(GetMessageW(&none, nullptr, 0, 0), TRUE);  // no quit left: an empty queue
  EXPECT_EQ(none.message, 0u);
}

TEST_F(RunningTest, TickerElapsedSurvivesTheCounterWrap) {
  host().clock().set(0xFFFFFFF0u);
  uint32_t r = resetTicker();
  EXPECT_EQ(r, 0xFFFFFFF0u);
  host().clock().set(0x00000010u);
  EXPECT_EQ(tickerElapsed(), 0x20);
  host().clock().set(r);
  EXPECT_GE(tickerElapsed(), 0);
  EXPECT_LE(tickerElapsed(), 2);
}

TEST_F(RunningTest, WaitTickerEndsOnTheVirtualClock) {
  uint32_t start = resetTicker();
  waitTicker(300);
  EXPECT_GE(tickerNow() - start, 300u);
}

// Each message the window procedure answers itself, with the real parameters, answered 0 and
// doing what it is for: the input's messages reach the input, a settings change (and creation)
// hide the taskbar and move the window up, activation and enabling change nothing.
TEST_F(RunningTest, WindowProcedureAnswersItsMessages) {
  auto at = [](int x, int y) { return static_cast<LPARAM>((y << 16) | x); };
  struct Case {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    int movedUp;                 // how far the window moves up
    std::function<bool()> done;  // what the input shows afterwards
  };
  const Case cases[] = {
      {"activate", WM_ACTIVATE, 1, 0, 0, [] { return !isHeldLeft() && !takeTap(); }},
      {"enable", WM_ENABLE, 1, 0, 0, [] { return !isHeldLeft() && !takeTap(); }},
      {"key down", WM_KEYDOWN, static_cast<WPARAM>(device::kKeyLeft), 0, 0,
       [] { return isHeldLeft() && takeLeft(); }},
      {"key up", WM_KEYUP, static_cast<WPARAM>(device::kKeyLeft), 0, 0,
       [] { return !isHeldLeft(); }},
      {"stylus moves", WM_MOUSEMOVE, 0, at(30, 40), 0,
       [] { return penX() == 30 && penY() == 40 && !isPenDown(); }},
      {"stylus down", WM_LBUTTONDOWN, 0, at(50, 60), 0,
       [] { return isPenDown() && takeTap() && tapX() == 50 && tapY() == 60; }},
      {"stylus up", WM_LBUTTONUP, 0, at(50, 60), 0, [] { return !isPenDown() && !takeTap(); }},
      {"settings changed", WM_SETTINGCHANGE, 0, 0, 26, [] { return !device::taskbarVisible(); }},
      {"created", WM_CREATE, 0, 0, 26, [] { return !device::taskbarVisible(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int top = device::mainWindowInfo().top;
    EXPECT_EQ(mainWindowProc(mainWindow, c.message, c.wParam, c.lParam), 0);
    EXPECT_EQ(device::mainWindowInfo().top, top - c.movedUp);
    EXPECT_TRUE(device::mainWindowInfo().exists);
    EXPECT_TRUE(c.done());
  }
}

// Allocation failure of the back buffer: a message and status 1 instead of a crash.
bool failBackBuffer = false;

}  // namespace

// Only the non-throwing array form is replaced, and it takes its memory from the ordinary one, so
// every delete[] still matches.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failBackBuffer && size == static_cast<std::size_t>(kScreenBytes)) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {
TEST_F(StartUpTest, BackBufferAllocationFailureEndsWithStatusOne) {
  failBackBuffer = true;
  testing::internal::CaptureStderr();
  int code = -1;
  try {
    startUp(nullptr, SW_SHOW);
  } catch (const ProcessExit& e) {
    code = e.code;
  }
  failBackBuffer = false;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("back buffer"), std::string::npos);
}
}  // namespace
