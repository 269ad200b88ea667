// The command line: every option's value, and a one-line error naming what is wrong.
#include "host/common/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "host/common/folders.h"
#include "support/device_fixture.h"

namespace {

using automation::Options;

// true when the arguments parse; else *error is the failure's message (always a usage failure).
bool parse(std::vector<std::string> args, Options* o, std::string* error) {
  // The result is empty on success and holds the failure otherwise, so the test below reads
  // inverted: nothing returned means the arguments were accepted. The options are filled in
  // through the pointer.
  auto failure = automation::parseOptions(args, o);
  if (!failure) return true;
  // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
  // returning bool cannot do. A wrong kind is recorded as a failure, and the message still reaches
  // the caller to be compared.
  EXPECT_EQ(failure->kind, automation::Failure::Usage) << failure->message;
  *error = failure->message;
  return false;
}

// The same for the folder helpers.
bool ok(const automation::Outcome& outcome, std::string* error) {
  // An Outcome is true when it holds a failure, the opposite of what the name of this helper
  // returns. On success *error is left as it was, so a caller must not read it then.
  if (outcome) *error = outcome->message;
  return !outcome;
}

// The values an option leaves behind when it is not given. Tests of single options rely on them to
// tell a value that was read from one that was already there.
TEST(Options, DefaultsWithoutArguments) {
  Options o;
  std::string error;
  // ASSERT stops here on a refusal, so the checks below do not judge a half-filled Options.
  ASSERT_TRUE(parse({}, &o, &error)) << error;
  EXPECT_FALSE(o.isHeadless());
  EXPECT_EQ(o.fps, 30);
  // Zero can only mean that --frames was not given, since the parser refuses a written 0.
  EXPECT_EQ(o.frames, 0u);
  // Zero lies outside the 1 to 16 that --scale accepts, so it stands for no scale chosen.
  EXPECT_EQ(o.desktop.scale, 0);
  EXPECT_EQ(o.profile, device::Profile::Portrait16);
  EXPECT_TRUE(o.dumps.empty());
}

// The two forms are the value as the next argument and the value after an equals sign; both are
// mixed in one command line. Nearly every value given differs from its default, so an option that
// was parsed but not stored shows up.
TEST(Options, ReadsEveryOptionInBothForms) {
  std::string dir = makeTempDir();
  std::string script = dir + "/s.txt";
  // The script has to exist before parsing, because the parser checks that it can be read. The
  // output files need not exist, only the folder they go in.
  std::ofstream(script) << "1 tap 1 1\n";
  Options o;
  std::string error;
  // All of these are accepted together: the desktop's options such as --scale and --mute do not
  // clash with --headless, and --audio-out requires it.
  ASSERT_TRUE(parse({"--headless",
                     "--script",
                     script,
                     "--record=" + dir + "/r.txt",
                     "--frames",
                     "12",
                     "--dump-frame",
                     "3:" + dir + "/a.png",
                     "--dump-frame=7:" + dir + "/b:c.png",
                     "--trace",
                     dir + "/t.txt",
                     "--device",
                     "grey4",
                     "--root",
                     dir,
                     "--fps=0",
                     "--scale",
                     "3",
                     "--fullscreen",
                     "--mute",
                     "--audio-out",
                     dir + "/m.wav",
                     "--instance-dir",
                     dir + "/i",
                     "--frame-times",
                     dir + "/f.txt"},
                    &o, &error))
      << error;
  EXPECT_TRUE(o.isHeadless());
  EXPECT_EQ(o.scriptPath, script);
  EXPECT_EQ(o.recordPath, dir + "/r.txt");
  EXPECT_EQ(o.frames, 12u);
  // A repeated --dump-frame adds an entry and does not replace the earlier one; the entries keep
  // the order of the command line.
  ASSERT_EQ(o.dumps.size(), 2u);
  EXPECT_EQ(o.dumps[0], std::make_pair(uint64_t{3}, dir + "/a.png"));
  // The argument is 7:, the folder, then /b:c.png. Cutting at the last colon would leave a frame
  // number that is no number, so only the first one separates and the file's name may hold others.
  EXPECT_EQ(o.dumps[1], std::make_pair(uint64_t{7}, dir + "/b:c.png"))
      << "split at the first colon";
  EXPECT_EQ(o.tracePath, dir + "/t.txt");
  EXPECT_EQ(o.profile, device::Profile::Grey4);
  EXPECT_EQ(o.root, dir);
  // Zero is a legal rate here, unlike for --frames and --scale, and it differs from the default
  // 30.
  EXPECT_EQ(o.fps, 0);
  EXPECT_EQ(o.desktop.scale, 3);
  EXPECT_TRUE(o.desktop.fullscreen);
  EXPECT_TRUE(o.desktop.mute);
  EXPECT_EQ(o.headless.audioOut, dir + "/m.wav");
  EXPECT_EQ(o.instanceDir, dir + "/i");
  EXPECT_EQ(o.desktop.frameTimes, dir + "/f.txt");
}

// Portrait16 is also the default, so its row would pass even if the value were ignored; the other
// five rows prove that the name is read.
TEST(Options, EveryProfileName) {
  const struct {
    const char* name;
    device::Profile p;
  } cases[] = {{"portrait16", device::Profile::Portrait16}, {"wide16", device::Profile::Wide16},
               {"rotated16", device::Profile::Rotated16},   {"grey4", device::Profile::Grey4},
               {"h3800", device::Profile::H3800},           {"other8", device::Profile::Other8}};
  for (auto& c : cases) {
    // A new Options for each name, so that the profile of the row before cannot pass for this one.
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--device", c.name}, &o, &error)) << error;
    EXPECT_EQ(o.profile, c.p);
  }
}

// Each row pairs a command line with the exact message. The numeric rows try both sides of the
// limits: --scale takes 1 to 16, so 0 and 17 are refused. The twenty nines exceed the largest
// 64-bit number, 18446744073709551615, and must be refused like any other bad text, not wrapped or
// clamped to a count.
TEST(Options, RefusesWithOneLineNamingTheCulprit) {
  // A real folder serves two kinds of rows: given as a file it must be refused as a folder, and
  // with a missing name added it gives a path whose parent exists but whose last part does not.
  std::string dir = makeTempDir();
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--jump"}, "unknown option '--jump' (see --help)"},
      {{"--jump=3"}, "unknown option '--jump' (see --help)"},
      {{"-x"}, "unknown option '-x' (see --help)"},
      {{"extra"}, "unexpected argument 'extra' (see --help)"},
      {{"--frames"}, "option '--frames' needs a value"},
      {{"--headless=yes"}, "option '--headless' takes no value"},
      {{"--frames", "0"}, "--frames: bad value '0' (a number of frames, 1 or more)"},
      {{"--frames", "-3"}, "--frames: bad value '-3' (a number of frames, 1 or more)"},
      {{"--frames", "5x"}, "--frames: bad value '5x' (a number of frames, 1 or more)"},
      {{"--frames", "99999999999999999999"},
       "--frames: bad value '99999999999999999999' (a number of frames, 1 or more)"},
      {{"--fps", "1001"}, "--fps: bad value '1001' (0 to 1000)"},
      // One spelling of a number, as in scripts and recordings: no leading zero, no sign.
      {{"--fps", "02"}, "--fps: bad value '02' (0 to 1000)"},
      {{"--fps", "00"}, "--fps: bad value '00' (0 to 1000)"},
      {{"--fps", "+2"}, "--fps: bad value '+2' (0 to 1000)"},
      {{"--scale", "03"}, "--scale: bad value '03' (1 to 16)"},
      {{"--frames", "010"}, "--frames: bad value '010' (a number of frames, 1 or more)"},
      {{"--fps="}, "--fps: bad value '' (0 to 1000)"},
      {{"--scale", "0"}, "--scale: bad value '0' (1 to 16)"},
      {{"--scale", "17"}, "--scale: bad value '17' (1 to 16)"},
      {{"--device", "vga"},
       "--device: bad value 'vga' (portrait16, wide16, rotated16, grey4, h3800 or other8)"},
      {{"--dump-frame", "5"}, "--dump-frame: bad value '5' (N:FILE, N 1 or more)"},
      {{"--dump-frame", "0:f.png"}, "--dump-frame: bad value '0:f.png' (N:FILE, N 1 or more)"},
      {{"--dump-frame", "5:"}, "--dump-frame: bad value '5:' (N:FILE, N 1 or more)"},
      {{"--dump-frame", "a:f.png"}, "--dump-frame: bad value 'a:f.png' (N:FILE, N 1 or more)"},
      {{"--dump-frame", "1:/nonexistent/f.png"},
       "--dump-frame: cannot write '/nonexistent/f.png': No such file or directory"},
      {{"--trace", "/nonexistent/t.txt"},
       "--trace: cannot write '/nonexistent/t.txt': No such file or directory"},
      {{"--trace", dir}, "--trace: cannot write '" + dir + "': it is a folder"},
      {{"--headless", "--record", "/nonexistent/r.txt"},
       "--record: cannot write '/nonexistent/r.txt': No such file or directory"},
      {{"--script", dir + "/missing.txt"},
       "--script: cannot read '" + dir + "/missing.txt': No such file or directory"},
      {{"--script", dir}, "--script: cannot read '" + dir + "': it is a folder"},
      {{"--root", dir + "/missing"}, "--root: no such folder '" + dir + "/missing'"},
      {{"--audio-out", dir + "/m.wav"}, "--audio-out works with --headless only"},
      {{"--trace", ""}, "--trace: bad value '' (a file name)"},
  };
  for (auto& c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, &o, &error)) << c.args[0];
    // The whole text is compared, not a part, so changing the wording of a message in the parser
    // means changing its row here.
    EXPECT_EQ(error, c.error) << c.args[0];
    // Callers may print the message as a single line, whatever the argument was.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// --replay takes the fps and the device from the recording's header; a command line that says
