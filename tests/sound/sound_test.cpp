// The sound library stand-in through its published operations, heard through device::renderAudio:
// the trace, the sample cache, unusable files, the two independent volumes, samples over the music
// and over each other, effects without music, FSOUND_Close, the system sound player, and a
// deterministic mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/fmod.h"
#include "platform/win.h"
#include "support/device_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kFolder = "/Program Files/Zyrn/";
const std::string kMusic = kFolder + "quindo-zyrne.s3m";

void put16(std::vector<unsigned char>& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>(v >> 8 & 0xFF));
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A PCM WAV file: `frames` frames of a 440 Hz square wave at `level` of full scale.
std::vector<unsigned char> wavFile(int rate, int channels, int bits, int frames,
                                   double level = 0.5) {
  std::vector<unsigned char> data;
  for (int i = 0; i < frames; ++i) {
    double v = ((i * 440 / rate) % 2 ? 1.0 : -1.0) * level;
    for (int c = 0; c < channels; ++c) {
      if (bits == 8)
        data.push_back(static_cast<unsigned char>(128 + v * 127));
      else
        put16(data, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)));
    }
  }
  std::vector<unsigned char> out{'R', 'I', 'F', 'F'};
  put32(out, static_cast<uint32_t>(36 + data.size()));
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<unsigned char>(c));
  put32(out, 16);
  put16(out, 1);
  put16(out, static_cast<unsigned>(channels));
  put32(out, static_cast<uint32_t>(rate));
  put32(out, static_cast<uint32_t>(rate * channels * bits / 8));
  put16(out, static_cast<unsigned>(channels * bits / 8));
  put16(out, static_cast<unsigned>(bits));
  for (char c : std::string("data")) out.push_back(static_cast<unsigned char>(c));
  put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<int16_t> render(int frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5555);
  device::renderAudio(out.data(), frames);
  return out;
}

double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

bool silent(const std::vector<int16_t>& s) {
  for (int16_t v : s)
    if (v != 0) return false;
  return true;
}

int lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A booted device whose storage holds the generated module and samples, and test files beside them.
class SoundTest : public DeviceTest {
 protected:
  void SetUp() override {
    root_ = makeTempDir();
    fs::create_directories(root_ + kFolder);
    for (const char* name : {"quindo-zyrne.s3m", "cycle.wav", "cycleturn.wav", "cycledead.wav"})
      fs::copy_file(std::string(ZYRN_TEST_DEVICE_ROOT) + kFolder + name, root_ + kFolder + name);
    write("tone.wav", wavFile(22050, 1, 16, 22050));
    DeviceOptions o;
    o.root = root_;
    o.runStartUp = false;
    start(o);
  }
  void write(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ofstream(root_ + kFolder + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  FSOUND_SAMPLE* load(const std::string& name) {
    return FSOUND_Sample_Load(FSOUND_UNMANAGED, (kFolder + name).c_str(), 41, 0);
  }
  // The menu's start: mixer, song at the given volume, playing.
  FMUSIC_MODULE* startMusic(int volume) {
    FSOUND_Init(22050, 32, 2);
    FMUSIC_MODULE* song = FMUSIC_LoadSong(kMusic.c_str());
    FMUSIC_SetMasterVolume(song, volume);
    FMUSIC_PlaySong(song);
    return song;
  }
  std::string root_;
};

TEST_F(SoundTest, EveryCallGoesToTheTraceWithItsArguments) {
  FMUSIC_MODULE* song = startMusic(40);
  FSOUND_SetSFXMasterVolume(40);
  FSOUND_SAMPLE* s = load("cycleturn.wav");
  FSOUND_PlaySound(FSOUND_FREE, s);
  FMUSIC_SetMasterVolume(nullptr, 18);
  FSOUND_PlaySound(FSOUND_FREE, nullptr);
  FSOUND_Close();
  (void)song;
  std::vector<std::string> expected = {
      "sound FSOUND_Init 22050 32 2",
      "sound FMUSIC_LoadSong /Program Files/Zyrn/quindo-zyrne.s3m",
      "sound FMUSIC_SetMasterVolume quindo-zyrne.s3m 40",
      "sound FMUSIC_PlaySong quindo-zyrne.s3m",
      "sound FSOUND_SetSFXMasterVolume 40",
      "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycleturn.wav 41 0",
      "sound FSOUND_PlaySound -1 cycleturn.wav",
      "sound FMUSIC_SetMasterVolume null 18",
      "sound FSOUND_PlaySound -1 null",
      "sound FSOUND_Close"};
  EXPECT_EQ(soundCalls(), expected);
}

TEST_F(SoundTest, SamplesAreCachedByPathWhateverTheSeparators) {
  FSOUND_Init(22050, 32, 2);
  FSOUND_SAMPLE* a = load("cycle.wav");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(load("cycle.wav"), a);
  EXPECT_EQ(FSOUND_Sample_Load(-2, "\\Program Files\\Zyrn\\cycle.wav", 41, 0), a);
  EXPECT_EQ(FSOUND_Sample_Load(-2, "Program Files/Zyrn//cycle.wav", 41, 0), a);
  FSOUND_SAMPLE* b = load("cycleturn.wav");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // A thousand loads, as training makes one per pass, still play.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(load("cycleturn.wav"), b);
  EXPECT_GE(FSOUND_PlaySound(FSOUND_FREE, b), 0);
}

struct BadFile {
  const char* label;
  std::vector<unsigned char> bytes;  // empty with missing: no file at all
  bool missing;
};

TEST_F(SoundTest, UnusableSamplesGiveNullAndOneLineOnStandardErrorEach) {
  std::vector<unsigned char> cut = wavFile(22050, 1, 16, 100);
  cut.resize(30);  // the header stops inside the fmt chunk
  std::vector<unsigned char> adpcm = wavFile(22050, 1, 16, 100);
  adpcm[20] = 2;  // an encoding it does not read
  std::vector<unsigned char> noData = wavFile(22050, 1, 16, 0);
  const BadFile cases[] = {
      {"missing", {}, true},
      {"empty", {}, false},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, false},
      {"cut", cut, false},
      {"adpcm", adpcm, false},
      {"nodata", noData, false},
  };
  FSOUND_Init(22050, 32, 2);
  for (const BadFile& c : cases) {
    std::string name = std::string(c.label) + ".wav";
    if (!c.missing) write(name, c.bytes);
    testing::internal::CaptureStderr();
    FSOUND_SAMPLE* first = load(name);
    FSOUND_SAMPLE* again = load(name);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, nullptr) << c.label;
    EXPECT_EQ(again, nullptr) << c.label;
    EXPECT_EQ(lines(err), 1) << c.label << ": " << err;
    EXPECT_NE(err.find(name), std::string::npos) << c.label << ": " << err;
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, first), -1);
  }
  EXPECT_TRUE(silent(render(2000)));
}

TEST_F(SoundTest, OtherWavFormsArePlayed) {
  // 8-bit, stereo, another rate, and a data chunk that claims more than the file holds.
  std::vector<unsigned char> longer = wavFile(22050, 1, 16, 4000);
  longer[40] = 0xFF, longer[41] = 0xFF;
  const std::pair<const char*, std::vector<unsigned char>> forms[] = {
      {"eight.wav", wavFile(22050, 1, 8, 4000)},
      {"stereo.wav", wavFile(22050, 2, 16, 4000)},
      {"rate.wav", wavFile(44100, 1, 16, 8000)},
      {"longer.wav", longer}};
  for (const auto& [name, bytes] : forms) {
    device::resetSound();
    write(name, bytes);
    FSOUND_Init(22050, 32, 2);
    FSOUND_SAMPLE* s = load(name);
    ASSERT_NE(s, nullptr) << name;
    ASSERT_GE(FSOUND_PlaySound(FSOUND_FREE, s), 0) << name;
    std::vector<int16_t> heard = render(4000);
    EXPECT_GT(rms(heard), 1000) << name;
    EXPECT_TRUE(silent(render(1000))) << name << " ends";
  }
}

