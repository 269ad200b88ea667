// The device profiles, in one table: each display the device can have, with its name (--device,
// the recording's header), its OEM string, the size of its display memory, its layout as the Game
// API reports it, and its decoding back to the portrait picture a person holding the device sees.
// A new profile: its Profile value (device.h) and one row here; the option's help and errors, the
// recording's header and the display library read this table.
#include "platform/device.h"
#include "platform/internal.h"

namespace device {
namespace internal {
namespace {

constexpr int kW = 240, kH = 320;

uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void portrait16(const unsigned char* m, const unsigned char*, uint16_t* out) {
  for (int i = 0; i < kW * kH; ++i) out[i] = rd16(m + 2 * i);
}

void wide16(const unsigned char* m, const unsigned char*, uint16_t* out) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) out[y * kW + x] = rd16(m + y * 512 + 2 * x);
}

void rotated16(const unsigned char* m, const unsigned char*, uint16_t* out) {
  // Pixel (x, y) of the portrait picture lies at 239 * 640 + 2y - 640x.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) out[y * kW + x] = rd16(m + 239 * 640 + 2 * y - 640 * x);
}

void grey4(const unsigned char* m, const unsigned char*, uint16_t* out) {
  // Row r is source column r; byte j holds rows 319 - 2j (high nibble) and 318 - 2j (low).
  auto grey = [](int g) -> uint16_t {
    int v8 = g * 17;  // 0..255
    return static_cast<uint16_t>(((v8 >> 3) << 11) | ((v8 >> 2) << 5) | (v8 >> 3));
  };
  for (int r = 0; r < kW; ++r)
    for (int j = 0; j < 160; ++j) {
      unsigned char b = m[160 * r + j];
      out[(319 - 2 * j) * kW + r] = grey(b >> 4);
      out[(318 - 2 * j) * kW + r] = grey(b & 15);
    }
}

void h3800(const unsigned char*, const unsigned char* s, uint16_t* out) {
  // Portrait pixel (x, y) is row 239 - x, column y of the landscape screen memory.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) out[y * kW + x] = rd16(s + (239 - x) * 640 + 2 * y);
}

void other8(const unsigned char*, const unsigned char*, uint16_t* out) {
  // Kept: the game has no presentation for an 8-bit display, so this screen stays black.
  for (int i = 0; i < kW * kH; ++i) out[i] = 0;
}

constexpr DWORD k565 = kfDirect | kfDirect565;

// In the order of Profile; the first is the default.
const ProfileRow kProfiles[] = {
    {Profile::Portrait16, "portrait16", u"ZYRN Pocket PC", 480u * 320u, 2, 480, 16, k565,
     portrait16},
    {Profile::Wide16, "wide16", u"Generic PPC wide", 512u * 320u, 2, 512, 16, k565, wide16},
    {Profile::Rotated16, "rotated16", u"Compaq iPAQ H3630", 640u * 240u, -640, 2, 16,
     k565 | kfLandscape, rotated16},
    {Profile::Grey4, "grey4", u"Casio E-105 greyscale", 160u * 240u, 160, -1, 4,
     kfDirect | kfDirectInverted | kfLandscape, grey4},
    {Profile::H3800, "h3800", u"Compaq iPAQ H3870", 480u * 320u, 2, 480, 16, k565, h3800},
    {Profile::Other8, "other8", u"Generic PPC 8-bit", 240u * 320u, 1, 240, 8, kfPalette, other8},
};
static_assert(sizeof kProfiles / sizeof kProfiles[0] == kProfileCount);

}  // namespace

const ProfileRow& profileRow(Profile p) {
  for (const ProfileRow& r : kProfiles)
    if (r.profile == p) return r;
  return kProfiles[0];
}

GXDisplayProperties displayProperties(Profile p) {
  const ProfileRow& r = profileRow(p);
  GXDisplayProperties d{};
  d.cxWidth = kW;
  d.cyHeight = kH;
  d.cbxPitch = r.xPitch;
  d.cbyPitch = r.yPitch;
  d.cBPP = r.bitsPerPixel;
  d.ffFormat = r.format;
  return d;
}

}  // namespace internal

bool parseProfile(const std::string& name, Profile* out) {
  for (const internal::ProfileRow& r : internal::kProfiles)
    if (name == r.name) {
      *out = r.profile;
      return true;
    }
  return false;
}

const char* profileName(Profile p) { return internal::profileRow(p).name; }

std::vector<std::string> profileNames() {
  std::vector<std::string> names;
  for (const internal::ProfileRow& r : internal::kProfiles) names.push_back(r.name);
  return names;
}

std::string profileList(const char* last) {
  std::string list;
  for (size_t i = 0; i < internal::kProfileCount; ++i)
    list += (i == 0                             ? ""
             : i + 1 == internal::kProfileCount ? last
                                                : ", ") +
            std::string(internal::kProfiles[i].name);
  return list;
}

}  // namespace device
