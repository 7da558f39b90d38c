/*
 * Compares the response writer's output with complete expected strings, from two tables of cases.
 * The first table covers only where the token script is placed; the second runs responses from the
 * makers through serialize_response, so header order, lengths and the blank line are checked
 * together. Changing any fixed header means changing each expected message.
 */
#include "web/response.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Has to match the token "T-1_x" passed in the cases; the quotes around it come from the JSON
// writing. It is 47 bytes long, which with the 13 of "<head></head>" makes the Content-Length of
// 60 below.
constexpr const char* kScript = "<script>window.__HALVIK_TOKEN=\"T-1_x\";</script>";

TEST(ResponseWriter, TokenScriptPlacement) {
  const struct {
    std::string body, expected;
  } cases[] = {
      {"<html><head></head><body></body></html>",
       std::string("<html><head>") + kScript + "</head><body></body></html>"},
      {"<head>a</head><b></head>", std::string("<head>a") + kScript + "</head><b></head>"},
      {"<HEAD></HEAD>", std::string(kScript) + "<HEAD></HEAD>"},  // exact case only
      {"no head at all", std::string(kScript) + "no head at all"},
      {"", kScript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(with_token_script(c.body, "T-1_x"), c.expected);
  }
}

TEST(ResponseWriter, HeadersAndInjectionRules) {
  const struct {
    std::string name;
    HttpResponse response;
    std::string path, token, expected;
  } cases[] = {
      {"html page with token", html_response("<head></head>"), "/", "T-1_x",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 60\r\n"
       "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
       "Referrer-Policy: no-referrer\r\n\r\n<head>" +
           std::string(kScript) + "</head>"},
      {"finance page may be framed", html_response("<head></head>"), "/finance.html", "",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 13\r\n"
       "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: "
       "SAMEORIGIN\r\n"
       "Referrer-Policy: no-referrer\r\n\r\n<head></head>"},
      {"json is never injected, finance api is DENY", error_response("Unicode \xC3\xA9", 409),
       "/api/finance", "T-1_x",
       "HTTP/1.0 409 Conflict\r\nContent-Type: application/json\r\nContent-Length: 40\r\n"
       "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
       "Referrer-Policy: no-referrer\r\n\r\n{\"ok\": false, \"error\": \"Unicode \\u00e9\"}"},
      {"finance subpath is DENY", text_response("x", 404), "/finance/ledger.js", "",
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n"
       "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
       "Referrer-Policy: no-referrer\r\n\r\nx"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message; EXPECT_EQ lets the remaining cases run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_response(c.response, c.path, c.token), c.expected);
  }
}

}  // namespace
}  // namespace orvane