TEST_F(SoundTest, UnusableModulesGiveNullAndOneLine) {
  write("empty.s3m", {});
  write("junk.s3m", std::vector<unsigned char>(3000, 0x41));
  FSOUND_Init(22050, 32, 2);
  for (const char* name : {"missing.s3m", "empty.s3m", "junk.s3m"}) {
    testing::internal::CaptureStderr();
    FMUSIC_MODULE* song = FMUSIC_LoadSong((kFolder + name).c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(song, nullptr) << name;
    EXPECT_EQ(lines(err), 1) << name << ": " << err;
    EXPECT_EQ(FMUSIC_SetMasterVolume(song, 40), 0);
    EXPECT_EQ(FMUSIC_PlaySong(song), 0);
  }
  EXPECT_TRUE(silent(render(2000)));
}

TEST_F(SoundTest, NothingSoundsBeforeInitOrAfterClose) {
  EXPECT_TRUE(silent(render(1000)));
  EXPECT_EQ(FMUSIC_LoadSong(kMusic.c_str()), nullptr);
  EXPECT_EQ(load("cycle.wav"), nullptr);

  FMUSIC_MODULE* song = startMusic(128);
  FSOUND_SAMPLE* s = load("cycle.wav");
  FSOUND_PlaySound(FSOUND_FREE, s);
  EXPECT_GT(rms(render(4000)), 100);
  FSOUND_Close();
  EXPECT_TRUE(silent(render(4000)));
  // The old handles are released: they play nothing and do not crash.
  EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, s), -1);
  EXPECT_EQ(FMUSIC_PlaySong(song), 0);
  EXPECT_EQ(load("cycle.wav"), nullptr);
  EXPECT_TRUE(silent(render(1000)));
  // And the library opens again from scratch.
  startMusic(128);
  EXPECT_GE(FSOUND_PlaySound(FSOUND_FREE, load("cycle.wav")), 0);
  EXPECT_GT(rms(render(4000)), 100);
}

TEST_F(SoundTest, TheMusicLoopsAndItsVolumeIsLinearAndOrdered) {
  std::vector<double> levels;
  for (int volume : {0, 18, 40, 128, 255}) {
    device::resetSound();
    startMusic(volume);
    render(22050 * 2);  // into the first bars
    levels.push_back(rms(render(22050)));
  }
  EXPECT_EQ(levels[0], 0);
  EXPECT_LT(levels[1], levels[2]);
  EXPECT_LT(levels[2], levels[3]);
  EXPECT_LT(levels[3], levels[4]);
  EXPECT_NEAR(levels[3] / levels[2], 128.0 / 40.0, 0.05);
  EXPECT_NEAR(levels[2] / levels[1], 40.0 / 18.0, 0.05);
  // Well past the first pass (about 65 s) the song still plays.
  device::resetSound();
  startMusic(128);
  for (int i = 0; i < 75; ++i) render(22050);
  EXPECT_GT(rms(render(22050)), 200);
}

TEST_F(SoundTest, EffectsVolumeIsOrderedAndIndependentOfTheMusic) {
  // music < 0: no song at all.
  auto hear = [&](int music, int effects, bool withSample) {
    device::resetSound();
    if (music >= 0)
      startMusic(music);
    else
      FSOUND_Init(22050, 32, 2);
    FSOUND_SetSFXMasterVolume(effects);
    if (withSample) FSOUND_PlaySound(FSOUND_FREE, load("tone.wav"));
    return render(11025);
  };
  // The music alone does not change with the effects volume, nor a sample with the music's.
  EXPECT_EQ(hear(40, 18, false), hear(40, 128, false));
  EXPECT_EQ(hear(0, 60, true), hear(-1, 60, true));
  std::vector<double> levels;
  for (int v : {18, 40, 128}) levels.push_back(rms(hear(0, v, true)));
  EXPECT_LT(levels[0], levels[1]);
  EXPECT_LT(levels[1], levels[2]);
  EXPECT_NEAR(levels[2] / levels[1], 128.0 / 40.0, 0.05);
}

