// Frame pictures as PNG (libpng) and as the trace's checksum (zlib's CRC-32).
#include "host/common/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "host/common/output_file.h"
#include "host/common/picture.h"

namespace automation {

namespace {

// Follows links from path to what they finally name (that may not exist yet); false on a loop.
bool finalTarget(std::string path, std::string* out) {
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = path;
      return true;
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = 0;
    if (target[0] == '/') {
      path = target;
    } else {
      const size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  return false;
}

// libpng's own messages stay off standard error: the caller tells a failure in its one line.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// Encodes the rows into the stream; false when libpng or the stream fails.
bool encode(std::FILE* f, png_bytep* rows, int width, int height) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // The rows are built before libpng is entered, so nothing here needs cleaning up on a longjmp
  // but libpng's own structures.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(f) == 0 && !std::ferror(f);
}

}  // namespace

// A file (or a link to one, or nothing yet) is replaced whole: the picture goes to a new file
// beside it, which is renamed over it once every byte is written, so a failed write leaves the
// old file as it was and nothing half-written; links stay links and their target is what is
// replaced. Anything else that exists (a pipe, a terminal, /dev/stdout) is written into as it is.
// Nothing is ever removed but the new file this call made.
bool writePng(const std::string& path, const uint16_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0 || path.empty()) return false;
  std::vector<png_byte> rgb(static_cast<size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    picture::Rgb c = picture::widen(pixels[i]);
    rgb[3 * i + 0] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * width * 3;

  // What the path names as opened (a link from /dev/fd or /proc/self/fd included: `/dev/stdout`,
  // the `/dev/fd/63` of a shell's `>(cmd)`, whose target is no path at all but "pipe:[...]").
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    std::string why;
    const int fd = openOutput(path, false, &why);
    std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
      if (fd >= 0) close(fd);
      return false;
    }
    bool ok = encode(f, rows.data(), width, height);
    return std::fclose(f) == 0 && ok;
  }
  std::string target;
  if (!finalTarget(path, &target)) return false;
  if (exists && stat(target.c_str(), &st) != 0) {
    errno = ENOENT;  // a stored file whose name cannot be followed (one deleted since)
    return false;
  }

  // The picture takes its name only when whole (a temporary of the outputs' one form, which a
  // later run removes if this one is killed on the way).
  std::string temporary, why;
  const int fd = makeTemporary(target, &temporary, &why);
  if (fd < 0) return false;
  if (exists) fchmod(fd, st.st_mode & 07777);  // the replaced file keeps its permissions
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  bool ok = encode(f, rows.data(), width, height);
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

uint32_t pictureCrc(const uint16_t* values, int pixels) {
  // The values as little-endian bytes whatever the host's byte order.
  std::vector<unsigned char> bytes(static_cast<size_t>(pixels) * 2);
  picture::toLittleEndian(values, static_cast<size_t>(pixels), bytes.data());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc);
}

}  // namespace automation