// otherwise is refused, one that says the same is fine.
TEST(Options, ReplayTakesTheRecordingsFpsAndDevice) {
  // Two files with the same event, one with the recording's header and one without, so that the
  // header alone decides whether --replay accepts it.
  std::string dir = makeTempDir();
  std::string rec = dir + "/r.txt", plain = dir + "/s.txt";
  // 45 and wide16 both differ from the defaults 30 and portrait16; otherwise the checks below
  // would pass without the header being read.
  std::ofstream(rec) << "# zyrn-recording 2 clock=paced-virtual-1 fps=45 device=wide16 version=0\n"
                        "3 tap 1 1\n";
  std::ofstream(plain) << "3 tap 1 1\n";
  Options o;
  std::string error;
  ASSERT_TRUE(parse({"--headless", "--replay", rec}, &o, &error)) << error;
  EXPECT_EQ(o.fps, 45);
  EXPECT_EQ(o.profile, device::Profile::Wide16);
  EXPECT_EQ(o.scriptPath, rec) << "its events are the script";
  // The same values written out are accepted. The event file and the rate come from the recording
  // either way.
  ASSERT_TRUE(parse({"--replay", rec, "--fps", "45", "--device", "wide16"}, &o, &error)) << error;

  // The first row gives --fps 30, which is also the default: the parser must remember that the
  // option was written, as comparing the value with the default would let it through. The second
  // puts --device before --replay, so the conflict has to be found whatever the order of the
  // arguments.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"--replay", rec, "--fps", "30"},
       "--fps 30 conflicts with the recording's fps=45 (leave --fps out)"},
      {{"--device", "grey4", "--replay", rec},
       "--device grey4 conflicts with the recording's device=wide16 (leave --device out)"},
      {{"--replay", rec, "--script", plain}, "--replay and --script cannot be used together"},
      {{"--replay", plain},
       "--replay: '" + plain +
           "': not a recording (no '# zyrn-recording' first line); a plain "
           "script plays with --script"},
      {{"--replay", dir + "/missing.txt"},
       "--replay: cannot read '" + dir + "/missing.txt': No such file or directory"},
  };
  // Each refusal parses into its own Options, since o already holds the values of a successful
  // replay.
  for (auto& c : refused) {
    Options r;
    EXPECT_FALSE(parse(c.args, &r, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// A plain search for each name anywhere in the text, so this test says nothing of the layout; the
// next one does.
TEST(Options, HelpNamesEveryOption) {
  std::string help = automation::helpText();
  for (const char* name :
       {"--headless",    "--script",    "--record", "--replay", "--frames", "--dump-frame",
        "--trace",       "--device",    "--root",   "--fps",    "--scale",  "--fullscreen",
        "--mute",        "--audio-out", "--export", "--from",   "--to",     "--instance-dir",
        "--frame-times", "--help",      "--version"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
}

// Every entry of the help is a term, then two spaces or more before its text, or a term alone
// on its line with its text below: the manual page is made from the help and reads the first
// double space as the term's end (one space made "--net-timeout SECONDS network: end ..." all
// term).
TEST(Options, HelpEntriesEndTheirTermWithTwoSpaces) {
  // The help is read line by line as the text a user sees, with two headings opening a list of
  // entries and an empty line closing it.
  std::istringstream help(automation::helpText());
  bool inEntries = false;
  int entries = 0;
  for (std::string line; std::getline(help, line);) {
    // The heading itself is not counted, and text outside the two lists is not held to the rule,
    // even where it names options.
    if (line == "Options:" || line == "Desktop keys:")
      inEntries = true;
    else if (line.empty())
      inEntries = false;
    else if (inEntries && line.compare(0, 3, "  -") == 0) {
      // An entry starts with exactly two spaces and a dash; a continuation line is indented
      // further and does not match. The term is cut from column 2 up to the next double space.
      // When there is none, find returns npos, and the huge length that results is cut by substr
      // at the line's end, which gives the whole line.
      ++entries;
      // Up to the first double space, or the whole line for a term alone (its text below).
      std::string term = line.substr(2, line.find("  ", 2) - 2);
      // The term is the option and at most its value's name: a longer one swallowed the text.
      size_t words = 1 + std::count(term.begin(), term.end(), ' ');
      // For a line such as "  --fps N  text" the term is "--fps N": one space, so two words, which
      // passes. With a single space before the text the cut comes later or not at all, and the
      // count goes over two.
      EXPECT_LE(words, 2u) << "the term runs into its text: " << line;
    }
  }
  // Keeps the loop from passing on nothing: if a heading were reworded, no line would count as an
  // entry and no term would be checked.
  EXPECT_GT(entries, 20);
}

// The device's profiles come from one table: each name parses back to its profile, and --help
// and the --device refusal list every one of them.
TEST(Options, HelpAndErrorsListEveryDeviceProfile) {
  std::string help = automation::helpText(), error;
  Options o;
  // The refusal is wanted for its message, which the loop below searches for each name.
  EXPECT_FALSE(parse({"--device", "vga"}, &o, &error));
  auto names = device::profileNames();
  // A fatal check, as front() below needs a list that is not empty. A new profile has to raise
  // this number and should get a row in EveryProfileName.
  ASSERT_EQ(names.size(), 6u);
  // Ties the order of the table to the default of Options: moving another profile to the front, or
  // changing the default, breaks this unless both change together.
  EXPECT_EQ(names.front(), device::profileName(Options().profile)) << "the first is the default";
  EXPECT_NE(help.find(names.front() + " (default)"), std::string::npos) << help;
  for (const std::string& n : names) {
    device::Profile p;
    // p has no value until the parse succeeds, so a failure must end the test before p is read.
    ASSERT_TRUE(device::parseProfile(n, &p)) << n;
    EXPECT_EQ(device::profileName(p), n);
    EXPECT_NE(help.find(n), std::string::npos) << n;
    EXPECT_NE(error.find(n), std::string::npos) << n << " in " << error;
  }
}

TEST(Options, ScriptErrorsNameTheFileAndTheLine) {
  std::string path = makeTempDir() + "/s.txt";
  std::ofstream(path) << "# fine\n1 tap 1 1\n2 jump\n";
  std::vector<automation::Event> events;
  std::string error;
  EXPECT_FALSE(ok(automation::loadScript(path, &events), &error));
  EXPECT_EQ(error, path + ": script line 3: unknown event 'jump'");
}

// A given folder is returned as it was written. A missing one is an error with the same text as
// the parser's own for --root, and no other folder is tried in its place.
TEST(Options, StorageRootPrefersTheOneGiven) {
  std::string dir = makeTempDir(), root, error;
  ASSERT_TRUE(ok(automation::findStorageRoot(dir, &root), &error));
  EXPECT_EQ(root, dir);
  EXPECT_FALSE(ok(automation::findStorageRoot(dir + "/nope", &root), &error));
  EXPECT_EQ(error, "--root: no such folder '" + dir + "/nope'");
}

// The cases run from accepted to refused: a folder to be created, the same one again, then one
// open to others, a link, a plain file and a path without a parent.
TEST(PrivateFolder, CreatesItClosedAndRefusesOpenOnes) {
  std::string base = makeTempDir(), error;
  std::string made = base + "/made";
  ASSERT_TRUE(ok(automation::preparePrivateFolder(made), &error)) << error;
  // Zeroed first, and the stat is checked with ASSERT, so the mode below is read only from a
  // successful call.
  struct stat st {};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  // The mask drops the bits for the file's type, which st_mode also carries, and leaves the
  // permissions: all for the owner, none for the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ok(automation::preparePrivateFolder(made), &error))
      << "an existing private folder is fine";

  std::string open = base + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // The mode is set by chmod because mkdir's own is reduced by the process's umask, which could
  // take away the very bits this case needs. The folder must be refused as it is, with the mode
  // named in the message.
  chmod(open.c_str(), 0755);
  EXPECT_FALSE(ok(automation::preparePrivateFolder(open), &error));
  EXPECT_EQ(error, "instance folder '" + open + "': open to other users (needs mode 0700)");

  // The link points to the folder that was just accepted, so its target is fine and the refusal
  // can come only from the link itself.
  std::string link = base + "/link";
  ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ok(automation::preparePrivateFolder(link), &error)) << "a link is not followed";
  EXPECT_EQ(error, "instance folder '" + link + "': not a folder");

  // A plain file in the folder's place. Only the refusal is checked here, as for the missing
  // parent below.
  std::string file = base + "/file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(ok(automation::preparePrivateFolder(file), &error));

  // Only the last folder of a path is created; parents that do not exist are not made on the way.
  EXPECT_FALSE(ok(automation::preparePrivateFolder(base + "/no/such/parent"), &error));
}

TEST(PrivateFolder, TemporaryFoldersAreFreshAndClosed) {
  std::string a = automation::makePrivateTempDir(), b = automation::makePrivateTempDir();
  // An empty name would make the stat below meaningless, so the test stops here.
  ASSERT_FALSE(a.empty());
  // Two calls in a row must not share a folder, or two instances would share their files.
  EXPECT_NE(a, b);
  struct stat st {};
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing was put in either folder, so rmdir, which removes only empty ones, is enough.
  rmdir(a.c_str());
  rmdir(b.c_str());
}

// The network's options: --host's port may be left out (the next argument is then another
// option), --join and --watch take HOST[:PORT], and what cannot go together is refused.
TEST(Options, NetworkSessions) {
  using Mode = automation::NetOptions::Mode;
  // The rows with --headless after --host show the lookahead: 9000 is taken as the port, while
  // --headless is left to be parsed as an option of its own. Port 0 is allowed for --host, but
  // --join and --watch need a real port to connect to.
  const struct {
    std::vector<std::string> args;
    Mode mode;
    uint16_t port;
    std::string address;
  } good[] = {
      {{"--host"}, Mode::Host, automation::kDefaultNetPort, ""},
      {{"--host", "0"}, Mode::Host, 0, ""},
      {{"--host", "9000", "--headless"}, Mode::Host, 9000, ""},
      {{"--host", "--headless"}, Mode::Host, automation::kDefaultNetPort, ""},
      {{"--host=65535"}, Mode::Host, 65535, ""},
      {{"--join", "192.0.2.7"}, Mode::Join, automation::kDefaultNetPort, "192.0.2.7"},
      {{"--join=localhost:9000"}, Mode::Join, 9000, "localhost"},
      {{"--watch", "game-host.lan:1"}, Mode::Watch, 1, "game-host.lan"},
  };
  for (auto& c : good) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse(c.args, &o, &error)) << c.args[0] << ": " << error;
    EXPECT_EQ(o.net.mode, c.mode) << c.args[0];
    EXPECT_EQ(o.net.port, c.port) << c.args[0];
    EXPECT_EQ(o.net.address, c.address) << c.args[0];
  }
  // The options that go with a session, tried together on a host: --input-delay is refused for the
  // other modes.
  Options o;
  std::string error;
  ASSERT_TRUE(
      parse({"--host", "--input-delay", "3", "--password", "pw", "--net-timeout", "2"}, &o, &error))
      << error;
  EXPECT_EQ(o.net.inputDelay, 3);
  EXPECT_EQ(o.net.password, "pw");
  // The option is in seconds and the field in milliseconds: 2 becomes 2000.
  EXPECT_EQ(o.net.timeoutMs, 2000);

  // 65536 is one more than a 16-bit port can hold and would wrap to 0, which --host accepts, so
  // the range must be checked before the value is narrowed. The rows with a valid value but a
  // wrong partner, such as --input-delay with --join, are refused for the combination, not for the
  // value.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"--host", "65536"}, "--host: bad value '65536' (a port, 0 to 65535)"},
      // An empty value is a value (a shell's unset variable), never the default port.
      {{"--host", ""}, "--host: bad value '' (a port, 0 to 65535, or ws://RELAY[:PORT])"},
      {{"--host=", "--headless"},
       "--host: bad value '' (a port, 0 to 65535, or ws://RELAY[:PORT])"},
      {{"--join", ""}, "--join: bad value '' (HOST[:PORT])"},
      {{"--join", "h:0"}, "--join: bad value 'h:0' (HOST[:PORT], PORT 1 to 65535)"},
      {{"--join", "h:"}, "--join: bad value 'h:' (HOST[:PORT], PORT 1 to 65535)"},
      {{"--join", ":7466"}, "--join: bad value ':7466' (HOST[:PORT])"},
      {{"--join", "a b"}, "--join: bad value 'a b' (HOST[:PORT], HOST a name or IPv4 address)"},
      {{"--watch", "h;rm"}, "--watch: bad value 'h;rm' (HOST[:PORT], HOST a name or IPv4 address)"},
      {{"--host", "--join", "h"}, "--host, --join and --watch exclude each other"},
      {{"--join", "h", "--watch", "h"}, "--host, --join and --watch exclude each other"},
      {{"--host", "--input-delay", "0"}, "--input-delay: bad value '0' (1 to 8)"},
      {{"--host", "--input-delay", "9"}, "--input-delay: bad value '9' (1 to 8)"},
      {{"--join", "h", "--input-delay", "2"},
       "--input-delay works with --host only (the others take the host's)"},
      {{"--password", "pw"},
       "--password and --net-timeout work with --host, --join or --watch only"},
      {{"--host", "--password", ""}, "--password: bad value '' (1 to 200 bytes)"},
      {{"--host", "--net-timeout", "0"}, "--net-timeout: bad value '0' (1 to 600)"},
  };
  for (auto& c : bad) {
    // The message goes into the error declared above the table; each refusal overwrites it before
    // it is compared.
    Options refused;
    EXPECT_FALSE(parse(c.args, &refused, &error)) << c.args[0];
    EXPECT_EQ(error, c.error) << c.args[0];
  }
}

}  // namespace

