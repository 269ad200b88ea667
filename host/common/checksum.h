// The trace's checksum of a frame: zlib's CRC-32 of the picture on the device's screen as
// 240x320 little-endian RGB565 values, computed without a copy where the display memory
// already is that picture.
#pragma once
#include <cstddef>
#include <cstdint>

namespace automation {

// The same values as zlib's crc32(crc, data, size), by a folding CRC (carry-less multiply)
// where the processor has one, else by zlib's own.
uint32_t crc32(uint32_t crc, const void* data, size_t size);

// zlib's crc32 a byte at a time: zlib's own (zlib_crc.cpp), or in the browser build host/web's.
uint32_t plainCrc32(uint32_t crc, const unsigned char* data, size_t size);

// Which CRC code runs: Best picks the folding one when the processor has it (checked once, at
// run time); Plain always runs zlib's. For tests of both paths.
enum class CrcPath { Best, Plain };
void setCrcPath(CrcPath path);
// True when this processor can run the folding CRC.
bool foldingCrcAvailable();

// The checksum of the picture a person holding the device sees now (device::decodeScreen's),
// the same value as pictureCrc of that picture.
uint32_t screenChecksum();

}  // namespace automation
