// The web site the relay serves: every file of the site's folder, read once at start into memory
// (a request can only name a file found there; nothing outside the folder, no link out of it),
// each with its type, a validator from its content and, where it pays, a gzip copy.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace relay {

struct SiteFile {
  std::string type;
  std::string body, gzip;  // gzip empty: served as it is only
  std::string etag, gzipEtag;
};

class Site {
 public:
  // Reads the folder; false (and why) when it cannot be read or holds too much.
  bool load(const std::string& dir, std::string* error, std::string* warnings);
  // The file a request's path names ("/" and "/dir/" name index.html), or null.
  const SiteFile* find(std::string_view path) const;
  size_t files() const { return files_.size(); }

 private:
  std::map<std::string, SiteFile, std::less<>> files_;
};

// The Content-Type of a file name's extension.
std::string contentType(std::string_view name);
// Whether an Accept-Encoding header value accepts gzip (a q of 0 refuses it).
bool acceptsGzip(std::string_view acceptEncoding);
// Whether an If-None-Match header value matches the ETag (a list, "*", weak forms).
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);
// A request path decoded (%XX) and made a name of the site, or false when it cannot be one.
bool sitePath(std::string_view requestPath, std::string* name);

// The headers every answer of the site carries, the library's own refusals included (names with
// their colon, as the library takes them).
struct SiteHeader {
  const char* name;
  const char* value;
};
extern const SiteHeader kSiteHeaders[4];

// The most a request's head (its line and header fields) may hold: over it, 431.
constexpr size_t kMaxRequestHead = 8 * 1024;

// The answer to a request head the library hands over as not its own (a method it does not know,
// an HTTP/2 preface, something that is not HTTP), from the bytes so far: 0 while more must come.
// 405 for a method other than GET and HEAD, 505 for a version other than HTTP/1.x, 431 for a head
// over maxHead, 400 for a request line that is not one. The head is read to its end before a 405
// (so the answer is not lost to a reset from unread bytes); the others are answered at once.
unsigned refusedHeadStatus(std::string_view head, size_t maxHead = kMaxRequestHead);

// The relay reads each connection's first request head before the library does (the library's
// parser answers a target it cannot take with its own 403, or with nothing, and ends a head past
// its space without an answer). kHandOver: a head the library takes as it is (GET, HEAD or another
// method the library knows, an origin-form target whose escapes are all %XX and none %00, HTTP/1.x,
// within maxHead), to be handed to it with the bytes read; 0 while more must come; else the
// relay's own answer: 400 for a target that is not a path ("*", "http://127.0.0.1/", "/%", "/%zz",
// "/%00") or a field line that is not "name: value", 431 for a head over maxHead, and as
// refusedHeadStatus for the rest.
constexpr unsigned kHandOver = 1;
unsigned frontHeadStatus(std::string_view head, size_t maxHead = kMaxRequestHead);

// A whole answer of its own, HTTP/1.1 with the site's headers, a short text body and
// "Connection: close" (and "Allow: GET, HEAD" for a 405).
std::string plainAnswer(unsigned status);

}  // namespace relay
