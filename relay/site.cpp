#include "relay/site.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace relay {

namespace {

constexpr uintmax_t kMaxSiteBytes = 512ull * 1024 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string hashTag(const std::string& body, const char* suffix) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a, 64 bits
  for (unsigned char c : body) h = (h ^ c) * 1099511628211ull;
  char text[40];
  std::snprintf(text, sizeof text, "\"%016llx-%zx%s\"", static_cast<unsigned long long>(h),
                body.size(), suffix);
  return text;
}

bool gzipOf(const std::string& in, std::string* out) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&z, in.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int r = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END;
}

// Worth compressing: the module, the loader, the device's files and the page's text.
bool compressible(std::string_view type) {
  return type.starts_with("text/") || type == "application/wasm" ||
         type == "application/octet-stream" || type.starts_with("application/json") ||
         type == "image/svg+xml" || type == "application/manifest+json";
}

}  // namespace

std::string contentType(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"data", "application/octet-stream"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"gif", "image/gif"},
      {"woff2", "font/woff2"}};
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  auto it = kTypes.find(lower(name.substr(dot + 1)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

bool acceptsGzip(std::string_view header) {
  bool gzip = false, star = false, gzipNamed = false;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    std::string_view name = item, params;
    if (const size_t semi = item.find(';'); semi != std::string_view::npos) {
      name = trim(item.substr(0, semi));
      params = item.substr(semi + 1);
    }
    bool zero = false;
    std::string p = lower(params);
    if (const size_t q = p.find("q="); q != std::string::npos) {
      std::string_view v = trim(std::string_view(p).substr(q + 2));
      zero = !v.empty() && v[0] == '0' && v.find_first_of("123456789") == std::string_view::npos;
    }
    const std::string n = lower(name);
    if (n == "gzip" || n == "x-gzip") {
      gzipNamed = true;
      gzip = !zero;
    } else if (n == "*") {
      star = !zero;
    }
  }
  return gzipNamed ? gzip : star;
}

bool etagMatches(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (item == "*") return true;
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == etag) return true;
  }
  return false;
}

bool sitePath(std::string_view path, std::string* name) {
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return false;
      auto hex = [](char h) {
        return h >= '0' && h <= '9'   ? h - '0'
               : h >= 'a' && h <= 'f' ? h - 'a' + 10
               : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                      : -1;
      };
      const int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '\\') return false;
    decoded += c;
  }
  if (decoded.empty() || decoded[0] != '/') return false;
  decoded.erase(0, 1);
  if (decoded.empty() || decoded.back() == '/') decoded += "index.html";
  // Names in the table are plain relative paths: a "." or ".." part can never be one.
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part[0] == '.') return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  *name = decoded;
  return true;
}

// Nothing from outside the site. Emscripten's loader compiles the module with
// WebAssembly.instantiateStreaming ('wasm-unsafe-eval', no 'unsafe-eval'); the page's dumps are
// data: pictures; the session's WebSocket is the site's own origin.
const SiteHeader kSiteHeaders[4] = {
    {"x-content-type-options:", "nosniff"},
    {"content-security-policy:",
     "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' "
     "data:; "
     "connect-src 'self'; media-src 'self'; worker-src 'self'; manifest-src 'self'; base-uri "
     "'none'; "
     "form-action 'none'; frame-ancestors 'none'"},
    {"referrer-policy:", "no-referrer"},
    {"cross-origin-opener-policy:", "same-origin"},
};

