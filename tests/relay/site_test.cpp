// The relay's site and command line, from tables: request paths never leave the site's folder,
// links out of it are not served, the validators and encodings a browser sends, the options.
#include "relay/site.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "relay/options.h"

namespace fs = std::filesystem;

namespace relay {
namespace {

TEST(RelaySite, RequestPathsAreNamesInsideTheSite) {
  struct Case {
    const char* path;
    const char* name;
  };  // name null: refused
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/zyrn.wasm", "zyrn.wasm"},
      {"/sub/", "sub/index.html"},
      {"/a%20b.txt", "a b.txt"},
      {"/sub/x.js", "sub/x.js"},
      {"", nullptr},
      {"index.html", nullptr},
      {"/../etc/passwd", nullptr},
      {"/%2e%2e/etc/passwd", nullptr},
      {"/sub/../../x", nullptr},
      {"/./index.html", nullptr},
      {"/.hidden", nullptr},
      {"//etc/passwd", nullptr},
      {"/a%00b", nullptr},
      {"/a%2", nullptr},
      {"/a%zz", nullptr},
      {"/a\\..\\b", nullptr},
      {"/sub/%2e%2e%2f%2e%2e/x", nullptr},
  };
  for (const Case& c : cases) {
    std::string name;
    const bool ok = sitePath(c.path, &name);
    EXPECT_EQ(ok, c.name != nullptr) << c.path;
    if (ok && c.name) {
      EXPECT_EQ(name, c.name) << c.path;
    }
  }
}

TEST(RelaySite, AcceptEncodingAndIfNoneMatchAsBrowsersSendThem) {
  struct Enc {
    const char* header;
    bool gzip;
  };
  const Enc encodings[] = {{"gzip, deflate, br", true},
                           {"br;q=1.0, gzip;q=0.8", true},
                           {"", false},
                           {"identity", false},
                           {"gzip;q=0", false},
                           {"gzip; q=0.000", false},
                           {"*", true},
                           {"*, gzip;q=0", false},
                           {"GZIP", true},
                           {"deflate", false}};
  for (const Enc& e : encodings) EXPECT_EQ(acceptsGzip(e.header), e.gzip) << e.header;
  struct Tag {
    const char* header;
    bool match;
  };
  const Tag tags[] = {{"\"abc\"", true}, {"W/\"abc\"", true}, {"\"x\", \"abc\"", true},
                      {"*", true},       {"\"abd\"", false},  {"abc", false},
                      {"", false}};
  for (const Tag& t : tags) EXPECT_EQ(etagMatches(t.header, "\"abc\""), t.match) << t.header;
  EXPECT_EQ(contentType("zyrn.wasm"), "application/wasm");
  EXPECT_EQ(contentType("page.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentType("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentType("zyrn.data"), "application/octet-stream");
  EXPECT_EQ(contentType("dir.v2/noextension"), "application/octet-stream");
}

// What the relay answers a head the library hands back as not its own: a method it does not know,
// an HTTP/2 preface, a head over the bound, something that is not HTTP.
TEST(RelaySite, HeadsTheLibraryRefusesGetTheirAnswer) {
  struct Case {
    std::string head;
    unsigned status;
  };
  const Case cases[] = {
      {"BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"TRACE / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"CONNECT x:80 HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"M-SEARCH * HTTP/1.1\n\n", 405},
      {"BREW / HTTP/1.1\r\nHost: x\r\n", 0},  // the head goes on: read to its end first
      {"BREW / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a'), 431},
      {"BREW /" + std::string(kMaxRequestHead, 'a'), 431},
      {"BREW / HT", 0},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
      {"PRI * HTTP/2.0\r\n", 505},
      {"BREW / HTTP/3.0\r\n\r\n", 505},
      {"\x16\x03\x01\x02", 400},  // TLS on the plain port: no line to wait for
      {"SSH-2.0-OpenSSH_9.2\r\n", 400},
      {"BREW  / HTTP/1.1\r\n\r\n", 400},
      {"BREW / HTTP/1.1 x\r\n\r\n", 400},
      {"BREW /\x01 HTTP/1.1\r\n\r\n", 400},
      {"BR(W / HTTP/1.1\r\n\r\n", 400},
      {"\r\n", 400},
      {"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", 400},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusedHeadStatus(c.head), c.status) << c.head.substr(0, 40);
  const std::string a405 = plainAnswer(405);
  EXPECT_TRUE(a405.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << a405;
  for (const char* line :
       {"\r\nallow: GET, HEAD\r\n", "\r\nx-content-type-options: nosniff\r\n",
        "\r\ncontent-security-policy: default-src 'none';", "\r\nreferrer-policy: no-referrer\r\n",
        "\r\ncross-origin-opener-policy: same-origin\r\n", "\r\nconnection: close\r\n"})
    EXPECT_NE(a405.find(line), std::string::npos) << line;
  const std::string a505 = plainAnswer(505);
  const size_t end = a505.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(a505.find("allow:"), std::string::npos);
  EXPECT_NE(a505.find("content-length: " + std::to_string(a505.size() - end - 4) + "\r\n"),
            std::string::npos);
}

// What the relay makes of a connection's first head, which it reads before the library: the
// heads the library takes are handed to it, every other gets the relay's own answer.
TEST(RelaySite, FirstHeadsAreHandedOverOrAnswered) {
  struct Case {
    std::string head;
    unsigned status;
  };
  const std::string big(kMaxRequestHead, 'a');
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", kHandOver},
      {"get /index.html?room=AB%2f HTTP/1.0\n\n", kHandOver},
      {"HEAD /a%20b HTTP/1.1\r\n\r\n", kHandOver},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", kHandOver},  // the library answers 405
      {"OPTIONS / HTTP/1.1\r\n\r\n", kHandOver},
      {"GET /relay HTTP/1.1\r\nUpgrade: websocket\r\n\r\n\x82\x80", kHandOver},  // a frame after it
      {"GET / HTTP/1.1\r\nHost: x\r\n", 0},
      {"GET / HT", 0},
      {"GET /%", 0},  // the line goes on
      // targets the library's parser would refuse itself
      {"GET /% HTTP/1.1\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\n\r\n", 400},
      {"GET /%4 HTTP/1.1\r\n\r\n", 400},
      {"GET /index.html%00 HTTP/1.1\r\n\r\n", 400},
      {"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", 400},
      {"OPTIONS * HTTP/1.1\r\n\r\n", 400},
      {"POST x HTTP/1.1\r\n\r\n", 400},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 x\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      // field lines that are not a name and its colon
      {"GET / HTTP/1.1\r\nHost: x\r\nnocolon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX-Empty:\r\nHost:x\n\n", kHandOver},
      // a head over the bound, whatever its fields
      {"GET / HTTP/1.1\r\nX-Unknown: " + big + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nX-Unknown: " + big, 431},
      {"GET /" + big, 431},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead - 23, 'a') + "\r\n\r\n",
       kHandOver},  // at it
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead - 22, 'a') + "\r\n\r\n", 431},
      // the rest as refusedHeadStatus
      {"BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"BREW / HTTP/1.1\r\nX: " + big + "\r\n\r\n", 431},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
      {"\x16\x03\x01\x02", 400},
      {"SSH-2.0-OpenSSH_9.2\r\n", 400},
  };
  for (const Case& c : cases) EXPECT_EQ(frontHeadStatus(c.head), c.status) << c.head.substr(0, 40);
}

class SiteFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zyrn-relay-site-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top = pattern;
    fs::create_directories(top / "site/sub");
    fs::create_directories(top / "outside");
    write(top / "site/index.html", "<!DOCTYPE html>" + std::string(2000, ' '));
    write(top / "site/zyrn.wasm", std::string(5000, 'w'));
    write(top / "site/tiny.js", "1");
    write(top / "site/sub/in.txt", "inside");
    write(top / "site/.secret", "hidden");
    write(top / "outside/secret.txt", "outside");
    fs::create_symlink(top / "outside/secret.txt", top / "site/link-out.txt");
    fs::create_symlink(top / "outside", top / "site/dir-out");
    fs::create_symlink(top / "site/sub/in.txt", top / "site/link-in.txt");
  }
  void TearDown() override { fs::remove_all(top); }
  static void write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  }
  fs::path top;
};

