// "quindo-zyrne": the game's music, an original piece in A minor at 118 beats a minute, four
// bars to a pattern. Ten channels: kick, snare, hat, bass, three pad voices, an arpeggio, a lead
// and the lead's echo (the same notes three rows later, softer, on the other side).
//
// Form: an intro of pads and arpeggio, then A (Am F C G) twice, B (F G Em Am), A with the high
// melody, the bridge (Dm Am F E) at half time, B again, A once more, and back to the first A: the
// loop (orders 1 to 7) lasts about 57 seconds.
//
// The instruments are synthesized here. Pitched ones hold 64 samples per cycle of C-4, so C-4
// plays at 64 x 261.63 Hz; looped ones repeat exactly over their loop (every partial makes a
// whole number of cycles in it), which lets slightly detuned copies beat gently without a click.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "audio.h"
#include "dmath.h"
#include "s3m.h"

namespace audio {
namespace {

constexpr double kC4 = 261.6255653;
constexpr int kPeriod = 64;
const uint32_t kPitchedRate = uint32_t(kC4 * kPeriod + 0.5);

std::vector<int16_t> toPcm(const std::vector<double>& s, double peak = 0.9) {
  return normalize(s, peak);
}

// A sample of the module: its names, its sound, the rate at which C-4 plays it.
s3m::Sample sample(const char* name, const char* file, std::vector<int16_t> data, uint32_t rate) {
  s3m::Sample out;
  out.name = name;
  out.fileName = file;
  out.data = std::move(data);
  out.c2spd = rate;
  return out;
}

double softClip(double x) { return x / (1.0 + std::abs(x)); }

struct OnePole {
  double y = 0;
  double next(double x, double cutoff, double rate) {
    double a = 1.0 - dm::exp(-dm::kTwoPi * cutoff / rate);
    y += a * (x - y);
    return y;
  }
};

// A plucked bass: a saw-like tone whose upper partials fade faster than its body. Times are in
// seconds as heard around A-2 (110 Hz).
s3m::Sample bassPluck() {
  const double heard = 110.0 * kPeriod;  // samples per second at A-2
  const size_t n = size_t(1.3 * heard);
  std::vector<double> s(n);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / heard;
    double phase = double(i) / kPeriod;
    double v = 0;
    for (int k = 1; k <= 20; ++k) {
      double a = (k % 2 ? 1.0 : 0.6) / k * dm::exp(-t * (1.5 + (k - 1) * 1.7));
      v += a * dm::sin(dm::kTwoPi * k * phase);
    }
    double env = dm::smoothstep(0.0, 0.004, t) * (0.35 + 0.65 * dm::exp(-t * 5.0)) *
                 (1.0 - dm::smoothstep(1.0, 1.3, t));
    s[i] = v * env;
  }
  return sample("bass pluck", "bass.raw", toPcm(s), kPitchedRate);
}

// A looped tone made of detuned copies of a partial series; the first loop length fades in.
s3m::Sample loopedTone(const char* name, const char* file, int cyclesPerLoop,
                       const std::vector<std::pair<int, double>>& detunes, int partials,
                       double (*partialLevel)(int), double attackSamples, uint32_t seed) {
  const size_t loop = size_t(cyclesPerLoop) * kPeriod;
  std::vector<double> s(2 * loop, 0.0);
  dm::Random random(seed);
  for (const auto& [d, weight] : detunes) {
    for (int k = 1; k <= partials; ++k) {
      double cycles = double(k) * (cyclesPerLoop + d);  // whole cycles per loop
      if (cycles / double(loop) >= 0.45) continue;      // stays below the sample's Nyquist
      double offset = random.unit();
      double a = weight * partialLevel(k);
      for (size_t i = 0; i < s.size(); ++i)
        s[i] += a * dm::sin(dm::kTwoPi * (cycles * double(i) / double(loop) + offset));
    }
  }
  for (size_t i = 0; i < s.size(); ++i) s[i] *= dm::smoothstep(0.0, attackSamples, double(i));
  s3m::Sample out = sample(name, file, toPcm(s, 0.85), kPitchedRate);
  out.loop = true;
  out.loopStart = uint32_t(loop);
  out.loopEnd = uint32_t(2 * loop);
  return out;
}

// k^1.25 through square roots, which round exactly everywhere.
double padLevel(int k) {
  return (k % 2 ? 1.0 : 0.75) / (k * dm::sqrt(dm::sqrt(k))) * dm::exp(-k / 14.0);
}
double leadLevel(int k) { return (k % 2 ? 1.0 : 0.22) / k * dm::exp(-k / 8.0); }

// A bell-like pluck for the arpeggio; times as heard around A-5 (880 Hz).
s3m::Sample arpPluck() {
  const double heard = 880.0 * kPeriod;
  const size_t n = size_t(0.7 * heard);
  const std::pair<int, double> partials[] = {{1, 1.0},  {2, 0.45}, {3, 0.28},
                                             {4, 0.12}, {5, 0.07}, {7, 0.04}};
  std::vector<double> s(n);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / heard;
    double phase = double(i) / kPeriod;
    double v = 0;
    for (auto [k, a] : partials)
      v += a * dm::exp(-t * (5.0 + 4.0 * k)) * dm::sin(dm::kTwoPi * k * phase);
    s[i] = v * dm::smoothstep(0.0, 0.002, t) * (1.0 - dm::smoothstep(0.6, 0.7, t));
  }
  return sample("glass pluck", "pluck.raw", toPcm(s), kPitchedRate);
}

