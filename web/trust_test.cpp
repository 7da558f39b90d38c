#include "web/trust.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/json_text.h"

namespace orvane {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpRequest request(std::string method, std::string target, Headers headers) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = target;
  r.path = target.substr(0, target.find('?'));
  r.headers = std::move(headers);
  return r;
}

constexpr const char* kOrigin = "Untrusted request origin.";
constexpr const char* kCrossSite = "Cross-site access is not allowed.";
constexpr const char* kSession = "Session expired. Reload Orvane.";

TEST(Trust, HostOriginFetchSiteAndToken) {
  const std::string host = "127.0.0.1:8765";
  const struct {
    const char* name;
    HttpRequest request;
    bool write;
    std::string error;  // "" when trusted
  } rows[] = {
      {"loopback host", request("GET", "/api/status", {{"Host", host}}), false, ""},
      {"localhost host", request("GET", "/api/status", {{"Host", "localhost:8765"}}), false, ""},
      {"origin of the host",
       request("GET", "/api/status", {{"Host", host}, {"Origin", "http://" + host}}), false, ""},
      {"no host", request("GET", "/api/status", {}), false, kOrigin},
      {"other port", request("GET", "/api/status", {{"Host", "127.0.0.1:8766"}}), false, kOrigin},
      {"host with the allowed one as its prefix",
       request("GET", "/api/status", {{"Host", "127.0.0.1:8765.evil.test"}}), false, kOrigin},
      {"other host name", request("GET", "/api/status", {{"Host", "evil.test:8765"}}), false,
       kOrigin},
      {"origin with the allowed one as its prefix",
       request("GET", "/api/status",
               {{"Host", host}, {"Origin", "http://127.0.0.1:8765.evil.test"}}),
       false, kOrigin},
      {"origin that is a prefix of the allowed one",
       request("GET", "/api/status", {{"Host", host}, {"Origin", "http://127.0.0.1:876"}}), false,
       kOrigin},
      {"origin over https",
       request("GET", "/api/status", {{"Host", host}, {"Origin", "https://" + host}}), false,
       kOrigin},
      {"origin of the other loopback name",
       request("GET", "/api/status", {{"Host", host}, {"Origin", "http://localhost:8765"}}), false,
       kOrigin},
      {"origin null", request("GET", "/api/status", {{"Host", host}, {"Origin", "null"}}), false,
       kOrigin},
      {"origin empty", request("GET", "/api/status", {{"Host", host}, {"Origin", ""}}), false,
       kOrigin},
      {"cross-site read",
       request("GET", "/api/status", {{"Host", host}, {"Sec-Fetch-Site", "cross-site"}}), false,
       kCrossSite},
      {"cross-site navigation to the dashboard",
       request("GET", "/dashboard.html",
               {{"Host", host},
                {"Sec-Fetch-Site", "cross-site"},
                {"Sec-Fetch-Mode", "navigate"},
                {"Sec-Fetch-Dest", "document"}}),
       false, ""},
      {"cross-site navigation with a query",
       request("GET", "/?x=1",
               {{"Host", host},
                {"Sec-Fetch-Site", "cross-site"},
                {"Sec-Fetch-Mode", "navigate"},
                {"Sec-Fetch-Dest", "document"}}),
       false, kCrossSite},
      {"cross-site frame of the dashboard",
       request("GET", "/",
               {{"Host", host},
                {"Sec-Fetch-Site", "cross-site"},
                {"Sec-Fetch-Mode", "navigate"},
                {"Sec-Fetch-Dest", "iframe"}}),
       false, kCrossSite},
      {"cross-site navigation that writes",
       request("POST", "/",
               {{"Host", host},
                {"Sec-Fetch-Site", "cross-site"},
                {"Sec-Fetch-Mode", "navigate"},
                {"Sec-Fetch-Dest", "document"},
                {"X-Halvik-Token", "tok"}}),
       true, kCrossSite},
      {"same-site read",
       request("GET", "/api/status", {{"Host", host}, {"Sec-Fetch-Site", "same-site"}}), false, ""},
      {"write with the token",
       request("POST", "/api/check", {{"Host", host}, {"X-Halvik-Token", "tok"}}), true, ""},
      {"write without the token", request("POST", "/api/check", {{"Host", host}}), true, kSession},
      {"write with another token",
       request("POST", "/api/check", {{"Host", host}, {"X-Halvik-Token", "tok2"}}), true, kSession},
      {"write with a token prefix",
       request("POST", "/api/check", {{"Host", host}, {"X-Halvik-Token", "to"}}), true, kSession},
      {"write refused at the origin first",
       request("POST", "/api/check", {{"Host", host}, {"Origin", "http://evil.test"}}), true,
       kOrigin},
  };
  RequestContext context;
  context.port = 8765;
  context.token = "tok";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto refusal = trusted_request(r.request, context, r.write);
    if (r.error.empty()) {
      EXPECT_FALSE(refusal.has_value());
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, 403);
    EXPECT_EQ(parse_json(refusal->body), json({{"ok", false}, {"error", r.error}}));
  }
}

TEST(Trust, AContextWithoutATokenNeverTrustsAWrite) {
  RequestContext viewer;
  viewer.port = 8765;
  const HttpRequest write =
      request("POST", "/api/check", {{"Host", "127.0.0.1:8765"}, {"X-Halvik-Token", ""}});
  const auto refusal = trusted_request(write, viewer, true);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(parse_json(refusal->body)["error"], kSession);
  EXPECT_FALSE(trusted_request(write, viewer, false).has_value());
}

}  // namespace
}  // namespace orvane
