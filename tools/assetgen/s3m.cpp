// Scream Tracker 3 module layout: the 96-byte header, the order list, the parapointers (file
// offsets in 16-byte paragraphs) of the instruments and patterns, the default panning, then the
// 80-byte instrument headers, the packed patterns and the sample data, each on a paragraph.
#include "s3m.h"

#include <algorithm>
#include <cstring>

namespace s3m {
namespace {

void put8(std::vector<uint8_t>& out, size_t at, unsigned v) { out[at] = uint8_t(v); }
void put16(std::vector<uint8_t>& out, size_t at, unsigned v) {
  out[at] = uint8_t(v & 0xFF);
  out[at + 1] = uint8_t(v >> 8 & 0xFF);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  put16(out, at, v & 0xFFFF);
  put16(out, at + 2, v >> 16);
}
void putText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t room) {
  for (size_t i = 0; i < room && i < text.size(); ++i) out[at + i] = uint8_t(text[i]);
}
void align(std::vector<uint8_t>& out) {
  while (out.size() % 16) out.push_back(0);
}

std::vector<uint8_t> packPattern(const Pattern& p, int channels) {
  std::vector<uint8_t> body{0, 0};
  for (const auto& row : p.rows) {
    for (int c = 0; c < channels; ++c) {
      const Cell& cell = row[size_t(c)];
      uint8_t what = uint8_t(c);
      bool hasNote = cell.note != kNoNote || cell.instrument != 0;
      bool hasVolume = cell.volume != kNoVolume;
      bool hasCommand = cell.command != 0;
      if (!hasNote && !hasVolume && !hasCommand) continue;
      if (hasNote) what |= 32;
      if (hasVolume) what |= 64;
      if (hasCommand) what |= 128;
      body.push_back(what);
      if (hasNote) {
        body.push_back(cell.note);
        body.push_back(cell.instrument);
      }
      if (hasVolume) body.push_back(cell.volume);
      if (hasCommand) {
        body.push_back(cell.command);
        body.push_back(cell.info);
      }
    }
    body.push_back(0);  // end of row
  }
  put16(body, 0, unsigned(body.size()));  // the packed length counts its own two bytes
  return body;
}

}  // namespace

std::vector<uint8_t> write(const Song& song) {
  std::vector<uint8_t> orders = song.orders;
  if (orders.size() % 2) orders.push_back(255);  // the count is kept even; 255 ends the song
  const size_t insNum = song.samples.size(), patNum = song.patterns.size();

  std::vector<uint8_t> out(0x60, 0);
  putText(out, 0, song.name, 27);
  put8(out, 0x1C, 0x1A);
  put8(out, 0x1D, 16);  // Scream Tracker 3 module
  put16(out, 0x20, unsigned(orders.size()));
  put16(out, 0x22, unsigned(insNum));
  put16(out, 0x24, unsigned(patNum));
  put16(out, 0x26, 0);       // flags
  put16(out, 0x28, 0x1320);  // made with Scream Tracker 3.20
  put16(out, 0x2A, 2);       // samples are unsigned
  std::memcpy(&out[0x2C], "SCRM", 4);
  put8(out, 0x30, unsigned(song.globalVolume));
  put8(out, 0x31, unsigned(song.speed));
  put8(out, 0x32, unsigned(song.tempo));
  put8(out, 0x33, 0x80 | unsigned(song.masterVolume));  // stereo
  put8(out, 0x34, 16);                                  // ultra click removal
  put8(out, 0x35, 252);                                 // the default panning table follows
  // Channel settings: left channels take the numbers 0-7, right ones 8-15, each once; unused
  // channels 255. The panning table below then places every channel exactly.
  int lefts = 0, rights = 0;
  for (int c = 0; c < 32; ++c) {
    unsigned setting = 255;
    if (c < song.channels)
      setting = song.pan[size_t(c)] < 8 ? unsigned(lefts++) : unsigned(8 + rights++);
    put8(out, size_t(0x40 + c), setting);
  }
  out.insert(out.end(), orders.begin(), orders.end());
  size_t insPointers = out.size();
  out.resize(out.size() + 2 * insNum + 2 * patNum, 0);
  size_t patPointers = insPointers + 2 * insNum;
  for (int c = 0; c < 32; ++c)
    out.push_back(c < song.channels ? uint8_t(0x20 | (song.pan[size_t(c)] & 15)) : uint8_t(0));
  align(out);

  std::vector<size_t> instrumentAt(insNum);
  for (size_t i = 0; i < insNum; ++i) {
    instrumentAt[i] = out.size();
    put16(out, insPointers + 2 * i, unsigned(out.size() >> 4));
    out.resize(out.size() + 80, 0);
  }
  for (size_t p = 0; p < patNum; ++p) {
    align(out);
    put16(out, patPointers + 2 * p, unsigned(out.size() >> 4));
    std::vector<uint8_t> packed = packPattern(song.patterns[p], song.channels);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  for (size_t i = 0; i < insNum; ++i) {
    const Sample& s = song.samples[i];
    align(out);
    size_t para = out.size() >> 4;
    size_t h = instrumentAt[i];
    put8(out, h, 1);  // a sample instrument
    putText(out, h + 1, s.fileName, 12);
    put8(out, h + 0x0D, unsigned(para >> 16 & 0xFF));
    put16(out, h + 0x0E, unsigned(para & 0xFFFF));
    put32(out, h + 0x10, uint32_t(s.data.size()));
    put32(out, h + 0x14, s.loop ? s.loopStart : 0);
    put32(out, h + 0x18, s.loop ? s.loopEnd : 0);
    put8(out, h + 0x1C, unsigned(s.volume));
    put8(out, h + 0x1E, 0);                        // not packed
    put8(out, h + 0x1F, (s.loop ? 1u : 0u) | 4u);  // 16-bit
    put32(out, h + 0x20, s.c2spd);
    putText(out, h + 0x30, s.name, 27);
    std::memcpy(&out[h + 0x4C], "SCRS", 4);
    for (int16_t v : s.data) {
      unsigned u = unsigned(int(v) + 32768);
      out.push_back(uint8_t(u & 0xFF));
      out.push_back(uint8_t(u >> 8));
    }
  }
  align(out);
  return out;
}

}  // namespace s3m