// Drums are made at 22050 Hz and play at that rate on C-4.
s3m::Sample drum(const char* name, const char* file, std::vector<double> s) {
  return sample(name, file, toPcm(s), kRate);
}

s3m::Sample kick() {
  std::vector<double> s(size_t(0.45 * kRate));
  double phase = 0;
  dm::Random noise(11);
  for (size_t i = 0; i < s.size(); ++i) {
    double t = double(i) / kRate;
    phase += (45.0 + 115.0 * dm::exp(-t / 0.035)) / kRate;
    double v = dm::sin(dm::kTwoPi * phase) * dm::exp(-t / 0.19) +
               noise.signedUnit() * 0.25 * dm::exp(-t / 0.002);
    s[i] = softClip(v * 1.8) * (1.0 - dm::smoothstep(0.38, 0.45, t));
  }
  return drum("kick", "kick.raw", s);
}

s3m::Sample snare() {
  std::vector<double> s(size_t(0.32 * kRate));
  dm::Random noise(23);
  OnePole low, high;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = double(i) / kRate;
    double tone = 0.55 * dm::sin(dm::kTwoPi * 185.0 * t) * dm::exp(-t / 0.05) +
                  0.25 * dm::sin(dm::kTwoPi * 330.0 * t) * dm::exp(-t / 0.035);
    double white = noise.signedUnit();
    double band = low.next(white, 7000.0, kRate) - high.next(white, 1200.0, kRate);
    s[i] = (tone + band * 1.3 * dm::exp(-t / 0.11)) * (1.0 - dm::smoothstep(0.26, 0.32, t));
  }
  return drum("snare", "snare.raw", s);
}

s3m::Sample hat(const char* name, const char* file, double decay, double length, uint32_t seed) {
  std::vector<double> s(size_t(length * kRate));
  dm::Random noise(seed);
  OnePole low;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = double(i) / kRate;
    double white = noise.signedUnit();
    double high = white - low.next(white, 6500.0, kRate);
    s[i] = high * dm::exp(-t / decay) * (1.0 - dm::smoothstep(length * 0.8, length, t));
  }
  return drum(name, file, s);
}

// ---- the score ---------------------------------------------------------------------------

enum Instrument { kKick = 1, kSnare, kHat, kOpenHat, kBass, kPad, kArp, kLead };
enum Channel {
  chKick,
  chSnare,
  chHat,
  chBass,
  chPad1,
  chPad2,
  chPad3,
  chArp,
  chLead,
  chEcho,
  kChannels
};

