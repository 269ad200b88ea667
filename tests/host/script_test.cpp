// The script format: what parses, what is refused (with its line number), the round trip through
// formatEvent, and what the events do to the device's input state.
#include "host/common/script.h"

#include <gtest/gtest.h>

#include "host/common/recording.h"
#include "platform/device.h"
#include "shell/input.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

using automation::Event;

struct Good {
  const char* line;
  uint64_t frame;
  Event::Kind kind;
  int code, x, y;
};

TEST(ScriptParse, AcceptsEveryEventForm) {
  const Good cases[] = {
      {"0 key down up", 0, Event::KeyDown, device::kKeyUp, 0, 0},
      {"1 key up down", 1, Event::KeyUp, device::kKeyDown, 0, 0},
      {"2 key press left", 2, Event::KeyPress, device::kKeyLeft, 0, 0},
      {"3 key press right", 3, Event::KeyPress, device::kKeyRight, 0, 0},
      {"4 key down button1", 4, Event::KeyDown, 193, 0, 0},
      {"4 key down button4", 4, Event::KeyDown, 196, 0, 0},
      {"5 key down 134", 5, Event::KeyDown, 134, 0, 0},
      {"5 key up 0xC1", 5, Event::KeyUp, 193, 0, 0},
      {"5 key up 0xFFFF", 5, Event::KeyUp, 0xFFFF, 0, 0},
      {"5 key up 0xc1", 5, Event::KeyUp, 193, 0, 0},
      {"5 key tap left", 5, Event::KeyTap, device::kKeyLeft, 0, 0},
      {"5 key tap button2 7", 5, Event::KeyTap, 194, 0, 0},
      {"0 pen move 0 -1", 0, Event::PenMove, 0, 0, -1},
      {"6 tap 120 160", 6, Event::Tap, 0, 120, 160},
      {"7 pen down 0 319", 7, Event::PenDown, 0, 0, 319},
      {"7 pen move -5 400", 7, Event::PenMove, 0, -5, 400},
      {"7 pen move -32768 65535", 7, Event::PenMove, 0, -32768, 65535},
      {"8 pen up", 8, Event::PenUp, 0, 0, 0},
      {"9 settingchange", 9, Event::SettingChange, 0, 0, 0},
      {"18446744073709551615 quit", UINT64_MAX, Event::Quit, 0, 0, 0},
      {"  12\t tap   1  2   # trailing comment", 12, Event::Tap, 0, 1, 2},
  };
  for (const Good& c : cases) {
    std::vector<Event> events;
    std::string error;
    ASSERT_TRUE(automation::parseScript(c.line, &events, &error)) << c.line << ": " << error;
    ASSERT_EQ(events.size(), 1u) << c.line;
    const Event& e = events[0];
    EXPECT_EQ(e.frame, c.frame) << c.line;
    EXPECT_EQ(e.kind, c.kind) << c.line;
    EXPECT_EQ(e.code, c.code) << c.line;
    EXPECT_EQ(e.x, c.x) << c.line;
    EXPECT_EQ(e.y, c.y) << c.line;
    EXPECT_EQ(e.line, 1) << c.line;
  }
}

TEST(ScriptParse, SkipsCommentsAndBlankLinesAndKeepsLineNumbers) {
  std::vector<Event> events;
  std::string error;
  ASSERT_TRUE(automation::parseScript("# a session\n\n   \n3 tap 1 2\r\n# done\n3 key press up\n",
                                      &events, &error))
      << error;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].line, 4);
  EXPECT_EQ(events[1].line, 6);
  EXPECT_TRUE(automation::parseScript("", &events, &error));
  EXPECT_TRUE(events.empty());
}