TEST_F(SiteFolder, ServesTheFolderOnlyWithGzipCopiesAndContentValidators) {
  Site site;
  std::string error, warnings;
  ASSERT_TRUE(site.load((top / "site").string(), &error, &warnings)) << error;
  EXPECT_NE(site.find("/sub/in.txt"), nullptr);
  EXPECT_NE(site.find("/link-in.txt"), nullptr);
  EXPECT_EQ(site.find("/link-out.txt"), nullptr);
  EXPECT_EQ(site.find("/dir-out/secret.txt"), nullptr);
  EXPECT_EQ(site.find("/.secret"), nullptr);
  EXPECT_NE(warnings.find("link-out.txt"), std::string::npos) << warnings;
  const SiteFile* wasm = site.find("/zyrn.wasm");
  ASSERT_NE(wasm, nullptr);
  ASSERT_FALSE(wasm->gzip.empty());
  std::string back(5000, '\0');
  uLongf n = back.size();
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 31), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wasm->gzip.data()));
  z.avail_in = static_cast<uInt>(wasm->gzip.size());
  z.next_out = reinterpret_cast<Bytef*>(back.data());
  z.avail_out = static_cast<uInt>(n);
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  EXPECT_EQ(back, wasm->body);
  EXPECT_NE(wasm->etag, wasm->gzipEtag);
  EXPECT_TRUE(site.find("/tiny.js")->gzip.empty());  // not worth it
  // A new build is a new validator.
  const std::string before = site.find("/")->etag;
  write(top / "site/index.html", "<!DOCTYPE html>" + std::string(2000, '-'));
  Site again;
  ASSERT_TRUE(again.load((top / "site").string(), &error, &warnings));
  EXPECT_NE(again.find("/")->etag, before);
  EXPECT_FALSE(Site().load((top / "none").string(), &error, &warnings));
}