// A note name such as "E5" or "G#3" as semitones from C-0.
int pitch(const char* name) {
  static const int base[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  int n = base[name[0] - 'A'];
  int at = 1;
  if (name[at] == '#') ++n, ++at;
  return (name[at] - '0') * 12 + n;
}

struct Chord {
  const char* bass;  // root, around octave 2
  const char* pad[3];
};
const Chord kAm{"A2", {"A3", "C4", "E4"}};
const Chord kF{"F2", {"A3", "C4", "F4"}};
const Chord kC{"C3", {"G3", "C4", "E4"}};
const Chord kG{"G2", {"G3", "B3", "D4"}};
const Chord kEm{"E2", {"G3", "B3", "E4"}};
const Chord kDm{"D2", {"A3", "D4", "F4"}};
const Chord kE{"E2", {"G#3", "B3", "E4"}};

struct Bars {
  Chord chords[4];
};
const Bars kPartA{{kAm, kF, kC, kG}};
const Bars kPartB{{kF, kG, kEm, kAm}};
const Bars kBridge{{kDm, kAm, kF, kE}};

struct Note {
  int bar, row;
  const char* name;
  int length;  // rows
};
using Melody = std::vector<Note>;

const Melody kMelody1 = {{0, 0, "E5", 6},  {0, 6, "D5", 2},  {0, 8, "C5", 4}, {0, 12, "B4", 2},
                         {0, 14, "C5", 2}, {1, 0, "A4", 8},  {1, 8, "C5", 4}, {1, 12, "F5", 4},
                         {2, 0, "E5", 6},  {2, 6, "G5", 2},  {2, 8, "E5", 4}, {2, 12, "D5", 2},
                         {2, 14, "C5", 2}, {3, 0, "D5", 12}, {3, 12, "B4", 4}};
const Melody kMelody2 = {{0, 0, "C5", 4},  {0, 4, "A4", 4},  {0, 8, "C5", 2},  {0, 10, "D5", 2},
                         {0, 12, "F5", 4}, {1, 0, "E5", 4},  {1, 4, "D5", 4},  {1, 8, "B4", 4},
                         {1, 12, "G4", 4}, {2, 0, "B4", 6},  {2, 6, "E5", 2},  {2, 8, "G5", 4},
                         {2, 12, "E5", 4}, {3, 0, "A5", 12}, {3, 12, "G5", 2}, {3, 14, "E5", 2}};
const Melody kMelody3 = {{0, 0, "A5", 4},  {0, 4, "G5", 2},  {0, 6, "E5", 2}, {0, 8, "A5", 4},
                         {0, 12, "C6", 4}, {1, 0, "A5", 8},  {1, 8, "G5", 2}, {1, 10, "F5", 2},
                         {1, 12, "E5", 2}, {1, 14, "F5", 2}, {2, 0, "G5", 8}, {2, 8, "E5", 4},
                         {2, 12, "C5", 4}, {3, 0, "D5", 4},  {3, 4, "E5", 2}, {3, 6, "D5", 2},
                         {3, 8, "B4", 8}};
const Melody kMelodyBridge = {{0, 0, "F5", 8}, {0, 8, "E5", 4},  {0, 12, "D5", 4}, {1, 0, "C5", 8},
                              {1, 8, "E5", 8}, {2, 0, "A5", 8},  {2, 8, "G5", 4},  {2, 12, "F5", 4},
                              {3, 0, "E5", 4}, {3, 4, "G#5", 4}, {3, 8, "B5", 8}};

enum class Drums { None, Full, Half };

s3m::Cell& cell(s3m::Pattern& p, int row, int channel) {
  return p.rows[size_t(row)][size_t(channel)];
}

void hit(s3m::Pattern& p, int row, int channel, int instrument, int noteIndex, int volume) {
  s3m::Cell& c = cell(p, row, channel);
  c.note = s3m::noteFromIndex(noteIndex);
  c.instrument = uint8_t(instrument);
  c.volume = uint8_t(std::clamp(volume, 0, 64));
}

void drums(s3m::Pattern& p, Drums style, bool fill) {
  const int c4 = pitch("C4");
  for (int bar = 0; bar < 4; ++bar) {
    int r0 = bar * 16;
    bool fillBar = fill && bar == 3;
    if (style == Drums::Full) {
      hit(p, r0, chKick, kKick, c4, 60);
      hit(p, r0 + 8, chKick, kKick, c4, 58);
      if (bar % 2) hit(p, r0 + 11, chKick, kKick, c4, 44);
      hit(p, r0 + 4, chSnare, kSnare, c4, 46);
      if (!fillBar) hit(p, r0 + 12, chSnare, kSnare, c4, 46);
      for (int r = 0; r < 16; r += 2) {
        bool open = r == 14 && bar % 2;
        hit(p, r0 + r, chHat, open ? kOpenHat : kHat, c4, r % 4 ? 30 : 17);
      }
    } else if (style == Drums::Half) {
      hit(p, r0, chKick, kKick, c4, 56);
      hit(p, r0 + 10, chKick, kKick, c4, 40);
      hit(p, r0 + 8, chSnare, kSnare, c4, 44);
      for (int r = 0; r < 16; r += 4) hit(p, r0 + r, chHat, r == 12 ? kOpenHat : kHat, c4, 22);
    }
    if (fillBar) {
      const int rows[] = {8, 10, 12, 13, 14, 15};
      int v = 22;
      for (int r : rows) hit(p, r0 + r, chSnare, kSnare, c4, v), v += 6;
    }
  }
}

void bass(s3m::Pattern& p, const Bars& bars, bool halfTime) {
  for (int bar = 0; bar < 4; ++bar) {
    int root = pitch(bars.chords[bar].bass);
    if (halfTime) {
      const int rows[] = {0, 6, 8, 12}, steps[] = {0, 0, 12, 7};
      for (int i = 0; i < 4; ++i)
        hit(p, bar * 16 + rows[i], chBass, kBass, root + steps[i], i ? 38 : 46);
    } else {
      const int steps[] = {0, 0, 12, 0, 0, 12, 0, 7};
      for (int i = 0; i < 8; ++i)
        hit(p, bar * 16 + 2 * i, chBass, kBass, root + steps[i], i % 2 ? 34 : 44);
    }
  }
}

// The pad voices change notes at each bar; a voice that keeps its note is not struck again.
// fadeIn raises the volume every four rows from a soft start.
void pads(s3m::Pattern& p, const Bars& bars, int volume, bool fadeIn, const Chord* before) {
  for (int bar = 0; bar < 4; ++bar) {
    for (int v = 0; v < 3; ++v) {
      int n = pitch(bars.chords[bar].pad[v]);
      const Chord* prev = bar ? &bars.chords[bar - 1] : before;
      bool same = prev && pitch(prev->pad[v]) == n;
      if (!same || (bar == 0 && fadeIn)) hit(p, bar * 16, chPad1 + v, kPad, n, volume);
    }
  }
  if (fadeIn) {
    for (int r = 0; r < s3m::kRows; r += 4)
      for (int v = 0; v < 3; ++v)
        cell(p, r, chPad1 + v).volume = uint8_t(12 + (volume - 12) * r / 60);
  }
}

void arpeggio(s3m::Pattern& p, const Bars& bars, int volume) {
  const int order[] = {0, 1, 2, 3, 2, 1, 2, 3};
  for (int bar = 0; bar < 4; ++bar) {
    const Chord& c = bars.chords[bar];
    int tones[4] = {pitch(c.pad[0]) + 12, pitch(c.pad[1]) + 12, pitch(c.pad[2]) + 12,
                    pitch(c.pad[0]) + 24};
    for (int r = 0; r < 16; ++r)
      hit(p, bar * 16 + r, chArp, kArp, tones[order[r % 8]], r % 4 ? volume - 7 : volume);
  }
}

// The lead and its echo three rows later; a note ends with a note-off unless the next one starts
// where it ends. Long notes get a gentle vibrato after their start.
void lead(s3m::Pattern& p, const Melody& melody, int volume) {
  for (int channel : {chLead, chEcho}) {
    int delay = channel == chEcho ? 3 : 0;
    int vol = channel == chEcho ? volume * 9 / 20 : volume;
    for (size_t i = 0; i < melody.size(); ++i) {
      const Note& n = melody[i];
      int start = n.bar * 16 + n.row + delay;
      int end = start + n.length;
      if (start >= s3m::kRows) break;
      hit(p, start, channel, kLead, pitch(n.name), vol);
      if (n.length >= 6)
        for (int r = start + 3; r < end && r < s3m::kRows; ++r) {
          cell(p, r, channel).command = s3m::command('H');
          cell(p, r, channel).info = 0x32;
        }
      bool joined =
          i + 1 < melody.size() && melody[i + 1].bar * 16 + melody[i + 1].row + delay == end;
      if (!joined && end < s3m::kRows) cell(p, end, channel).note = s3m::kNoteOff;
    }
  }
}

// A pattern with no lead silences what the lead held over from the pattern before.
void quietLead(s3m::Pattern& p) {
  for (int channel : {chLead, chEcho})
    if (cell(p, 0, channel).note == s3m::kNoNote) cell(p, 0, channel).note = s3m::kNoteOff;
}

struct Section {
  const Bars* bars;
  Drums drums;
  bool fill;
  bool bassOn, halfTimeBass;
  int padVolume;
  bool fadeIn;
  int arpVolume;         // 0: none
  const Melody* melody;  // null: none
};

}  // namespace

