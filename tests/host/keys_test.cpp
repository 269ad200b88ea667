// The keys of a person, without SDL: the --keys format and its errors, the layout a file makes
// over the defaults, and the minimum key hold (what the device gets after which frame).
#include "host/common/keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "host/common/options.h"
#include "support/device_fixture.h"
#include "tests/host/process.h"

namespace {

using automation::DeviceInput;
using automation::Event;
using automation::HeldInput;
using automation::KeyBinding;

// A host that knows a few names: two spellings of W are one key; F11 is its own.
automation::KeyLookup fakeLookup(const std::string& name) {
  // The ids, not the names, decide whether two keys are the same: "W" and "w" share id 1, so the
  // refusal cases can bind one after the other and expect a clash. "=" is listed as a key because
  // the parser has to tell it from the separator.
  static const std::map<std::string, long> kKnown = {
      {"W", 1}, {"w", 1}, {"Left", 2}, {"Keypad 8", 3}, {"=", 4}, {"Space", 5}, {"F11", 6}};
  automation::KeyLookup k;
  auto it = kKnown.find(name);
  // A name that is not in the table returns the untouched default, which parseKeys reports as
  // "unknown key".
  if (it == kKnown.end()) return k;
  k.known = true;
  k.id = it->second;
  // The text ends up in the refusal in parentheses: "F11 = tap" gives "key 'F11' is the host's own
  // (full screen)".
  if (name == "F11") k.hostUse = "full screen";
  return k;
}

// Flattens bindings to "key=input@line;" so that one string comparison checks their order, the
// spelling of the key, the input and the line. The id is left out, so a wrong id does not show
// here.
std::string describe(const std::vector<KeyBinding>& bindings) {
  std::string s;
  for (const KeyBinding& b : bindings)
    s += b.key + "=" + automation::inputName(b.input) + "@" + std::to_string(b.line) + ";";
  return s;
}

TEST(KeysFile, ReadsBindingsCommentsAndSpacing) {
  const struct {
    const char* text;
    const char* bindings;
  } cases[] = {
      {"W = up", "W=up@1;"},
      {"W=button1", "W=button1@1;"},
      {"  Keypad   8\t=  Button2   # the keypad's 8", "Keypad 8=button2@1;"},
      {"= = TAP", "==tap@1;"},
      {"\xEF\xBB\xBFW = left\r\nLeft = right\r\n", "W=left@1;Left=right@2;"},
      {"# two players\n\n   \nLeft = down\n# end\nSpace = tap\n", "Left=down@4;Space=tap@6;"},
      {"Left = button3\nKeypad 8 = button3", "Left=button3@1;Keypad 8=button3@2;"},
      {"", ""},
  };
  for (auto& c : cases) {
    std::vector<KeyBinding> out;
    std::string error;
    ASSERT_TRUE(automation::parseKeys(c.text, fakeLookup, &out, &error)) << c.text << ": " << error;
    EXPECT_EQ(describe(out), c.bindings) << c.text;
  }
}

// The last '=' of a line separates key from input. So "W = up = down" fails on the key 'W = up',
// while "= = TAP" above can name the '=' key; with a single '=', as in "= up", the key is empty. A
// repeated key is an error even when it asks for the same input again, and the message uses the
// spelling of the second line.
TEST(KeysFile, RefusesWithTheLineAndWhatIsWrong) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"W up", "keys line 1: expected 'KEY = INPUT', found 'W up'"},
      {"# fine\n= up", "keys line 2: no key before '='"},
      {"W =   # nothing", "keys line 1: no input after 'W ='"},
      {"W = jump",
       "keys line 1: unknown input 'jump' (up, down, left, right, button1..button4 or tap)"},
      {"W = button5",
       "keys line 1: unknown input 'button5' (up, down, left, right, button1..button4 or tap)"},
      {"Left = left\n\nFoo = up", "keys line 3: unknown key 'Foo'"},
      {"W = up = down", "keys line 1: unknown key 'W = up'"},
      {"W = up\nw = down", "keys line 2: key 'w' is already bound on line 1"},
      {"W = up\nW = up", "keys line 2: key 'W' is already bound on line 1"},
      {"F11 = tap", "keys line 1: key 'F11' is the host's own (full screen)"},
  };
  for (auto& c : cases) {
    std::vector<KeyBinding> out;
    std::string error;
    EXPECT_FALSE(automation::parseKeys(c.text, fakeLookup, &out, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(KeysFile, LoadNamesTheFileAndTheOptionReadsIt) {
  std::string dir = makeTempDir();
  std::string good = dir + "/good.txt", bad = dir + "/k.txt";
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before loadKeys opens the file.
  std::ofstream(good) << "W = up\n";
  std::ofstream(bad) << "# mine\nW = up\nFoo = down\n";
  std::vector<KeyBinding> out;
  // loadKeys returns the failure, so a false result means success.
  EXPECT_FALSE(automation::loadKeys(good, fakeLookup, &out));
  EXPECT_EQ(describe(out), "W=up@1;");
  auto f = automation::loadKeys(bad, fakeLookup, &out);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status(), 2);
  EXPECT_EQ(f->message, bad + ": keys line 3: unknown key 'Foo'");

  automation::Options o;
  // parseOptions is given no key lookup. What is checked here is that it keeps the path and
  // refuses one it cannot read, in both spellings of the option: "--keys FILE" and "--keys=FILE".
  EXPECT_FALSE(automation::parseOptions({"--keys", good}, &o));
  EXPECT_EQ(o.desktop.keysPath, good);
  auto missing = automation::parseOptions({"--keys=" + dir + "/none.txt"}, &o);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message,
            "--keys: cannot read '" + dir + "/none.txt': No such file or directory");
  EXPECT_TRUE(automation::parseOptions({"--keys", dir}, &o)) << "a folder is no file";
}

// A key file is text read a line at a time, as a script: a line past the bound or holding a NUL is
// a bad line, and a file that cannot be read is an error, never an empty file.
TEST(KeysFile, ALongLineANulAndAReadErrorAreRefused) {
  std::string dir = makeTempDir();
  // The two texts with a NUL are built with an explicit length (9 and 11 bytes), because a string
  // made from the bare literal would end at the NUL and the case would test nothing. The long
  // lines sit on either side of the bound: 4097 bytes are refused, and 2 + 4094 = 4096 are
  // accepted.
  const struct {
    std::string text;  // "": the path is /proc/self/mem, which opens but cannot be read from 0
    std::string error;
  } cases[] = {
      {"W = up\n" + std::string(4097, '#') + "\n", ": keys line 2: longer than 4096 bytes"},
      {"# " + std::string(4094, '-') + "\nW = up\n", ""},  // 4096 bytes: the longest line
      {std::string("W\0x = up\n", 9), ": keys line 1: a NUL byte (a key file is text)"},
      {std::string("W = up # \0\n", 11), ": keys line 1: a NUL byte (a key file is text)"},
      {"", "--keys: cannot read '/proc/self/mem': Input/output error"},
  };
  for (auto& c : cases) {
    std::string path = "/proc/self/mem";
    // The assignment inside the constructor call also changes path, so loadKeys below reads the
    // file just written. Binary mode keeps the bytes as given.
    if (!c.text.empty()) std::ofstream(path = dir + "/k.txt", std::ios::binary) << c.text;
    std::vector<KeyBinding> out;
    auto f = automation::loadKeys(path, fakeLookup, &out);
    if (c.error.empty()) {
      // The message is evaluated only when the expectation fails, so an empty f is not
      // dereferenced on success.
      EXPECT_FALSE(f) << f->message;
      EXPECT_EQ(describe(out), "W=up@2;");
      continue;
    }
    ASSERT_TRUE(f) << c.error;
    // An expected error that starts with ':' is about a line and follows the file's path; the read
    // error names the option and is compared whole.
    EXPECT_EQ(f->message, c.error[0] == ':' ? path + c.error : c.error);
    std::string error;
    if (!c.text.empty()) {
      EXPECT_FALSE(automation::parseKeys(c.text, fakeLookup, &out, &error));
      EXPECT_EQ(": " + error, c.error) << "the text parses as the file does";
    }
  }
}

// The desktop program reads the file with SDL's key names before it opens anything: a wrong line
// is one line naming the file and the line, status 2, and no trace begun.
TEST(KeysProgram, ABadKeysFileStopsTheDesktopBeforeAnythingRuns) {
  std::string dir = makeTempDir();
  std::string good = dir + "/good.txt", bad = dir + "/k.txt";
  std::ofstream(good) << "Keypad 8 = up\nLeft Shift = button1\n";
  std::ofstream(bad) << "# mine\nLeft = up\nFoo = down\n";
  std::vector<std::string> env = proc::dummyDesktop(dir);
  auto r = proc::run({"--keys", bad, "--trace", dir + "/t.txt", "--frames", "1"}, dir, env);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zyrn: " + bad + ": keys line 3: unknown key 'Foo'\n");
  EXPECT_FALSE(std::ifstream(dir + "/t.txt")) << "nothing ran";
  // The counterpart of the refusal: the same program accepts two of SDL's own key names and runs
  // its three frames to a normal end.
  r = proc::run({"--keys", good, "--fps", "0", "--frames", "3"}, dir, env);
  EXPECT_EQ(r.status, 0) << r.err;
}

// Leaves the line at its default, which is why the layouts below all print "@0".
KeyBinding bind(const char* key, long id, DeviceInput input) {
  KeyBinding b;
  b.key = key;
  b.id = id;
  b.input = input;
  return b;
}

// A file replaces the defaults of the inputs it names and of the keys it names, nothing else.
TEST(KeysLayout, TheFileReplacesOnlyWhatItNames) {
  const std::vector<KeyBinding> defaults = {
      bind("Up", 1, DeviceInput::Up), bind("Left", 2, DeviceInput::Left),
      bind("W", 10, DeviceInput::Button1), bind("A", 12, DeviceInput::Button3),
      bind("Space", 20, DeviceInput::Tap)};
  // The expected strings also fix the order: the defaults that survive keep theirs, and the file's
  // bindings follow in file order. An input may end up with no key at all, as button1 does once W
  // is taken for up.
  const struct {
    std::vector<KeyBinding> file;
    const char* layout;
  } cases[] = {
      {{}, "Up=up@0;Left=left@0;W=button1@0;A=button3@0;Space=tap@0;"},
      // another key for the blue player's up: W goes, the rest stays
      {{bind("I", 30, DeviceInput::Button1)},
       "Up=up@0;Left=left@0;A=button3@0;Space=tap@0;I=button1@0;"},
      // W for the direction pad's up: Up loses up, W loses button1
      {{bind("W", 10, DeviceInput::Up)}, "Left=left@0;A=button3@0;Space=tap@0;W=up@0;"},
      // two keys for one input, the tap moved
      {{bind("K", 31, DeviceInput::Left), bind("J", 32, DeviceInput::Left),
        bind("Return", 33, DeviceInput::Tap)},
       "Up=up@0;W=button1@0;A=button3@0;K=left@0;J=left@0;Return=tap@0;"},
  };
  for (auto& c : cases)
    EXPECT_EQ(describe(automation::overlayKeys(defaults, c.file)), c.layout) << describe(c.file);
}

// What the device gets, frame by frame, for a story of presses and releases between frames.
struct Step {
  enum What { Press, Release, Repeat, PenDown, PenMove, PenUp, Tap, Frame } what;
  // The source that presses or releases a key; for the pen steps, the x coordinate.
  long source = 0;
  // The key code; for the pen steps the y coordinate, and for Frame the number of the frame.
  int code = 0;
  std::vector<std::string> expected = {};  // Frame: the events due after it
};

constexpr int L = 0x25, U = 0x26;

Step press(long source, int code) { return {Step::Press, source, code}; }
// A release names only its source, so HeldInput has to remember which key that source holds.
Step release(long source) { return {Step::Release, source}; }
Step frame(int n, std::vector<std::string> expected) {
  return {Step::Frame, 0, n, std::move(expected)};
}

// Runs one story through a fresh HeldInput, so nothing carries over from the story before. Each
// Frame step compares the whole list of events, so an empty list asserts that nothing was sent.
void play(const char* name, const std::vector<Step>& steps) {
  HeldInput in;
  for (const Step& s : steps) {
    Event e;
    switch (s.what) {
      case Step::Press:
      // A repeat is the same call as a press; HeldInput can tell it only by the source already
      // holding the key.
      case Step::Repeat:
        in.press(s.source, s.code);
        break;
      case Step::Release:
        in.release(s.source);
        break;
      case Step::PenDown:
      case Step::PenMove:
        e.kind = s.what == Step::PenDown ? Event::PenDown : Event::PenMove;
        e.x = static_cast<int>(s.source);
        e.y = s.code;
        in.stylus(e);
        break;
      case Step::PenUp:
        e.kind = Event::PenUp;
        in.stylus(e);
        break;
      case Step::Tap:
        in.tap();
        break;
      case Step::Frame: {
        std::vector<std::string> got;
        for (const Event& d : in.due(static_cast<uint64_t>(s.code)))
          got.push_back(automation::formatEvent(d));
        EXPECT_EQ(got, s.expected) << name << ", after frame " << s.code;
        break;
      }
    }
  }
  // A story must include enough frames to drain the queue. A key that is still down does not count
  // as waiting: one story below ends with left held.
  EXPECT_FALSE(in.waiting()) << name;
}

// The hold is counted in frames from the key-down. With a down after frame 5, the earliest up
// comes after frame 7, however soon the release arrived.
TEST(KeyHold, EveryPressIsSeenForTwoFrames) {
  play("a tap between two frames is down for two frames",
       {press(1, L), release(1), frame(5, {"5 key down left"}), frame(6, {}),
        frame(7, {"7 key up left"}), frame(8, {})});
  play("a release after one frame waits for the second",
       {press(1, L), frame(5, {"5 key down left"}), release(1), frame(6, {}),
        frame(7, {"7 key up left"})});
  play("a key held longer is released at once",
       {press(1, L), frame(5, {"5 key down left"}), frame(6, {}), release(1),
        frame(7, {"7 key up left"})});
  // The second press waits until the first has had its two frames, then goes down in the same
  // frame as the first one's up: down 5, up and down 7, up 9.
  play("two taps within one frame are two presses",
       {press(1, L), release(1), press(1, L), release(1), frame(5, {"5 key down left"}),
        frame(6, {}), frame(7, {"7 key up left", "7 key down left"}), frame(8, {}),
        frame(9, {"9 key up left"})});
  // The repeat does not restart the hold: the up comes at 7, two frames after the first down at 5,
  // not at 8.
  play("the auto-repeat is a key-down again", {press(1, L),
                                               frame(5, {"5 key down left"}),
                                               {Step::Repeat, 1, L},
                                               frame(6, {"6 key down left"}),
                                               release(1),
                                               frame(7, {"7 key up left"})});
  play("a repeat behind a waiting press adds nothing", {press(1, L),
                                                        {Step::Repeat, 1, L},
                                                        frame(5, {"5 key down left"}),
                                                        release(1),
                                                        frame(6, {}),
                                                        frame(7, {"7 key up left"})});
  // The second source's press sends no key-down of its own, and the first source's release sends
  // no up. By the time source 2 lets go the two frames are long over, so the up comes at the next
  // frame.
  play("a key held by two sources is down until both let go",
       {press(1, L), press(2, L), release(1), frame(5, {"5 key down left"}), frame(6, {}),
        frame(7, {}), release(2), frame(8, {"8 key up left"})});
  play("a release of a source holding nothing is nothing",
       {release(9), frame(5, {}), press(1, L), frame(6, {"6 key down left"}), release(9),
        frame(7, {}), frame(8, {})});
  play("another key is not held back by a waiting one",
       {press(1, L), release(1), press(2, U), frame(5, {"5 key down left", "5 key down up"}),
        release(2), frame(6, {}), frame(7, {"7 key up left", "7 key up up"})});
}

TEST(KeyHold, TheStylusAndTapsAreNeverHeld) {
  // The pen goes down, moves and lifts all in frame 5, while the key's release, made before them,
  // still waits for frame 7.
  play("stylus events keep their order and their frame",
       {press(1, L),
        release(1),
        {Step::PenDown, 10, 20},
        {Step::PenMove, 11, 21},
        {Step::PenUp},
        frame(5, {"5 key down left", "5 pen down 10 20", "5 pen move 11 21", "5 pen up"}),
        frame(6, {}),
        frame(7, {"7 key up left"})});
  play("a tap lands at the centre before the stylus has touched the screen",
       {{Step::Tap}, frame(1, {"1 tap 120 160"})});
  play("then where the stylus last went down; moves do not count",
       {{Step::PenDown, 30, 40},
        {Step::PenMove, 90, 90},
        {Step::PenUp},
        {Step::Tap},
        frame(2, {"2 pen down 30 40", "2 pen move 90 90", "2 pen up", "2 tap 30 40"})});
  // The tap made while the pen is down is dropped, not postponed: frame 3 holds only the one made
  // after the pen lifted.
  play("no tap while the stylus is down", {{Step::PenDown, 30, 40},
                                           {Step::Tap},
                                           frame(2, {"2 pen down 30 40"}),
                                           {Step::PenUp},
                                           {Step::Tap},
                                           frame(3, {"3 pen up", "3 tap 30 40"})});
}

TEST(KeyHold, APadThatGoesAwayLetsGoOfItsKeysOnly) {
  HeldInput in;
  in.press(0x10000, U);
  in.press(0x10005, L);
  in.press(7, device::kButton1);
  // Two frames pass first, so the minimum hold is over and the releases below take effect at the
  // very next frame.
  in.due(1);
  in.due(2);
  in.releaseRange(0x10000, 0x1000F);
  std::vector<std::string> got;
  for (const Event& e : in.due(3)) got.push_back(automation::formatEvent(e));
  EXPECT_EQ(got, (std::vector<std::string>{"3 key up up", "3 key up left"}));
  // Source 7 lies outside the range, so its key is still down, and its own release yields the
  // single event of frame 4.
  in.release(7);
  ASSERT_EQ(in.due(4).size(), 1u);
}

// A flood of presses within one frame (a stuck script, a toy) queues at most four presses of a
// key; the rest are dropped whole, so the key still ends up.
TEST(KeyHold, AFloodOfPressesIsBoundedAndEndsUp) {
  HeldInput in;
  // Four presses are kept. At two frames each they go down at frames 1, 3, 5 and 7, with the last
  // up at 9, well within the 29 frames asked for below.
  for (int i = 0; i < 100; ++i) {
    in.press(1, L);
    in.release(1);
  }
  int downs = 0, ups = 0;
  Event last;
  for (uint64_t n = 1; n < 30; ++n)
    for (const Event& e : in.due(n)) {
      (e.kind == Event::KeyDown ? downs : ups)++;
      last = e;
    }
  EXPECT_EQ(downs, 4);
  EXPECT_EQ(ups, 4);
  EXPECT_EQ(last.kind, Event::KeyUp);
  EXPECT_FALSE(in.waiting());
  in.press(1, L);
  EXPECT_EQ(in.due(30).size(), 1u) << "the key works again";
}

}  // namespace
