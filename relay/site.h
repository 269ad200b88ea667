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
  std::string body, gzip;   // gzip empty: served as it is only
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

}  // namespace relay
