// The nothrow allocation forms of this test program, replaced so that a test can make them
// fail (FailNothrow). The library allocates with new (std::nothrow) wherever it survives a
// failure; everything else (the test framework included) uses the throwing forms, untouched.
// Also the shared file helpers of the graphics tests.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "gfx_support.h"

namespace {
std::atomic<int> allowed{INT_MAX};

bool granted() {
  int left = allowed.load();
  while (left != INT_MAX) {
    if (left == 0) return false;
    if (allowed.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (!granted()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (!granted()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

FailNothrow::FailNothrow(int succeed) { allowed = succeed; }
FailNothrow::~FailNothrow() { allowed = INT_MAX; }

std::string zyrnFolder(const std::string& root) { return root + "/Program Files/Zyrn"; }

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
std::vector<unsigned char> header(int type, int mapLength, int mapBits, int width, int height,
                                  int depth) {
  std::vector<unsigned char> h(18, 0);
  h[1] = mapLength ? 1 : 0;
  h[2] = static_cast<unsigned char>(type);
  h[5] = static_cast<unsigned char>(mapLength & 0xFF);
  h[6] = static_cast<unsigned char>(mapLength >> 8);
  h[7] = static_cast<unsigned char>(mapBits);
  h[12] = static_cast<unsigned char>(width & 0xFF);
  h[13] = static_cast<unsigned char>(width >> 8);
  h[14] = static_cast<unsigned char>(height & 0xFF);
  h[15] = static_cast<unsigned char>(height >> 8);
  h[16] = static_cast<unsigned char>(depth);
  return h;
}
}  // namespace

std::vector<unsigned char> tgaIndexed(int width, int height, const std::vector<uint8_t>& storedRows,
                                      const std::vector<uint32_t>& paletteRgb) {
  std::vector<unsigned char> f = header(1, 256, 24, width, height, 8);
  for (int i = 0; i < 256; ++i) {
    const uint32_t rgb = i < static_cast<int>(paletteRgb.size()) ? paletteRgb[i] : 0;
    f.push_back(static_cast<unsigned char>(rgb & 0xFF));         // blue
    f.push_back(static_cast<unsigned char>((rgb >> 8) & 0xFF));  // green
    f.push_back(static_cast<unsigned char>(rgb >> 16));          // red
  }
  f.insert(f.end(), storedRows.begin(), storedRows.end());
  return f;
}

std::vector<unsigned char> tga16(int width, int height, const std::vector<uint16_t>& storedRows) {
  std::vector<unsigned char> f = header(2, 0, 0, width, height, 16);
  for (uint16_t v : storedRows) {
    f.push_back(static_cast<unsigned char>(v & 0xFF));
    f.push_back(static_cast<unsigned char>(v >> 8));
  }
  return f;
}
