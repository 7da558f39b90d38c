/*
 * Checks that cookies survive both text forms, the LWP jar and curl's Netscape lines, and that a
 * jar file is written and read from disk. One shared set of sample cookies goes through the
 * exact-text, round-trip and file tests, so a new awkward case added there must also be added to
 * the expected jar text. Cookies are compared through a one-line description, which makes a
 * mismatch readable. Hand-written texts cover foreign spellings and refused input, which the
 * writers do not produce.
 */
#include "playmetrics_mcp/cookie_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

// Covers every field, so comparing two descriptions compares whole cookies. A missing expiry
// prints as "session", which keeps it distinct from an expiry of 0.
std::string describe(const StoredCookie& c) {
  return c.name + "=" + c.value + " domain=" + c.domain + " path=" + c.path +
         (c.secure ? " secure" : "") + (c.http_only ? " httponly" : "") +
         " expires=" + (c.expires ? std::to_string(*c.expires) : "session");
}

void expect_same(const StoredCookie& a, const StoredCookie& b) {
  EXPECT_EQ(describe(a), describe(b));
}

// Each sample stresses one thing: a bare word with both flags, a value containing quotes and a
// blank under a dotted domain, separators and a backslash with a past expiry, and an empty value
// with a blank in the path. The order matters, since tests pick entries 0 and 1 by index.
const std::vector<StoredCookie>& sample_cookies() {
  static const std::vector<StoredCookie> cookies = {
      {"pm_session", "abc123", "api.playmetrics.com", "/", true, true, std::nullopt},
      {"pref", "\"a b\"", ".playmetrics.com", "/api", false, false, 1798761600},
      {"odd", "x\\y;z,=w", "127.0.0.1", "/", false, false, 978307200},  // expired
      {"empty", "", "127.0.0.1", "/a b", false, false, std::nullopt},
  };
  return cookies;
}

// Pins the exact bytes, which a round trip alone would not: a matching mistake in writer and
// reader would cancel out there.
TEST(CookieFile, WritesTheLwpFormat) {
  EXPECT_EQ(lwp_text(sample_cookies()),
            "#LWP-Cookies-2.0\n"
            "Set-Cookie3: pm_session=abc123; path=\"/\"; domain=\"api.playmetrics.com\"; "
            "path_spec; secure; discard; HttpOnly; version=0\n"
            "Set-Cookie3: pref=\"\\\"a b\\\"\"; path=\"/api\"; domain=\".playmetrics.com\"; "
            "path_spec; domain_dot; expires=\"2027-01-01 00:00:00Z\"; version=0\n"
            "Set-Cookie3: odd=\"x\\\\y;z,=w\"; path=\"/\"; domain=\"127.0.0.1\"; path_spec; "
            "expires=\"2001-01-01 00:00:00Z\"; version=0\n"
            "Set-Cookie3: empty=\"\"; path=\"/a b\"; domain=\"127.0.0.1\"; path_spec; discard; "
            "version=0\n");
}

TEST(CookieFile, ReadsBackWhatItWritesAndForeignSpellings) {
  const auto parsed = parse_lwp(lwp_text(sample_cookies()));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), sample_cookies().size());
  for (size_t i = 0; i < parsed->size(); ++i) expect_same((*parsed)[i], sample_cookies()[i]);

  // Unquoted words, other attribute order and case, CRLF, HttpOnly with a
  // value, two cookies on one line, and lines that are not cookies.
  const auto foreign = parse_lwp(
      "#LWP-Cookies-2.0\r\n"
      "# a comment\n"
      "Set-Cookie3: sid=Q1; domain=example.com; Path=/x; Secure; HttpOnly=None; "
      "expires=\"2027-01-01 00:00:00Z\"; version=0\r\n"
      "Set-Cookie3: a=1; path=\"/\"; domain=h.test; discard, b=2; domain=h.test; "
      "expires=\"2027-01-01 00:00:00Z\"; discard\n");
  ASSERT_TRUE(foreign.has_value());
  ASSERT_EQ(foreign->size(), 3u);
  expect_same((*foreign)[0], {"sid", "Q1", "example.com", "/x", true, true, 1798761600});
  expect_same((*foreign)[1], {"a", "1", "h.test", "/", false, false, std::nullopt});
  // This cookie has both expires and discard, with discard last; it must come out session-only.
  expect_same((*foreign)[2], {"b", "2", "h.test", "/", false, false, std::nullopt});
}

// In order: empty text, no first line, another format's first line, no domain, an empty domain,
// and a cookie line holding only separators.
TEST(CookieFile, MalformedTextIsRefusedWhole) {
  for (const char* text :
       {"", "Set-Cookie3: a=1; domain=h\n", "#Netscape HTTP Cookie File\n",
        "#LWP-Cookies-2.0\nSet-Cookie3: a=1; path=\"/\"\n",
        "#LWP-Cookies-2.0\nSet-Cookie3: a=1; domain=\n", "#LWP-Cookies-2.0\nSet-Cookie3: ; ;\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_lwp(text).has_value());
  }
}

TEST(CookieFile, ConvertsToAndFromCurlLines) {
  for (const StoredCookie& cookie : sample_cookies()) {
    SCOPED_TRACE(cookie.name);
    const auto back = cookie_from_netscape(netscape_line(cookie));
    ASSERT_TRUE(back.has_value());
    expect_same(*back, cookie);
  }
  EXPECT_EQ(netscape_line(sample_cookies()[0]),
            "#HttpOnly_api.playmetrics.com\tFALSE\t/\tTRUE\t0\tpm_session\tabc123");
  // The quotes belong to the value itself and pass through bare here, while the LWP form has to
  // escape them.
  EXPECT_EQ(netscape_line(sample_cookies()[1]),
            ".playmetrics.com\tTRUE\t/api\tFALSE\t1798761600\tpref\t\"a b\"");
  // curl may list a domain cookie without the dot.
  expect_same(*cookie_from_netscape("playmetrics.com\tTRUE\t/\tFALSE\t0\tk\tv"),
              {"k", "v", ".playmetrics.com", "/", false, false, std::nullopt});
  // Refused in turn for being a comment, having two fields instead of seven, an expiry that is no
  // number, and an empty name.
  for (const char* line :
       {"# comment", "a\tb", "h\tFALSE\t/\tFALSE\tsoon\tk\tv", "h\tFALSE\t/\tFALSE\t0\t\tv"}) {
    EXPECT_FALSE(cookie_from_netscape(line).has_value()) << line;
  }
}

TEST(CookieFile, SavesPrivatelyAndLoadsNeverFailing) {
  testing::TempDir dir;
  const auto path = dir / "jar.txt";
  EXPECT_TRUE(load_cookie_file(path).empty());
  save_cookie_file(path, sample_cookies());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load_cookie_file(path).size(), sample_cookies().size());
  testing::write_text(path, "garbage");
  EXPECT_TRUE(load_cookie_file(path).empty());
  // Loading swallows failures but saving reports them: the parent directory does not exist here,
  // so no file can be written.
  EXPECT_THROW(save_cookie_file(dir / "missing" / "jar.txt", sample_cookies()), std::exception);
}

}  // namespace
}  // namespace orvane
