// What the fuzz targets ask of every error they are given back: one short printable line.
#pragma once
#include <string>

inline bool printableLine(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return !s.empty() && s.size() < 300;
}