std::vector<uint8_t> musicModule() {
  s3m::Song song;
  song.name = "quindo-zyrne";
  song.speed = 6;
  song.tempo = 118;
  song.globalVolume = 64;
  song.masterVolume = 48;
  song.channels = kChannels;
  song.pan = {7, 8, 10, 7, 3, 12, 8, 11, 6, 10};
  song.samples = {kick(),
                  snare(),
                  hat("closed hat", "hat.raw", 0.025, 0.1, 31),
                  hat("open hat", "ohat.raw", 0.14, 0.4, 37),
                  bassPluck(),
                  loopedTone("string pad", "pad.raw", 128, {{-1, 0.8}, {0, 1.0}, {1, 0.8}}, 18,
                             padLevel, 128.0 * kPeriod, 41),
                  arpPluck(),
                  loopedTone("soft lead", "lead.raw", 200, {{0, 1.0}, {1, 0.55}}, 15, leadLevel,
                             0.012 * 660.0 * kPeriod, 43)};

  const Section sections[] = {
      {&kPartA, Drums::None, false, false, false, 22, true, 20, nullptr},        // intro
      {&kPartA, Drums::Full, false, true, false, 20, false, 0, nullptr},         // A
      {&kPartA, Drums::Full, false, true, false, 18, false, 0, &kMelody1},       // A with melody
      {&kPartB, Drums::Full, true, true, false, 18, false, 0, &kMelody2},        // B
      {&kPartA, Drums::Full, false, true, false, 18, false, 22, &kMelody3},      // A high
      {&kBridge, Drums::Half, true, true, true, 22, false, 22, &kMelodyBridge},  // bridge
      {&kPartB, Drums::Full, true, true, false, 18, false, 22, &kMelody2},       // B again
      {&kPartA, Drums::Full, true, true, false, 18, false, 22, &kMelody1},       // A, then back
  };
  const Chord* before = nullptr;
  for (const Section& s : sections) {
    s3m::Pattern p;
    drums(p, s.drums, s.fill);
    if (s.bassOn) bass(p, *s.bars, s.halfTimeBass);
    pads(p, *s.bars, s.padVolume, s.fadeIn, before);
    if (s.arpVolume) arpeggio(p, *s.bars, s.arpVolume);
    if (s.melody)
      lead(p, *s.melody, 40);
    else
      quietLead(p);
    // A new pad volume starts with the section even where a voice holds its note.
    for (int v = 0; v < 3; ++v)
      if (cell(p, 0, chPad1 + v).volume == s3m::kNoVolume)
        cell(p, 0, chPad1 + v).volume = uint8_t(s.padVolume);
    before = &s.bars->chords[3];
    song.orders.push_back(uint8_t(song.patterns.size()));
    song.patterns.push_back(p);
  }
  // The last pattern jumps back to the first A: the intro plays once.
  s3m::Cell& jump = cell(song.patterns.back(), s3m::kRows - 1, chKick);
  jump.command = s3m::command('B');
  jump.info = 1;
  return s3m::write(song);
}

}  // namespace audio