TEST(ScriptParse, RefusesMalformedLinesNamingTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1 tap 1 2\n2 jump", "script line 2: unknown event 'jump'"},
      {"x key down up", "script line 1: bad frame number 'x'"},
      {"-1 pen up", "script line 1: bad frame number '-1'"},
      {"0x10 pen up", "script line 1: bad frame number '0x10'"},
      {"18446744073709551616 quit", "script line 1: bad frame number '18446744073709551616'"},
      {"\n\n5", "script line 3: no event after the frame number"},
      {"1 key", "script line 1: 'key' needs down, up, press or tap"},
      {"1 key hold up", "script line 1: unknown key action 'hold' (down, up, press or tap)"},
      {"1 key down", "script line 1: 'key down NAME' is missing an argument"},
      {"1 key down jump", "script line 1: unknown key 'jump'"},
      {"1 key down 0x10000", "script line 1: unknown key '0x10000'"},
      // One spelling of a number, as for the options: no leading zero, no sign, no -0.
      {"010 pen up", "script line 1: bad frame number '010'"},
      {"+1 pen up", "script line 1: bad frame number '+1'"},
      {"1 tap 01 2", "script line 1: bad X '01'"},
      {"1 tap 1 -0", "script line 1: bad Y '-0'"},
      {"1 tap 1 -01", "script line 1: bad Y '-01'"},
      {"1 key down 012", "script line 1: unknown key '012'"},
      {"1 key down 0XC1", "script line 1: unknown key '0XC1'"},
      {"1 key down 0x", "script line 1: unknown key '0x'"},
      {"1 key down tap", "script line 1: unknown key 'tap'"},
      {"1 key tap", "script line 1: 'key tap NAME [FRAMES]' is missing an argument"},
      {"1 key tap up 0", "script line 1: bad FRAMES '0' (1 to 65535)"},
      {"1 key tap up 02", "script line 1: bad FRAMES '02' (1 to 65535)"},
      {"1 key tap up 65536", "script line 1: bad FRAMES '65536' (1 to 65535)"},
      {"1 key tap up 2 3", "script line 1: unexpected '3' after 'key tap NAME [FRAMES]'"},
      {"1 key press up 2", "script line 1: unexpected '2' after 'key press NAME'"},
      {"1 key down -1", "script line 1: unknown key '-1'"},
      {"1 key down up up", "script line 1: unexpected 'up' after 'key down NAME'"},
      {"1 tap 5", "script line 1: 'tap X Y' is missing an argument"},
      {"1 tap 5 6 7", "script line 1: unexpected '7' after 'tap X Y'"},
      {"1 tap a 6", "script line 1: bad X 'a'"},
      {"1 tap 5 6.5", "script line 1: bad Y '6.5'"},
      {"1 tap 65536 0", "script line 1: bad X '65536'"},
      {"1 tap -32769 0", "script line 1: bad X '-32769'"},
      {"1 pen", "script line 1: 'pen' needs down, move or up"},
      {"1 pen lift", "script line 1: unknown pen action 'lift' (down, move or up)"},
      {"1 pen up 3", "script line 1: unexpected '3' after 'pen up'"},
      {"1 pen move 3", "script line 1: 'pen move X Y' is missing an argument"},
      {"1 quit now", "script line 1: unexpected 'now' after 'quit'"},
      {"1 settingchange 2", "script line 1: unexpected '2' after 'settingchange'"},
      {"5 tap 1 1\n5 tap 2 2\n4 tap 3 3",
       "script line 3: frame 4 is earlier than frame 5 of line 2 (frames must not go down)"},
  };
  for (auto& c : cases) {
    std::vector<Event> events = {Event{}};
    std::string error;
    EXPECT_FALSE(automation::parseScript(c.text, &events, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(events.size(), 1u) << "the output is left alone on failure: " << c.text;
  }
}

// A recording's header: what this build reproduces, and a line saying why for what it cannot.
TEST(RecordingHeader, RoundTripsAndIsACommentToTheScriptParser) {
  automation::RecordingHeader h;
  h.fps = 45;
  h.profile = device::Profile::Grey4;
  h.version = "1.2.3";
  std::string line = automation::formatRecordingHeader(h);
  EXPECT_EQ(line, "# zyrn-recording 2 clock=paced-virtual-1 fps=45 device=grey4 version=1.2.3");
  automation::RecordingHeader back;
  std::string why;
  ASSERT_TRUE(automation::parseRecordingHeader(line + "\n5 tap 1 2\n", &back, &why)) << why;
  EXPECT_EQ(back.fps, 45);
  EXPECT_EQ(back.profile, device::Profile::Grey4);
  EXPECT_EQ(back.version, "1.2.3");
  std::vector<Event> events;
  ASSERT_TRUE(automation::parseScript(line + "\n5 tap 1 2\n", &events, &why)) << why;
  EXPECT_EQ(events.size(), 1u);
}

TEST(RecordingHeader, RefusesWhatThisBuildCannotReproduce) {
  const struct {
    const char* first;
    const char* why;
  } cases[] = {
      {"5 tap 1 2",
       "not a recording (no '# zyrn-recording' first line); a plain script plays "
       "with --script"},
      {"",
       "not a recording (no '# zyrn-recording' first line); a plain script plays "
       "with --script"},
      {"# zyrn input recording: FRAME EVENT [ARGS]",
       "a recording of format 1 (made on the real-time clock), which this build cannot reproduce"},
      {"# zyrn-recording 3 clock=paced-virtual-1 fps=30 device=portrait16",
       "a recording of format '3'; this build reads format 2 only"},
      {"# zyrn-recording", "a recording of format ''; this build reads format 2 only"},
      {"# zyrn-recording 2 clock=real-time fps=30 device=portrait16",
       "recorded with the clock rule 'real-time'; this build runs 'paced-virtual-1' only"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=1001 device=portrait16",
       "bad fps '1001' in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=vga",
       "unknown device 'vga' in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=wide16 seed=4",
       "unknown field 'seed=4' in its header"},
      {"# zyrn-recording 2 fps=30 device=wide16", "its header has no clock= field"},
      {"# zyrn-recording 2 clock=paced-virtual-1 device=wide16", "its header has no fps= field"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=30", "its header has no device= field"},
      // Each field once (even with the same value), numbers spelled as the options spell them.
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=30 fps=60 device=wide16",
       "the field fps= twice in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=wide16 device=wide16",
       "the field device= twice in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 clock=paced-virtual-1 fps=30 device=wide16",
       "the field clock= twice in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=wide16 version=1 version=2",
       "the field version= twice in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=0X1E device=wide16",
       "bad fps '0X1E' in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=0x1e device=wide16",
       "bad fps '0x1e' in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps=02 device=wide16",
       "bad fps '02' in its header"},
      {"# zyrn-recording 2 clock=paced-virtual-1 fps= device=wide16", "bad fps '' in its header"},
      {"# zyrn-recording 02 clock=paced-virtual-1 fps=30 device=wide16",
       "a recording of format '02'; this build reads format 2 only"},
  };
  for (auto& c : cases) {
    automation::RecordingHeader h;
    std::string why;
    EXPECT_FALSE(automation::parseRecordingHeader(std::string(c.first) + "\n", &h, &why))
        << c.first;
    EXPECT_EQ(why, c.why) << c.first;
  }
}

TEST(ScriptParse, KeyNames) {
  const struct {
    const char* name;
    bool ok;
    int code;
  } cases[] = {
      {"up", true, 0x26},     {"down", true, 0x28},   {"left", true, 0x25},
      {"right", true, 0x27},  {"button1", true, 193}, {"button2", true, 194},
      {"button3", true, 195}, {"button4", true, 196}, {"0", true, 0},
      {"65535", true, 65535}, {"0x86", true, 134},    {"UP", false, 0},
      {"button5", false, 0},  {"", false, 0},         {"0x", false, 0},
      {"12a", false, 0},      {"65536", false, 0},
  };
  // One table: every input a --keys file names is the script's key of that name, but for tap.
  for (int i = 0; i < automation::kDeviceInputs; ++i) {
    const auto input = static_cast<automation::DeviceInput>(i);
    int code = -1;
    EXPECT_EQ(automation::parseKeyName(automation::inputName(input), &code),
              input != automation::DeviceInput::Tap);
    if (input != automation::DeviceInput::Tap) {
      EXPECT_EQ(code, automation::inputCode(input));
    }
  }
  for (auto& c : cases) {
    int code = -1;
    EXPECT_EQ(automation::parseKeyName(c.name, &code), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(code, c.code) << c.name;
    }
  }
}

TEST(ScriptFormat, RoundTripsThroughTheParser) {
  const char* text =
      "0 key down up\n"
      "1 key up down\n"
      "1 key press left\n"
      "2 key down right\n"
      "3 key down button1\n"
      "3 key up button2\n"
      "3 key press button3\n"
      "3 key press button4\n"
      "3 key tap up\n"
      "3 key tap 134 9\n"
      "4 key down 134\n"
      "5 tap -3 400\n"
      "6 pen down 10 20\n"
      "6 pen move 11 21\n"
      "7 pen up\n"
      "8 settingchange\n"
      "9 quit\n";
  std::vector<Event> events;
  std::string error;
  ASSERT_TRUE(automation::parseScript(text, &events, &error)) << error;
  std::string formatted;
  for (auto& e : events) formatted += automation::formatEvent(e) + "\n";
  EXPECT_EQ(formatted, text);
  // A tap of the default length is written without it.
  ASSERT_TRUE(automation::parseScript("2 key tap down 2", &events, &error)) << error;
  EXPECT_EQ(automation::formatEvent(events[0]), "2 key tap down");
  // A code written in hex comes back as its name or its decimal value.
  ASSERT_TRUE(automation::parseScript("2 key down 0xC1\n2 key down 0x10", &events, &error));
  EXPECT_EQ(automation::formatEvent(events[0]), "2 key down button1");
  EXPECT_EQ(automation::formatEvent(events[1]), "2 key down 16");
}

// postEvent through the device into the window procedure's input state.
class ScriptPostTest : public DeviceTest {};

TEST_F(ScriptPostTest, KeyPressIsDownAndUpInOneDispatch) {
  automation::postEvent(Event{0, Event::KeyPress, device::kKeyLeft});
  pumpFrame(true);
  EXPECT_FALSE(isHeldLeft());
  EXPECT_TRUE(takeLeft());
  EXPECT_EQ(getLastKey(), device::kKeyLeft);
}

TEST_F(ScriptPostTest, KeyDownHoldsUntilKeyUp) {
  automation::postEvent(Event{0, Event::KeyDown, device::kKeyRight});
  pumpFrame(true);
  EXPECT_TRUE(isHeldRight());
  automation::postEvent(Event{0, Event::KeyUp, device::kKeyRight});
  pumpFrame(true);
  EXPECT_FALSE(isHeldRight());
}

TEST_F(ScriptPostTest, TapIsPenDownThenUpAtTheScreenPosition) {
  Event tap{0, Event::Tap};
  tap.x = 37;
  tap.y = 251;
  automation::postEvent(tap);
  pumpFrame(true);
  EXPECT_TRUE(takeTap());
  EXPECT_EQ(tapX(), 37);
  EXPECT_EQ(tapY(), 251);
  EXPECT_FALSE(isPenDown());
}

TEST_F(ScriptPostTest, PenDownMoveUp) {
  Event e{0, Event::PenDown};
  e.x = 5;
  e.y = 6;
  automation::postEvent(e);
  e.kind = Event::PenMove;
  e.x = 7;
  e.y = 8;
  automation::postEvent(e);
  pumpFrame(true);
  EXPECT_TRUE(isPenDown());
  EXPECT_EQ(penX(), 7);
  EXPECT_EQ(penY(), 8);
  automation::postEvent(Event{0, Event::PenUp});
  pumpFrame(true);
  EXPECT_FALSE(isPenDown());
}

TEST_F(ScriptPostTest, SettingChangeMovesTheWindowUp) {
  automation::postEvent(Event{0, Event::SettingChange});
  pumpFrame(true);
  expectWindowMovedUp();
}

TEST_F(ScriptPostTest, QuitEndsTheProcessWithStatusZero) {
  try {
    automation::postEvent(Event{0, Event::Quit});
    FAIL() << "quit returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(host().traceLines().back(), "exit 0");
}

// Scripted events are posted right after their frame is presented, so the polls that follow
// that frame's pump see them, and not earlier.
TEST_F(ScriptPostTest, ScriptEventsArriveRightAfterTheirFrame) {
  DeviceOptions o;
  o.script = "0 key down button1\n3 key down left\n";
  start(o);
  uint64_t base = frames();
  ASSERT_EQ(base, 0u);
  pumpFrame(true);  // frame 1: the frame-0 event was held until the window existed
  EXPECT_TRUE(takeA());
  pumpFrame(true);  // frame 2
  EXPECT_FALSE(isHeldLeft());
  pumpFrame(true);  // frame 3: posted after it was presented, dispatched by the same pump
  EXPECT_TRUE(isHeldLeft());
}

}  // namespace
