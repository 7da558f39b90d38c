#include "app/firebase_key.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/fakes/fake_http_server.h"

namespace orvane {
namespace {

using orvane::testing::FakeHttpServer;
using orvane::testing::RecordedRequest;
using orvane::testing::ScriptedReply;

// Made up for these tests; only its shape is that of a Firebase web key.
constexpr const char* kMadeUpKey = "AIzaFAKEfakeFAKEfake0123456789_-abcdeXY";

ScriptedReply page(std::string body, double delay = 0) {
  ScriptedReply reply;
  reply.body = std::move(body);
  reply.content_type = "text/html";
  reply.delay_seconds = delay;
  return reply;
}

TEST(FirebaseKey, KeyPatternStandsAlone) {
  const std::string key = kMadeUpKey;
  const struct {
    std::string text;
    std::optional<std::string> key;
  } cases[] = {
      {"apiKey:\"" + key + "\",authDomain:\"x\"", key},
      {key, key},
      {"xAIza" + key.substr(4), std::nullopt},  // part of a longer word
      {key + "Z", std::nullopt},                // 36 characters after the prefix
      {key.substr(0, 38), std::nullopt},        // 34 characters
      {"AIza short; then " + key + ";", key},   // a false start is passed over
      {"no key here", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(firebase_key_in(c.text), c.key);
  }
}

TEST(FirebaseKey, OnlySameOriginScriptsAreRead) {
  const std::string origin = "http://127.0.0.1:9";
  const std::string html =
      "<script src=\"/static/main.js\"></script>"
      "<SCRIPT type=module SRC='chunk.js' defer></SCRIPT>"
      "<script data-src=\"/not-a-src.js\" src=/bare.js></script>"
      "<script src=\"http://127.0.0.1:9/abs.js\"></script>"
      "<script src=\"//127.0.0.1:9/proto.js\"></script>"
      "<script src=\"https://cdn.example.com/lib.js\"></script>"
      "<script src=\"//evil.example/x.js\"></script>"
      "<script src=\"http://127.0.0.1:90/other-port.js\"></script>"
      "<script src=\"data:text/javascript,alert(1)\"></script>"
      "<script src=\"/a b.js\"></script>"
      "<script src=\"/static/main.js\"></script>"
      "<script>inline()</script>";
  EXPECT_EQ(
      same_origin_scripts(html, origin),
      (std::vector<std::string>{origin + "/static/main.js", origin + "/chunk.js",
                                origin + "/bare.js", origin + "/abs.js", origin + "/proto.js"}));
}

TEST(FirebaseKey, SearchesThePageThenItsScripts) {
  const struct {
    std::string name;
    std::function<ScriptedReply(const RecordedRequest&)> site;
    std::optional<std::string> key;
    std::vector<std::string> paths;  // requested, in order
  } cases[] = {
      {"key in a script",
       [](const RecordedRequest& r) {
         if (r.path == "/")
           return page(
               "<html><script src=\"/js/vendor.js\"></script>"
               "<script src=\"/js/app.js\"></script></html>");
         if (r.path == "/js/app.js")
           return page(std::string("init({apiKey:\"") + kMadeUpKey + "\"})");
         return page("function vendor(){}");
       },
       kMadeUpKey,
       {"/", "/js/vendor.js", "/js/app.js"}},
      {"key in the page itself",
       [](const RecordedRequest&) {
         return page(std::string("<script>var k='") + kMadeUpKey + "'</script><script src=/x.js>");
       },
       kMadeUpKey,
       {"/"}},
      {"no key anywhere",
       [](const RecordedRequest& r) {
         if (r.path == "/") return page("<script src=\"/js/app.js\"></script>");
         return page("console.log('hello')");
       },
       std::nullopt,
       {"/", "/js/app.js"}},
      {"start page is an error",
       [](const RecordedRequest&) {
         ScriptedReply reply = page(std::string("<b>") + kMadeUpKey + "</b>");
         reply.status = 503;
         return reply;
       },
       std::nullopt,
       {"/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer site(c.site);
    CurlTransport transport(false);
    EXPECT_EQ(find_firebase_key(transport, site.base_url()), c.key);
    std::vector<std::string> paths;
    for (const auto& request : site.requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, c.paths);
  }
}

TEST(FirebaseKey, SlowOrHugeAnswersEndTheSearchWithinItsBounds) {
  FakeHttpServer slow([](const RecordedRequest& r) {
    if (r.path == "/") return page("<script src=\"/slow.js\"></script><script src=\"/late.js\">");
    return page(std::string("k='") + kMadeUpKey + "'", 30);
  });
  CurlTransport transport(false);
  KeySearchLimits limits;
  limits.total_seconds = 1.0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(find_firebase_key(transport, slow.base_url(), limits), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  FakeHttpServer huge(
      [](const RecordedRequest&) { return page(std::string(200000, 'x') + kMadeUpKey); });
  CurlTransport capped(false);
  capped.set_max_body_bytes(64 * 1024);
  limits = KeySearchLimits{};
  limits.max_bytes = 64 * 1024;
  EXPECT_EQ(find_firebase_key(capped, huge.base_url(), limits), std::nullopt);
}

}  // namespace
}  // namespace orvane