TEST(RelayOptions, ValuesAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{}, true},
      {{"--listen", "0.0.0.0:80"}, true},
      {{"--listen", "[::1]:0"}, true},
      {{"--listen", "localhost"}, false},
      {{"--listen", "1.2.3.4:65536"}, false},
      {{"--listen", ":80"}, false},
      {{"--max-message", "64K"}, true},
      {{"--max-message", "0"}, false},
      {{"--max-message", "64G"}, false},
      {{"--max-rate", "30"}, true},
      {{"--max-rate", "-1"}, false},
      {{"--max-rate"}, false},
      {{"--idle-timeout", "500ms"}, true},
      {{"--idle-timeout", "2m"}, true},
      {{"--idle-timeout", "0s"}, false},
      {{"--idle-timeout", "1.5s"}, false},
      {{"--room-lifetime", "4h"}, true},
      {{"--max-log", "8M"}, true},
      {{"--bogus"}, false},
      {{"stray"}, false},
      {{"--handshake-timeout", "0"}, false},
      {{"--max-memory", "2G"}, true},
      {{"--max-memory", "512M"}, true},
      {{"--max-memory", "0"}, false},
      {{"--max-memory", "2T"}, false},
      {{"--guest-wait", "5m"}, true},
      {{"--guest-wait", "0s"}, false},
      {{"--max-rooms-per-address", "4"}, true},
      {{"--max-rooms-per-address", "0"}, false},
      {{"--room-rate", "10"}, true},
      {{"--room-rate", "x"}, false},
      {{"--join-failures", "10"}, true},
      {{"--join-failures", "0"}, false},
      {{"--max-sockets-per-address", "32"}, true},
      {{"--max-sockets-per-address"}, false},
  };
  for (const Case& c : cases) {
    Config config;
    std::string error;
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(parseOptions(c.args, &config, &error) == Parse::kRun, c.ok) << joined << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << joined;
    }
  }
  Config config;
  std::string error;
  ASSERT_EQ(
      parseOptions({"--idle-timeout", "2s", "--test-mode", "--listen", "[::1]:0"}, &config, &error),
      Parse::kRun);
  EXPECT_EQ(config.limits.idleTimeout, 2000);  // given, so it wins over the test mode's
  EXPECT_EQ(config.limits.joinTimeout, 300);
  EXPECT_EQ(config.address, "::1");
  EXPECT_EQ(config.port, 0);
  ASSERT_EQ(parseOptions({"--max-memory", "3G", "--guest-wait", "90s"}, &config, &error),
            Parse::kRun);
  EXPECT_EQ(config.limits.maxMemory, size_t{3} << 30);
  EXPECT_EQ(config.limits.guestWait, 90'000);
}

}  // namespace
}  // namespace relay
