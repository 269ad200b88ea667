// A picture that cannot be shown as stored says so in one line, once per file per run, and is
// drawn exactly as it was before the line existed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gfx/tga.h"
#include "gfx_support.h"
#include "support/device_fixture.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class PictureWarningsTest : public EmptyStorageTest {
 protected:
};

std::vector<unsigned char> indexed(int w, int h) {
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint32_t> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = 0x010203u * static_cast<uint32_t>(i);
  return tgaIndexed(w, h, rows, palette);
}
std::vector<unsigned char> sixteen(int w, int h) {
  std::vector<uint16_t> rows(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint16_t>(i * 331);
  return tga16(w, h, rows);
}
std::vector<unsigned char> with(std::vector<unsigned char> b, size_t at, unsigned char v) {
  b[at] = v;
  return b;
}
std::vector<unsigned char> cut(std::vector<unsigned char> b, size_t n) {
  b.resize(n);
  return b;
}

// Each file is loaded the way the game loads it (loadTga at the size it asks for), three times:
// the line comes once, and the picture is the one the loader gave before any line was printed.
TEST_F(PictureWarningsTest, OneLinePerUnusableFileAndTheSamePicture) {
  const int w = 6, h = 4;
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;  // empty with dir or missing: see below
    bool directory, missing;
    const char* why;  // null: a good file, no line
  } cases[] = {
      {"good8.tga", indexed(w, h), false, false, nullptr},
      {"good16.tga", sixteen(w, h), false, false, nullptr},
      // A picture read at another size than it states is how the game reads its grid: no line.
      {"larger.tga", indexed(w + 2, h + 1), false, false, nullptr},
      {"missing.tga", {}, false, true, "cannot be opened"},
      {"folder.tga", {}, true, false, "cannot be opened"},  // not a regular file: as missing,
      {"empty.tga", {}, false, false, "is empty"},
      {"header.tga", cut(sixteen(w, h), 10), false, false, "is too short for its header"},
      {"rle.tga", with(sixteen(w, h), 2, 10), false, false,
       "is neither an indexed nor a 16-bit picture"},
      {"deep.tga", with(sixteen(w, h), 16, 24), false, false,
       "is neither an indexed nor a 16-bit picture"},
      {"palette.tga", with(indexed(w, h), 7, 16), false, false,
       "has a palette other than 256 24-bit colours"},
      {"short8.tga", cut(indexed(w, h), 786 + w * h - 1), false, false, "is cut short"},
      {"short16.tga", cut(sixteen(w, h), 18 + 2 * w * h - 1), false, false, "is cut short"},
      {"nopixels.tga", cut(indexed(w, h), 18), false, false, "is cut short"},
  };
  for (auto& c : cases) {
    std::string path = folder_ + "/" + c.name;
    if (c.directory)
      mkdir(path.c_str(), 0700);
    else if (!c.missing)
      writeFile(path, c.bytes);
    std::vector<Rgb565> first;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      Canvas canvas(0x7777, w, h);
      loadTga(c.name, w, h, canvas.data());
      if (i == 0) first = canvas.pixels();
      EXPECT_EQ(canvas.pixels(), first) << c.name;
    }
    auto err = linesOf(testing::internal::GetCapturedStderr());
    if (!c.why) {
      EXPECT_TRUE(err.empty()) << c.name << ": " << err[0];
      continue;
    }
    ASSERT_EQ(err.size(), 1u) << c.name;
    EXPECT_EQ(err[0], std::string("zyrn: picture: \\Program Files\\Zyrn\\") + c.name + " " + c.why);
  }
}

}  // namespace