namespace {

bool tokenChar(char c) {  // RFC 9110's tchar
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The size of a head up to and with its first empty line, npos while it has none.
size_t headEnd(std::string_view head) {
  size_t end = head.find("\r\n\r\n");
  if (end != std::string_view::npos) end += 4;
  if (const size_t lf = head.find("\n\n");
      lf != std::string_view::npos && (end == std::string_view::npos || lf + 2 < end))
    end = lf + 2;
  return end;
}

const char* statusText(unsigned status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

}  // namespace

unsigned refusedHeadStatus(std::string_view head, size_t maxHead) {
  // Not a method at all (a TLS hello on the plain port, a stray protocol): no need to wait.
  size_t m = 0;
  while (m < head.size() && tokenChar(head[m])) ++m;
  if (m < head.size() && (m == 0 || head[m] != ' ')) return 400;
  const size_t eol = head.find('\n');
  if (eol == std::string_view::npos) return head.size() > maxHead ? 431 : 0;
  std::string_view line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // method SP target SP HTTP/d.d, nothing else
  size_t i = 0;
  while (i < line.size() && tokenChar(line[i])) ++i;
  const std::string_view method = line.substr(0, i);
  if (method.empty() || i >= line.size() || line[i] != ' ') return 400;
  const size_t targetEnd = line.find(' ', i + 1);
  if (targetEnd == std::string_view::npos || targetEnd == i + 1) return 400;
  for (size_t k = i + 1; k < targetEnd; ++k)
    if (static_cast<unsigned char>(line[k]) <= ' ' || line[k] == 0x7f) return 400;
  const std::string_view version = line.substr(targetEnd + 1);
  if (version.size() != 8 || !version.starts_with("HTTP/") || version[5] < '0' ||
      version[5] > '9' || version[6] != '.' || version[7] < '0' || version[7] > '9')
    return 400;
  if (version[5] != '1') return 505;  // an HTTP/2 preface ("PRI * HTTP/2.0") among them
  // The library takes GET and HEAD (in any case) itself: here they had a target it could not.
  std::string upper(method);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "GET" || upper == "HEAD") return 400;
  const size_t end = headEnd(head);
  if (end == std::string_view::npos) return head.size() > maxHead ? 431 : 0;
  return end > maxHead ? 431 : 405;
}

namespace {

int hexValue(char h) {
  return h >= '0' && h <= '9'   ? h - '0'
         : h >= 'a' && h <= 'f' ? h - 'a' + 10
         : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                : -1;
}

// An origin-form target ("/path?query") whose every % starts an escape of two hex digits, none
// of them a NUL (the characters themselves were checked with the request line).
bool originForm(std::string_view target) {
  if (target.empty() || target[0] != '/') return false;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') continue;
    if (i + 2 >= target.size()) return false;
    const int hi = hexValue(target[i + 1]), lo = hexValue(target[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    i += 2;
  }
  return true;
}

}  // namespace

unsigned frontHeadStatus(std::string_view head, size_t maxHead) {
  const size_t eol = head.find('\n');
  if (eol == std::string_view::npos)
    return refusedHeadStatus(head, maxHead);  // 400 at once, 431, or 0
  std::string_view line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t sp = line.find(' ');
  std::string method(line.substr(0, sp == std::string_view::npos ? line.size() : sp));
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::string_view kLibraryMethods[] = {"GET",   "HEAD",   "POST",   "PUT",
                                                         "PATCH", "DELETE", "OPTIONS"};
  if (std::find(std::begin(kLibraryMethods), std::end(kLibraryMethods), method) ==
      std::end(kLibraryMethods))
    return refusedHeadStatus(head,
                             maxHead);  // not a request line, another version, a method of no one's
  // method SP target SP HTTP/1.d
  const size_t targetEnd = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
  if (targetEnd == std::string_view::npos || targetEnd == sp + 1) return 400;
  const std::string_view version = line.substr(targetEnd + 1);
  if (version.size() != 8 || !version.starts_with("HTTP/") || version[5] < '0' ||
      version[5] > '9' || version[6] != '.' || version[7] < '0' || version[7] > '9')
    return 400;
  if (version[5] != '1') return 505;
  const std::string_view target = line.substr(sp + 1, targetEnd - sp - 1);
  for (char c : target)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return 400;
  if (!originForm(target)) return 400;
  const size_t end = headEnd(head);
  if (end == std::string_view::npos) return head.size() > maxHead ? 431 : 0;
  if (end > maxHead) return 431;
  // Each field line a name (a token) and its colon: the library closes on one without, and a
  // folded line (one starting with a space) is refused as HTTP/1.1 allows.
  std::string_view fields = head.substr(eol + 1, end - eol - 1);
  while (!fields.empty()) {
    const size_t lf = fields.find('\n');
    std::string_view field = fields.substr(0, lf);
    fields.remove_prefix(lf + 1);
    if (!field.empty() && field.back() == '\r') field.remove_suffix(1);
    if (field.empty()) break;  // the head's end
    size_t n = 0;
    while (n < field.size() && tokenChar(field[n])) ++n;
    if (n == 0 || n == field.size() || field[n] != ':') return 400;
  }
  return kHandOver;
}

std::string plainAnswer(unsigned status) {
  const std::string body = std::to_string(status) + " " + statusText(status) + "\n";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
  out += "server: zyrn-relay\r\ncontent-type: text/plain; charset=utf-8\r\n";
  out += "content-length: " + std::to_string(body.size()) + "\r\n";
  for (const SiteHeader& h : kSiteHeaders) out += std::string(h.name) + " " + h.value + "\r\n";
  out += "cache-control: no-store\r\n";
  if (status == 405) out += "allow: GET, HEAD\r\n";
  out += "connection: close\r\n\r\n" + body;
  return out;
}

bool Site::load(const std::string& dir, std::string* error, std::string* warnings) {
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root, ec)) {
    *error = "the site folder '" + dir + "' is not a readable folder";
    return false;
  }
  uintmax_t total = 0;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) {
    *error = "cannot read the site folder '" + dir + "': " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = "cannot read the site folder '" + dir + "': " + ec.message();
      return false;
    }
    const fs::path& p = it->path();
    const std::string base = p.filename().string();
    if (!base.empty() && base[0] == '.') {  // hidden: never served
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    const std::string rel =
        p.lexically_relative(root).generic_string();  // the name, not the target
    fs::path real = p;
    if (it->is_symlink(ec)) {
      real = fs::canonical(p, ec);
      const std::string r = real.generic_string(), top = root.generic_string() + "/";
      if (ec || r.compare(0, top.size(), top) != 0 || !fs::is_regular_file(real, ec)) {
        *warnings += "not serving " + rel + ": a link out of the site folder, or not to a file\n";
        continue;
      }
    } else if (!it->is_regular_file(ec)) {
      continue;
    }
    std::ifstream in(real, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    if (!in) {
      *error = "cannot read " + real.string();
      return false;
    }
    SiteFile f;
    f.body = body.str();
    total += f.body.size();
    if (total > kMaxSiteBytes) {
      *error = "the site folder holds more than 512 MiB";
      return false;
    }
    f.type = contentType(rel);
    f.etag = hashTag(f.body, "");
    std::string z;
    if (compressible(f.type) && f.body.size() > 256 && gzipOf(f.body, &z) &&
        z.size() < f.body.size()) {
      f.gzip = std::move(z);
      f.gzipEtag = hashTag(f.body, "-gz");
    }
    files_[rel] = std::move(f);
  }
  return true;
}

const SiteFile* Site::find(std::string_view path) const {
  std::string name;
  if (!sitePath(path, &name)) return nullptr;
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace relay