TEST_F(SoundTest, SamplesPlayOverTheMusicAndOverEachOther) {
  auto run = [&](bool music, int samples) {
    device::resetSound();
    startMusic(music ? 40 : 0);
    FSOUND_SetSFXMasterVolume(128);
    FSOUND_SAMPLE* s = load("cycle.wav");
    std::vector<int> channels;
    for (int i = 0; i < samples; ++i) channels.push_back(FSOUND_PlaySound(FSOUND_FREE, s));
    for (size_t i = 0; i < channels.size(); ++i) {
      EXPECT_GE(channels[i], 0);
      for (size_t j = 0; j < i; ++j) EXPECT_NE(channels[i], channels[j]);
    }
    return render(11025);
  };
  std::vector<int16_t> musicOnly = run(true, 0), sampleOnly = run(false, 1), both = run(true, 1);
  std::vector<int16_t> twice = run(false, 2);
  ASSERT_GT(rms(musicOnly), 50);
  ASSERT_GT(rms(sampleOnly), 50);
  for (size_t i = 0; i < both.size(); ++i) {
    ASSERT_LE(std::abs(both[i] - (musicOnly[i] + sampleOnly[i])), 1) << i;  // rounding only
    ASSERT_LE(std::abs(twice[i] - 2 * sampleOnly[i]), 1) << i;
  }
}

TEST_F(SoundTest, WhenAllChannelsAreBusyTheOldestIsTaken) {
  FSOUND_Init(22050, 4, 2);
  FSOUND_SAMPLE* s = load("tone.wav");
  std::vector<int> used;
  for (int i = 0; i < 4; ++i) used.push_back(FSOUND_PlaySound(FSOUND_FREE, s));
  EXPECT_EQ(used, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, s), 0);
  EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, s), 1);
  EXPECT_EQ(FSOUND_PlaySound(3, s), 3);
  EXPECT_EQ(FSOUND_PlaySound(4, s), -1);
  EXPECT_EQ(FSOUND_PlaySound(-7, s), -1);
}

TEST_F(SoundTest, EffectsSoundWithoutMusic) {
  FSOUND_Init(22050, 32, 2);
  testing::internal::CaptureStderr();
  FMUSIC_MODULE* song = FMUSIC_LoadSong((kFolder + "gone.s3m").c_str());
  testing::internal::GetCapturedStderr();
  FMUSIC_SetMasterVolume(song, 40);
  FMUSIC_PlaySong(song);
  FSOUND_SetSFXMasterVolume(40);
  for (const char* name : {"cycle.wav", "cycleturn.wav", "cycledead.wav"}) {
    ASSERT_GE(FSOUND_PlaySound(FSOUND_FREE, load(name)), 0) << name;
    EXPECT_GT(rms(render(2000)), 100) << name;
  }
}

TEST_F(SoundTest, TheMixIsTheSameForTheSameCalls) {
  auto session = [&] {
    device::resetSound();
    startMusic(40);
    FSOUND_SetSFXMasterVolume(40);
    std::vector<int16_t> all;
    for (int step = 0; step < 20; ++step) {
      if (step % 5 == 0) FSOUND_PlaySound(FSOUND_FREE, load("cycleturn.wav"));
      if (step == 12) FSOUND_PlaySound(FSOUND_FREE, load("cycledead.wav"));
      std::vector<int16_t> part = render(367 + step * 13);  // uneven pieces, as frames come
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  std::vector<int16_t> first = session(), second = session();
  EXPECT_EQ(first, second);
  // The same stretch rendered in one piece is the same too.
  device::resetSound();
  startMusic(40);
  std::vector<int16_t> pieces;
  for (int i = 0; i < 10; ++i) {
    std::vector<int16_t> p = render(441);
    pieces.insert(pieces.end(), p.begin(), p.end());
  }
  device::resetSound();
  startMusic(40);
  EXPECT_EQ(render(4410), pieces);
}

TEST_F(SoundTest, TheSystemPlayerPlaysWholeWavFilesFromMemory) {
  std::vector<unsigned char> wav = wavFile(22050, 1, 16, 2205);
  // The device's own player: no FSOUND_Init needed, the library's volumes do not apply.
  EXPECT_EQ(sndPlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), SND_MEMORY | SND_ASYNC), TRUE);
  EXPECT_GT(rms(render(2205)), 5000);
  EXPECT_TRUE(silent(render(100)));
  // A new sound cuts the one playing; a null sound stops it.
  sndPlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), SND_MEMORY | SND_ASYNC);
  EXPECT_EQ(sndPlaySoundW(nullptr, 0), TRUE);
  EXPECT_TRUE(silent(render(500)));

  std::vector<unsigned char> junk(64, 0x33);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sndPlaySoundW(reinterpret_cast<LPCWSTR>(junk.data()), SND_MEMORY | SND_ASYNC), FALSE);
  EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);
  // A device path works too.
  EXPECT_EQ(sndPlaySoundW(u"\\Program Files\\Zyrn\\tone.wav", SND_ASYNC), TRUE);
  EXPECT_GT(rms(render(1000)), 5000);
  std::vector<std::string> calls = soundCalls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], "sound sndPlaySoundW memory " + std::to_string(wav.size()) + " 5");
  EXPECT_EQ(calls[2], "sound sndPlaySoundW null 0");
  EXPECT_EQ(calls[4], "sound sndPlaySoundW \\Program Files\\Zyrn\\tone.wav 1");
}

