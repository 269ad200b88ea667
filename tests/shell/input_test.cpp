// The input state: latched and held flags, the tap, the key map and the two reset polls.
#include "shell/input.h"

#include <gtest/gtest.h>

#include "platform/device.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

class InputTest : public DeviceTest {
 protected:
  static void keyDown(int code) {
    mainWindowProc(mainWindow, WM_KEYDOWN, static_cast<WPARAM>(code), 0);
  }
  static void keyUp(int code) {
    mainWindowProc(mainWindow, WM_KEYUP, static_cast<WPARAM>(code), 0);
  }
  static void penDown(int x, int y) {
    mainWindowProc(mainWindow, WM_LBUTTONDOWN, 1, MAKELPARAM(x, y));
  }
};

TEST_F(InputTest, APressBetweenTwoFramesIsLatchedButNotHeld) {
  device::postKeyDown(device::kKeyLeft);
  device::postKeyUp(device::kKeyLeft);
  device::postKeyDown(device::kButton1);
  device::postKeyUp(device::kButton1);
  pumpFrame(true);
  EXPECT_FALSE(isHeldLeft());
  EXPECT_TRUE(takeLeft());
  EXPECT_FALSE(takeLeft());
  EXPECT_TRUE(takeA());
  EXPECT_FALSE(takeA());
  EXPECT_EQ(getLastKey(), device::kButton1);
}

TEST_F(InputTest, HoldingADirectionStaysHeldAndRepeatsRelatch) {
  keyDown(device::kKeyUp);
  EXPECT_TRUE(isHeldUp());
  EXPECT_TRUE(takeUp());
  keyDown(device::kKeyUp);  // auto-repeat
  EXPECT_TRUE(isHeldUp());
  EXPECT_TRUE(takeUp());
  keyUp(device::kKeyUp);
  EXPECT_FALSE(isHeldUp());
}

TEST_F(InputTest, KeyUpNeverClearsLatchesOrLastKey) {
  keyDown(device::kKeyRight);
  keyDown(device::kButton2);
  keyUp(device::kKeyRight);
  keyUp(device::kButton2);
  EXPECT_EQ(getLastKey(), device::kButton2);
  EXPECT_TRUE(takeRight());
  EXPECT_TRUE(takeB());
}

TEST_F(InputTest, EveryFieldHoldingTheCodeLatches) {
  setKeyA(0x55);
  setKeyC(0x55);
  keyDown(0x55);
  EXPECT_TRUE(takeA());
  EXPECT_TRUE(takeC());
  EXPECT_FALSE(takeB());
}

TEST_F(InputTest, KeyExtraZeroMatchesNoRealKeyAndRebindingMovesTheLatch) {
  EXPECT_EQ(getKeyExtra(), 0);
  keyDown(0x41);
  EXPECT_FALSE(takeExtra());
  int old = getKeyA();
  setKeyA(193 + 10);
  keyDown(old);
  EXPECT_FALSE(takeA());
  keyDown(203);
  EXPECT_TRUE(takeA());
}

TEST_F(InputTest, KeyCodesAreSignExtended16BitValues) {
  setKeyB(-2);       // 0xFFFE sign-extended
  keyDown(0x1FFFE);  // the upper bits of the parameter are not part of the code
  EXPECT_TRUE(takeB());
  EXPECT_EQ(getLastKey(), -2);
}

TEST_F(InputTest, TwoStylusDownsGiveOneTapAtTheSecondPosition) {
  penDown(10, 20);
  penDown(30, 40);
  EXPECT_TRUE(takeTap());
  EXPECT_FALSE(takeTap());
  EXPECT_EQ(tapX(), 30);
  EXPECT_EQ(tapY(), 40);
  mainWindowProc(mainWindow, WM_LBUTTONUP, 0, MAKELPARAM(99, 99));
  EXPECT_EQ(tapX(), 30);
  EXPECT_FALSE(isPenDown());
}

TEST_F(InputTest, StylusHalvesAreUnsigned) {
  penDown(-1, -5);
  EXPECT_EQ(tapX(), 65535);
  EXPECT_EQ(tapY(), 65531);
  mainWindowProc(mainWindow, WM_MOUSEMOVE, 0, MAKELPARAM(-3, 7));
  EXPECT_EQ(penX(), 65533);
  EXPECT_EQ(penY(), 7);
  EXPECT_TRUE(isPenDown());
}

TEST_F(InputTest, ResetClearsFlagsButKeepsLastKeyPenAndMap) {
  keyDown(device::kKeyDown);
  keyDown(device::kButton4);
  penDown(5, 6);
  int mapped = getKeyStart();
  resetInput();
  EXPECT_FALSE(isHeldDown());
  EXPECT_FALSE(takeDown());
  EXPECT_FALSE(takeStart());
  EXPECT_FALSE(takeTap());
  EXPECT_EQ(getLastKey(), device::kButton4);
  EXPECT_TRUE(isPenDown());
  EXPECT_EQ(tapX(), 5);
  EXPECT_EQ(getKeyStart(), mapped);
}

TEST_F(InputTest, TakeAnyKey) {
  // Two actions latched: only the first is taken.
  inputState.pressedA = 1;
  inputState.pressedB = 1;
  EXPECT_TRUE(takeAnyKey(false));
  EXPECT_EQ(inputState.pressedA, 0);
  EXPECT_EQ(inputState.pressedB, 1);
  resetInput();
  // A direction is read without consuming, or consumed when asked.
  inputState.pressedUp = 1;
  EXPECT_TRUE(takeAnyKey(false));
  EXPECT_EQ(inputState.pressedUp, 1);
  EXPECT_TRUE(takeAnyKey(true));
  EXPECT_EQ(inputState.pressedUp, 0);
  EXPECT_FALSE(takeAnyKey(true));
  // Consumed directions go in the order up, down, left, right, one at a time.
  inputState.pressedLeft = 1;
  inputState.pressedDown = 1;
  EXPECT_TRUE(takeAnyKey(true));
  EXPECT_EQ(inputState.pressedDown, 0);
  EXPECT_EQ(inputState.pressedLeft, 1);
}

TEST_F(InputTest, ClearLastKey) {
  keyDown(0x30);
  clearLastKey();
  EXPECT_EQ(getLastKey(), 0);
}

}  // namespace
