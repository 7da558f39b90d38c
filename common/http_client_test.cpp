/*
 * Drives CurlTransport against a local FakeHttpServer and checks both ends of each exchange: what
 * the server recorded and what the caller got back. A test sets reply_ to script the server's
 * answers, sends through transport_, then reads server_.requests(). Within a test the transport
 * keeps its cookie jar from one send to the next, which the cookie test relies on. The failure
 * test tells errors before the request went out from those after it by request_sent().
 */
#include "common/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/fakes/fake_http_server.h"

namespace orvane {
namespace {

using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

class CurlTransportTest : public ::testing::Test {
 protected:
  // Declared before server_, so it is built first and destroyed last: the server's handler reads
  // it through `this`, at each request, which lets a test swap the answer while the server runs.
  std::function<ScriptedReply(const RecordedRequest&)> reply_ = [](const RecordedRequest&) {
    return testing::json_reply({{"ok", true}});
  };
  FakeHttpServer server_{[this](const RecordedRequest& r) { return reply_(r); }};
  CurlTransport transport_;
};

TEST_F(CurlTransportTest, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    std::string method;
    std::string body;
    HeaderList headers;
  };
  const std::vector<Case> cases = {
      {"GET", "", {{"Accept", "application/json"}, {"X-Empty", ""}}},
      {"POST", "{\"a\": 1}", {{"Content-Type", "application/json"}}},
      {"POST", "", {}},
      {"PUT", "x=1", {{"Content-Type", "application/x-www-form-urlencoded"}}},
      {"PATCH", "{}", {}},
      {"DELETE", "", {}},
      {"GET", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    // Drops the previous case's record, so the count of one below covers this case alone.
    server_.clear_requests();
    const HttpResult result =
        transport_.send(c.method, server_.base_url() + "/p/q?x=1&y=%20", c.headers, c.body, 10);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"ok": true})");
    EXPECT_EQ(result.header("content-type"), "application/json");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/p/q?x=1&y=%20");
    EXPECT_EQ(r.body, c.body);
    // libcurl can add Expect: 100-continue by itself, and gives a POST body a form Content-Type
    // when none is set; neither may reach the server unasked.
    EXPECT_FALSE(r.has_header("Expect"));
    for (const auto& [name, value] : c.headers) EXPECT_EQ(r.header(name), value) << name;
    if (c.headers.empty()) {
      EXPECT_FALSE(r.has_header("Content-Type"));
    }
    // The loop above compares X-Empty with "", which a header that never arrived could match too,
    // so its presence is checked apart.
    if (c.method == "GET" && c.headers.size() == 2) {
      EXPECT_TRUE(r.has_header("X-Empty"));
      EXPECT_EQ(r.header("Accept"), "application/json");
    }
  }
}

TEST_F(CurlTransportTest, RedirectsAndErrorAnswersAreReturnedWithTheirCookiesKept) {
  reply_ = [this](const RecordedRequest& r) {
    if (r.path == "/redirect") {
      return ScriptedReply{
          302,
          "",
          {{"Location", server_.base_url() + "/target"}, {"Set-Cookie", "a=1; Path=/"}},
          "",
          0};
    }
    // Max-Age=0 expires "gone" on arrival, so of the three cookies set in this test only a and b
    // stay in the jar.
    if (r.path == "/fail") {
      return ScriptedReply{
          500,
          "broken",
          {{"Set-Cookie", "b=2; Path=/"}, {"Set-Cookie", "gone=x; Path=/; Max-Age=0"}},
          "text/plain",
          0};
    }
    return testing::json_reply(nullptr);
  };
  HttpResult result = transport_.send("GET", server_.base_url() + "/redirect", {}, "", 10);
  EXPECT_EQ(result.status, 302);
  EXPECT_EQ(result.header("Location"), server_.base_url() + "/target");
  result = transport_.send("GET", server_.base_url() + "/fail", {}, "", 10);
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.body, "broken");
  transport_.send("GET", server_.base_url() + "/next", {}, "", 10);
  const auto requests = server_.requests();
  // Three requests for three sends: a followed redirect would have added one for /target.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].path, "/next");
  // The whole header is compared, so the order counts: b, set by the later answer, comes before a.
  EXPECT_EQ(requests[2].header("Cookie"), "b=2; a=1");

  // The jar as Netscape lines, and lines added back into a fresh transport.
  const auto lines = transport_.cookie_lines();
  EXPECT_EQ(lines.size(), 2u);
  CurlTransport other;
  for (const std::string& line : lines) other.add_cookie_line(line);
  other.send("GET", server_.base_url() + "/again", {}, "", 10);
  EXPECT_EQ(server_.requests().back().header("Cookie"), "b=2; a=1");
}

TEST_F(CurlTransportTest, FailuresThrowTransportErrorsWithoutTheQuery) {
  reply_ = [](const RecordedRequest&) {
    ScriptedReply slow = testing::json_reply(nullptr);
    // Far beyond the 0.5 second time-out and the 20 second bound below, so only the client's own
    // time-out can end the exchange soon enough.
    slow.delay_seconds = 60;
    return slow;
  };
  const auto start = std::chrono::steady_clock::now();
  try {
    transport_.send("GET", server_.base_url() + "/slow?key=SECRET", {}, "", 0.5);
    ADD_FAILURE() << "no error";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos) << error.what();
    EXPECT_TRUE(error.request_sent()) << "a time-out while waiting for the answer";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  reply_ = [](const RecordedRequest&) {
    ScriptedReply dropped;
    dropped.drop_connection = true;
    return dropped;
  };
  try {
    transport_.send("POST", server_.base_url() + "/drop", {}, "{}", 5);
    ADD_FAILURE() << "no error";
  } catch (const HttpTransportError& error) {
    EXPECT_TRUE(error.request_sent()) << error.what();
  }

  int closed_port = 0;
  {
    // Lives just for this block: it yields a port number that nothing should be listening on once
    // it is destroyed.
    FakeHttpServer gone([](const RecordedRequest&) { return ScriptedReply{}; });
    closed_port = gone.port();
  }
  // Both fail before a request leaves: one finds no listener, the other has a scheme other than
  // http or https.
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(closed_port) + "/?key=SECRET",
                                 std::string("file:///etc/passwd")}) {
    SCOPED_TRACE(url);
    try {
      transport_.send("GET", url, {}, "", 5);
      ADD_FAILURE() << "no error";
    } catch (const HttpTransportError& error) {
      EXPECT_FALSE(error.request_sent()) << error.what();
      EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos) << error.what();
    }
  }
}

TEST(UrlWithoutQuery, CutsAtTheFirstQuestionMark) {
  EXPECT_EQ(url_without_query("https://h/p?key=1?x"), "https://h/p");
  EXPECT_EQ(url_without_query("https://h/p"), "https://h/p");
}

}  // namespace
}  // namespace orvane