// The desktop host renders from its audio thread while the game calls the library. What that
// thread renders is the one mix, whole: with the effects at volume 0 (their voices start, run and
// are taken over, adding nothing) it is the music alone, block for block what one thread renders
// from the song's start; and while the game closes and opens the library under it, every block
// is written, and the song the game opened last is heard afterwards. (Under ThreadSanitizer,
// in ./test.sh's sanitizer pass, a call that touched the mix outside the mixer's lock fails it.)
TEST_F(SoundTest, RenderingFromAnotherThreadIsSafe) {
  constexpr int kBlock = 256, kBlocks = 200;
  auto speakerRenders = [&](std::vector<std::vector<int16_t>>* blocks, auto&& game) {
    std::atomic<int> done{0};
    std::thread speaker([&] {
      for (int b = 0; b < kBlocks; ++b) {
        blocks->push_back(render(kBlock));
        done = b + 1;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    for (int i = 0; done < kBlocks && i < 20000; ++i) game(i);
    speaker.join();
  };
  startMusic(40);
  FSOUND_SetSFXMasterVolume(0);
  FSOUND_SAMPLE* s = load("cycleturn.wav");
  std::vector<std::vector<int16_t>> heard;
  speakerRenders(&heard, [&](int i) {
    FSOUND_PlaySound(FSOUND_FREE, i % 3 ? s : load("cycle.wav"));
    FSOUND_SetSFXMasterVolume(0);
  });
  FSOUND_Close();
  startMusic(40);
  ASSERT_EQ(heard.size(), static_cast<size_t>(kBlocks));
  for (int b = 0; b < kBlocks; ++b) ASSERT_EQ(heard[size_t(b)], render(kBlock)) << "block " << b;
  EXPECT_GT(rms(heard[kBlocks / 2]), 100);

  // The library closed and opened again under the rendering thread.
  FSOUND_Close();
  startMusic(40);
  s = load("cycleturn.wav");
  std::vector<std::vector<int16_t>> churned;
  speakerRenders(&churned, [&](int i) {
    FSOUND_PlaySound(FSOUND_FREE, s);
    FSOUND_SetSFXMasterVolume(i % 2 ? 18 : 128);
    if (i % 100 == 50) FSOUND_Close(), startMusic(40), s = load("cycleturn.wav");
  });
  ASSERT_EQ(churned.size(), static_cast<size_t>(kBlocks));
  for (const auto& block : churned)
    ASSERT_NE(block, std::vector<int16_t>(block.size(), 0x5555)) << "a block left unwritten";
  // The library the game opened last plays on: its song is heard two seconds on.
  FSOUND_SetSFXMasterVolume(0);
  double loudest = 0;
  for (int b = 0; b < 2 * kBlocks; ++b) {
    const double level = rms(render(kBlock));
    if (b >= kBlocks) loudest = std::max(loudest, level);
  }
  EXPECT_GT(loudest, 100);
}

TEST_F(SoundTest, BootStopsAndReleasesEverything) {
  startMusic(128);
  FSOUND_PlaySound(FSOUND_FREE, load("cycle.wav"));
  EXPECT_GT(rms(render(2000)), 100);
  DeviceOptions o;
  o.root = root_;
  o.runStartUp = false;
  start(o);
  EXPECT_TRUE(silent(render(2000)));
  EXPECT_EQ(load("cycle.wav"), nullptr);  // the library is closed again
}

}  // namespace
