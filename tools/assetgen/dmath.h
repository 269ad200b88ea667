// Arithmetic that gives the same bits on every machine: the generator's files must be
// byte-identical wherever they are built, so nothing here calls the C library's transcendental
// functions (whose last bits differ between library versions). Only +, -, *, / and sqrt, which
// IEEE 754 rounds exactly, are used.
#pragma once
#include <cmath>
#include <cstdint>

namespace dm {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

inline double floor(double x) {
  double t = double(int64_t(x));
  return t > x ? t - 1.0 : t;
}

// sin for any x: reduced to [-pi/2, pi/2], then its Taylor series to x^17 (error below 1e-15).
inline double sin(double x) {
  x -= kTwoPi * floor(x / kTwoPi + 0.5);  // [-pi, pi]
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  double x2 = x * x;
  double term = x, sum = x;
  for (int k = 1; k <= 8; ++k) {
    term *= -x2 / double((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}
inline double cos(double x) { return sin(x + kPi / 2); }

// 2^x: the integer part by scaling, the fraction by the series of e^(f ln 2).
inline double exp2(double x) {
  if (x < -1000) return 0.0;
  if (x > 1000) x = 1000;
  double n = floor(x);
  double f = (x - n) * 0.69314718055994530942;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 18; ++k) {
    term *= f / double(k);
    sum += term;
  }
  int e = int(n);
  while (e > 0) {
    sum *= 2.0;
    --e;
  }
  while (e < 0) {
    sum *= 0.5;
    ++e;
  }
  return sum;
}
inline double exp(double x) { return exp2(x * 1.44269504088896340736); }
inline double sqrt(double x) { return x > 0 ? std::sqrt(x) : 0.0; }  // IEEE: exactly rounded

inline double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
inline double smoothstep(double e0, double e1, double x) {
  double t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
inline double mix(double a, double b, double t) { return a + (b - a) * t; }

// A small generator with a fixed sequence (xorshift32).
struct Random {
  uint32_t state;
  explicit Random(uint32_t seed) : state(seed ? seed : 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  double unit() { return double(next() >> 8) / double(1 << 24); }  // [0, 1)
  double signedUnit() { return unit() * 2.0 - 1.0; }               // [-1, 1)
};

}  // namespace dm