namespace {

// Every option that names a file goes through the one list of files the checks read
// (automation::fileUses): each option of --help that takes a FILE, naming the file --trace (or
// --record) writes, is refused as the same file. An option added without its row fails here.
TEST(Options, EveryOptionNamingAFileIsInTheFileChecks) {
  // The file is named by both options of each pair, so it has to exist for those that read it and
  // be writable for those that write it.
  std::string dir = makeTempDir(), file = dir + "/f";
  // One file every reader takes: a recording's header is a comment to scripts and key files.
  std::ofstream(file)
      << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1\n";
  // The clip gets a path of its own because of its extension, and the recording is a second file,
  // so that the only clash in the clip's case is between the clip and the trace.
  const std::string clipFile = dir + "/f.mp4", recording = dir + "/r.txt";
  std::ofstream(recording) << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 "
                              "version=1\n10 key press up\n";
  std::istringstream help(automation::helpText());
  // Counts the options found in the help, so that the loop cannot pass by finding none.
  int named = 0;
  for (std::string line; std::getline(help, line);) {
    std::istringstream words(line);
    std::string option, value;
    words >> option >> value;
    // The second word of the line decides: FILE alone, or something before :FILE. N:FILE has six
    // characters, so the last five are compared from position 1. The size is checked first, as
    // size() - 5 would wrap for a shorter word.
    const bool names =
        value == "FILE" || (value.size() > 5 && value.compare(value.size() - 5, 5, ":FILE") == 0);
    // rfind with position 0 tests only the line's start, so this skips continuation lines,
    // headings and options that take no file.
    if (option.rfind("--", 0) != 0 || !names) continue;
    ++named;
    // --export writes a clip (named .mp4) of a recording (another file).
    const bool clip = option == "--export";
    const std::string at = clip ? clipFile : file;
    const std::string given = value == "FILE" ? at : "1:" + at;  // N:FILE
    // The partner is --trace, except for --trace itself, which is paired with --record; a repeated
    // --trace would not be a clash between two options.
    std::vector<std::string> args = {option, given, option == "--trace" ? "--record" : "--trace",
                                     at};
    // Without --headless this option is refused for that reason, and the message looked for below
    // would not be the one returned.
    if (option == "--audio-out") args.push_back("--headless");
    if (clip) args.insert(args.end(), {"--replay", recording});
    Options o;
    // Called directly and not through parse(): here a failure is the expected result, and
    // ASSERT_TRUE checks that there is one before its message is read.
    auto f = automation::parseOptions(args, &o);
    ASSERT_TRUE(f) << option << " is not checked against the other files";
    EXPECT_NE(f->message.find("is the same file as"), std::string::npos)
        << option << ": " << f->message;
    // The second half gives the option without a clash, so the parse succeeds and fileUses can be
    // asked whether it reports the path. This catches an option that is compared in the parser but
    // absent from the list.
    bool listed = false;
    Options alone;
    // --mute only fills the place where --audio-out needs --headless; it names no file.
    std::vector<std::string> one = {option, given,
                                    option == "--audio-out" ? "--headless" : "--mute"};
    if (clip) one = {option, given, "--replay", recording};
    // If this parse were refused, listed would stay false and the check below would fail, so a
    // refusal is not passed over.
    if (!automation::parseOptions(one, &alone))
      for (const auto& u : automation::fileUses(alone)) listed = listed || u.path == at;
    EXPECT_TRUE(listed) << option << " is missing from fileUses";
  }
  EXPECT_GE(named, 8) << "the options of --help that name a file";
}

// A relay's address, ws://HOST[:PORT][/PATH] (wss: TLS), and the room code last for --join and
// --watch; the default ports are the web's (80, 443), the path "/relay".
TEST(Options, RelayRooms) {
  using Mode = automation::NetOptions::Mode;
  // For --join and --watch the last part of the path is the room and the rest is the path:
  // /play/k3m9qz7t gives /play and k3m9qz7t, with the letters' case kept. When the room is the
  // only part, the path falls back to /relay. A host has no room yet, and the slash at the end of
  // /zyrn/ is dropped.
  const struct {
    std::vector<std::string> args;
    Mode mode;
    std::string relay, address;
    uint16_t port;
    std::string path, room;
  } good[] = {
      {{"--host", "ws://127.0.0.1:8080"}, Mode::Host, "ws", "127.0.0.1", 8080, "/relay", ""},
      {{"--host", "ws://relay.example", "--headless"},
       Mode::Host,
       "ws",
       "relay.example",
       80,
       "/relay",
       ""},
      {{"--host=wss://relay.example/zyrn/"}, Mode::Host, "wss", "relay.example", 443, "/zyrn", ""},
      {{"--join", "ws://h:9/K3M9QZ7T"}, Mode::Join, "ws", "h", 9, "/relay", "K3M9QZ7T"},
      {{"--watch", "wss://h/play/k3m9qz7t"}, Mode::Watch, "wss", "h", 443, "/play", "k3m9qz7t"},
  };
  for (auto& c : good) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse(c.args, &o, &error)) << c.args[0] << ": " << error;
    EXPECT_EQ(o.net.mode, c.mode) << c.args[0];
    EXPECT_EQ(o.net.relay, c.relay) << c.args[0];
    EXPECT_EQ(o.net.address, c.address) << c.args[0];
    EXPECT_EQ(o.net.port, c.port) << c.args[0];
    EXPECT_EQ(o.net.relayPath, c.path) << c.args[0];
    EXPECT_EQ(o.net.room, c.room) << c.args[0];
  }
  // The ending shared by the rows where the code is absent or too short. ABCD;EFG has the right
  // eight characters but one that is not allowed, and gets the shorter message.
  const std::string code = " (ws://HOST[:PORT]/CODE, CODE the room's 8 letters and digits)";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"--join", "ws://h:9"}, "--join: bad value 'ws://h:9'" + code},
      {{"--join", "ws://h/ABC"}, "--join: bad value 'ws://h/ABC'" + code},
      {{"--watch", "ws://h/ABCD;EFG"},
       "--watch: bad value 'ws://h/ABCD;EFG' (ws://HOST[:PORT]/CODE)"},
      {{"--host", "ws://h:0"}, "--host: bad value 'ws://h:0' (ws://HOST[:PORT], PORT 1 to 65535)"},
      {{"--host", "ws://:80"}, "--host: bad value 'ws://:80' (ws://HOST[:PORT])"},
      {{"--host", "ws://h/a b"}, "--host: bad value 'ws://h/a b' (ws://HOST[:PORT])"},
  };
  for (auto& c : bad) {
    Options refused;
    std::string error;
    // The label is the address, since the option's name is the same in several rows.
    EXPECT_FALSE(parse(c.args, &refused, &error)) << c.args[1];
    EXPECT_EQ(error, c.error) << c.args[1];
  }
}

