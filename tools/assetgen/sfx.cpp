// The three sound effects, synthesized: a cycle starting up, a turn and a crash.
#include <algorithm>
#include <cmath>

#include "audio.h"
#include "dmath.h"

namespace audio {
namespace {

void put16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t(v >> 8 & 0xFF));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The band-limited step correction of a sawtooth at phase t (0..1) with increment dt.
double polyBlep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

struct Saw {
  double phase = 0;
  double next(double freq) {
    double dt = freq / kRate;
    double v = 2.0 * phase - 1.0 - polyBlep(phase, dt);
    phase += dt;
    if (phase >= 1.0) phase -= 1.0;
    return v;
  }
};

struct Sine {
  double phase = 0;
  double next(double freq) {
    double v = dm::sin(dm::kTwoPi * phase);
    phase += freq / kRate;
    if (phase >= 1.0) phase -= dm::floor(phase);
    return v;
  }
};

struct LowPass {
  double y = 0;
  double next(double x, double cutoff) {
    double a = 1.0 - dm::exp(-dm::kTwoPi * cutoff / kRate);
    y += a * (x - y);
    return y;
  }
};

// Fades the first and last `ms` milliseconds so the sound starts and ends at rest.
void edges(std::vector<double>& s, double inMs, double outMs) {
  size_t in = size_t(inMs * kRate / 1000), out = size_t(outMs * kRate / 1000);
  for (size_t i = 0; i < in && i < s.size(); ++i) s[i] *= double(i) / double(in);
  for (size_t i = 0; i < out && i < s.size(); ++i) s[s.size() - 1 - i] *= double(i) / double(out);
}

}  // namespace

std::vector<uint8_t> wavMono16(const std::vector<int16_t>& samples, int rate) {
  std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
  uint32_t dataBytes = uint32_t(samples.size() * 2);
  put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, uint32_t(rate));
  put32(out, uint32_t(rate * 2));  // bytes per second
  put16(out, 2);                   // block align
  put16(out, 16);                  // bits
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put32(out, dataBytes);
  for (int16_t s : samples) put16(out, uint16_t(s));
  return out;
}

std::vector<int16_t> normalize(const std::vector<double>& signal, double peak) {
  double top = 1e-9;
  for (double v : signal) top = std::max(top, std::abs(v));
  std::vector<int16_t> out(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) {
    double v = signal[i] / top * peak * 32767.0;
    out[i] = int16_t(dm::clamp(dm::floor(v + 0.5), -32767.0, 32767.0));
  }
  return out;
}

// An engine winding up: a sawtooth and its sub-octave whose pitch climbs from 60 Hz towards
// 420 Hz, opening like a filter as it goes, pulsing with its firing, and a turbine whine two
// octaves above that rises with it.
std::vector<double> cycleStart() {
  const size_t n = kRate;  // 1 s
  std::vector<double> s(n);
  Saw saw, sub;
  Sine whine, pulse;
  LowPass body;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    double f = 60.0 + 360.0 * (1.0 - dm::exp(-t * 3.2)) + 3.0 * dm::sin(dm::kTwoPi * 6.0 * t);
    double raw = saw.next(f) * 0.7 + (sub.next(f * 0.5) > 0 ? 0.35 : -0.35);
    double engine = body.next(raw, 250.0 + 2600.0 * t);
    double throb = 0.72 + 0.28 * pulse.next(f / 6.0);
    double turbine = whine.next(f * 4.0) * 0.22 * dm::smoothstep(0.05, 0.8, t);
    double env = dm::smoothstep(0.0, 0.04, t) * (1.0 - dm::smoothstep(0.72, 1.0, t));
    s[i] = (engine * throb * 1.6 + turbine) * env;
  }
  edges(s, 2, 5);
  return s;
}

// A quick bright blip sliding down an octave, over a breath of filtered noise.
std::vector<double> cycleTurn() {
  const size_t n = size_t(kRate * 0.15);
  std::vector<double> s(n);
  Sine tone, over;
  LowPass hiss, hissLow;
  dm::Random noise(0x7E57u);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    double f = 700.0 + 700.0 * dm::exp(-t / 0.035);
    double env = dm::smoothstep(0.0, 0.003, t) * dm::exp(-t / 0.045);
    double v = tone.next(f) + 0.3 * over.next(f * 2.01);
    double white = noise.signedUnit();
    double band = hiss.next(white, 4500.0) - hissLow.next(white, 1500.0);
    s[i] = v * env + band * 0.8 * dm::exp(-t / 0.018);
  }
  edges(s, 1, 10);
  return s;
}

// A boom falling to a rumble, a burst of noise closing down, crackle, and the engine's whine
// dying away.
std::vector<double> cycleCrash() {
  const size_t n = kRate;  // 1 s
  std::vector<double> s(n);
  Sine boom;
  Saw dying;
  LowPass burst, crackle, dyingFilter, rumble;
  dm::Random noise(0xC4A5u);
  dm::Random sparks(0x5EEDu);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    double b = boom.next(35.0 + 85.0 * dm::exp(-t / 0.12)) * dm::exp(-t / 0.35);
    double white = noise.signedUnit();
    double nz = burst.next(white, 300.0 + 6000.0 * dm::exp(-t / 0.15)) * dm::exp(-t / 0.28);
    double low = rumble.next(white, 120.0) * 3.0 * dm::exp(-t / 0.5);
    double spark = sparks.unit() < 0.02 * dm::exp(-t / 0.3) ? sparks.signedUnit() : 0.0;
    double cr = crackle.next(spark * 6.0, 3000.0) * dm::exp(-t / 0.45);
    double d = dyingFilter.next(dying.next(40.0 + 560.0 * dm::exp(-t / 0.25)), 1200.0) * 0.35 *
               dm::exp(-t / 0.4);
    s[i] = b * 0.9 + nz * 1.1 + low + cr + d;
  }
  edges(s, 1, 60);
  return s;
}

}  // namespace audio