// --sync-test K: K from 1 to 64, headless only, never with the clip, the viewer's feed or a
// network session.
TEST(Options, SyncTest) {
  const std::string dir = makeTempDir();
  const std::string rec = dir + "/r.rec";
  // A header without events is enough, as these tests only parse the command line and play
  // nothing.
  std::ofstream(rec)
      << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1.0.0\n";
  // Both ends of the range and a value inside it; the first table of refusals tries 0 and 65, the
  // neighbours just outside.
  for (const char* k : {"1", "2", "64"}) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--headless", "--sync-test", k}, &o, &error)) << error;
    EXPECT_EQ(o.headless.syncTest, std::stoi(k));
  }
  // In the rows on combinations each option has a value that is good by itself: the recording
  // exists, and port 0 is a legal one for --host. What is refused is the pairing with --sync-test.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"--headless", "--sync-test", "0"}, "--sync-test: bad value '0' (1 to 64)"},
      {{"--headless", "--sync-test", "65"}, "--sync-test: bad value '65' (1 to 64)"},
      {{"--headless", "--sync-test", "07"}, "--sync-test: bad value '07' (1 to 64)"},
      {{"--headless", "--sync-test="}, "--sync-test: bad value '' (1 to 64)"},
      {{"--sync-test", "2"}, "--sync-test works with --headless only"},
      {{"--headless", "--sync-test", "2", "--replay", rec, "--feed", "1"},
       "--sync-test cannot be used with --export or --feed"},
      {{"--headless", "--sync-test", "2", "--replay", rec, "--export", dir + "/c.gif", "--to", "1"},
       "--sync-test cannot be used with --export or --feed"},
      {{"--headless", "--sync-test", "2", "--host", "0"},
       "--sync-test cannot be used with --host, --join or --watch"},
      {{"--headless", "--sync-test", "2", "--replay", rec, "--feed-server"},
       "--sync-test cannot be used with --export or --feed"},
  };
  for (auto& c : bad) {
    Options o;
    std::string error;
    // The label is the expected message because nearly every row starts with --headless, which
    // would not tell them apart.
    EXPECT_FALSE(parse(c.args, &o, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// --feed-server: with --replay only, headless by itself, never with the other outputs that take
// the frames or the sound.
TEST(Options, FeedServer) {
  const std::string dir = makeTempDir();
  const std::string rec = dir + "/r.rec";
  std::ofstream(rec)
      << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 version=1.0.0\n";
  Options o;
  std::string error;
  ASSERT_TRUE(parse({"--replay", rec, "--feed-server"}, &o, &error)) << error;
  EXPECT_TRUE(o.headless.feedServer);
  // No --headless was given: the option alone makes the run headless, so isHeadless() has to take
  // it into account and not just the written flag.
  EXPECT_TRUE(o.isHeadless());
  // The first row lacks the recording; the others have it, so they reach the check against the
  // other outputs. --headless is left out of the --audio-out row as well, and the message is still
  // the one about the combination.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"--feed-server"}, "--feed-server needs --replay FILE"},
      {{"--replay", rec, "--feed-server", "--feed", "1"},
       "--feed-server cannot be used with --export, --audio-out or --feed"},
      {{"--replay", rec, "--feed-server", "--audio-out", dir + "/a.wav"},
       "--feed-server cannot be used with --export, --audio-out or --feed"},
      {{"--replay", rec, "--feed-server", "--export", dir + "/c.gif", "--to", "1"},
       "--feed-server cannot be used with --export, --audio-out or --feed"},
  };
  for (auto& c : bad) {
    Options refused;
    // A message of its own for each row, so that one left over from the row before cannot match.
    std::string why;
    EXPECT_FALSE(parse(c.args, &refused, &why)) << c.error;
    EXPECT_EQ(why, c.error);
  }
}

}  // namespace
