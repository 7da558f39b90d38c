/*
 * Checks the write tools at three depths. A scripted client shows the method, path, query and body
 * that a tool hands over, a recording transport shows the URLs and bodies that the live client
 * produces, and local fake servers show the traffic over real HTTP. Beside the accepted requests,
 * the cases cover argument errors and writes that are switched off, and assert that neither causes
 * any traffic. Tools are mostly called through tool_impls() by name, so their registration is
 * exercised too. The live tests change environment variables and service endpoints for the whole
 * process, which is why their fixture puts them back.
 */
#include "playmetrics_mcp/tool_writes.h"

#include <gtest/gtest.h>

#include "common/http_client.h"
#include "playmetrics_mcp/constants.h"
#include "playmetrics_mcp/testing/tool_test_fakes.h"
#include "playmetrics_mcp/tool_calendar.h"
#include "playmetrics_mcp/tools.h"
#include "tests/fakes/fake_services.h"

namespace orvane {
namespace {

using testing::ToolTest;

// Scripts one answer for each route the cases use. Each answer contains its own route, so a test
// can tell that the reply came from the expected request and was returned unchanged.
class WriteToolTest : public ToolTest {
 protected:
  void SetUp() override {
    // This override replaces the base version, so the base SetUp has to be called by hand before
    // the routes are added.
    ToolTest::SetUp();
    // Routes are written as the tool hands them over, before a base URL is added, which is why
    // "GET user/teams" has no leading slash.
    for (const char* route :
         {"POST /practices/7001/availability/3", "POST /games/1/availability/3",
          "POST /teams/5/calendar_events/9/availability/3", "POST /comm/messages",
          "POST /teams/5/practices/7001", "POST /teams/5/games/1", "GET user/teams",
          "DELETE /teams/5/players/3"}) {
      script().on(route, {{"ok", route}});
    }
  }
};

// Table of accepted calls. The rows mix ids given as numbers and as text (player 3 and "3" give
// the same path), notes that are absent, null or set, and options that are switched off, which
// must leave no trace in the query or in extra.
TEST_F(WriteToolTest, RequestsAndBodies) {
  // The id, the time and the nested list must reach the request body untouched; update_event does
  // not look inside the record.
  const json event = {{"id", 7001}, {"start_time", "2025-03-05T23:00:00Z"}, {"x", {1, 2}}};
  struct Case {
    const char* tool;
    json args;
    const char* request;  // method and path as handed to the client
    json query;
    // Kept as text and compared with dumps_line, so the order of the fields is checked as well as
    // their values.
    const char* body;
  } cases[] = {
      {"set_availability",
       {{"event_type", "practice"}, {"event_id", 7001}, {"player_id", "3"}, {"status", "present"}},
       "POST /practices/7001/availability/3",
       json::object(),
       R"({"status": "present", "notes": "", "health_screen": null})"},
      {"set_availability",
       {{"event_type", "game"},
        {"event_id", 1},
        {"player_id", 3},
        {"status", "late"},
        {"team_id", 12},
        {"notes", "bus"}},
       "POST /games/1/availability/3",
       {{"team_id", 12}},
       R"({"status": "late", "notes": "bus", "health_screen": null})"},
      {"set_availability",
       {{"event_type", "event"},
        {"event_id", 9},
        {"player_id", 3},
        {"status", "none"},
        {"team_id", "5"},
        {"notes", nullptr}},
       "POST /teams/5/calendar_events/9/availability/3",
       json::object(),
       R"({"status": "none", "notes": "", "health_screen": null})"},
      {"send_message",
       {{"subject", "Hi"}, {"body", "<p>x</p>"}, {"recipient_ids", {1}}},
       "POST /comm/messages",
       json::object(),
       R"({"title": "Hi", "body": "<p>x</p>", "recipient_list": [1], "cc_list": [], "bcc_list": [], )"
       R"("extra": {}, "send_now": true})"},
      {"send_message",
       {{"subject", "S"},
        {"body", "B"},
        {"recipient_ids", {1, "a2"}},
        {"cc_ids", {3}},
        {"bcc_ids", {4}},
        {"team_tags", json::array()},
        {"send_now", false}},
       "POST /comm/messages",
       json::object(),
       R"({"title": "S", "body": "B", "recipient_list": [1, "a2"], "cc_list": [3], "bcc_list": [4], )"
       R"("extra": {}, "send_now": false})"},
      {"send_message",
       {{"subject", "S"},
        {"body", "B"},
        {"recipient_ids", {1}},
        {"team_tags", {7}},
        {"send_no_reply", true}},
       "POST /comm/messages",
       json::object(),
       R"({"title": "S", "body": "B", "recipient_list": [1], "cc_list": [], "bcc_list": [], )"
       R"("extra": {"team_tags": [7], "send_no_reply": true}, "send_now": true})"},
      {"update_event",
       {{"event_type", "practice"},
        {"event_id", 7001},
        {"team_id", 5},
        {"event", event},
        {"notify", true}},
       "POST /teams/5/practices/7001",
       {{"trigger_notification", 1}},
       R"({"id": 7001, "start_time": "2025-03-05T23:00:00Z", "x": [1, 2]})"},
      {"update_event",
       {{"event_type", "game"},
        {"event_id", 1},
        {"team_id", 5},
        {"event", event},
        {"notify", false}},
       "POST /teams/5/games/1",
       json::object(),
       R"({"id": 7001, "start_time": "2025-03-05T23:00:00Z", "x": [1, 2]})"},
      {"playmetrics_api",
       {{"method", "get"}, {"path", "user/teams"}},
       "GET user/teams",
       json::object(),
       "null"},
      {"playmetrics_api",
       {{"method", "DELETE"},
        {"path", "/teams/5/players/3"},
        {"query", {{"a", {1}}}},
        {"body", {{"k", "v"}}}},
       "DELETE /teams/5/players/3",
       {{"a", {1}}},
       R"({"k": "v"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + dumps_line(c.args));
    // Without this, requests of earlier rows would still be listed and the comparison with a
    // single line would fail from the second row on.
    script().requests.clear();
    const json out = tool_impls().at(c.tool)(client(), c.args);
    // An ASSERT, since the checks on last() below mean something only when exactly this one
    // request was made.
    ASSERT_EQ(script().lines(), (std::vector<std::string>{c.request}));
    EXPECT_EQ(out, (json{{"ok", c.request}}));  // the answer unchanged
    EXPECT_EQ(last().query, c.query);
    EXPECT_EQ(dumps_line(last().body), c.body);
  }
}

// Every call here must fail while the request is being built. The first table holds values that
// are present but refused, the second leaves out one required argument per tool, and a single
// check at the end covers the traffic of both.
TEST_F(WriteToolTest, ArgumentErrorsSendNothing) {
  const char* kStatus = "status must be one of ['present', 'absent', 'late', 'injured', 'none']";
  const json avail = {{"event_id", 1}, {"player_id", 3}};
  // Takes base by value, so avail stays intact for the next row. update overwrites keys that exist
  // already, which is how one row replaces event_id 1 with a text containing slashes.
  auto with = [](json base, const json& more) {
    base.update(more);
    return base;
  };
  struct Case {
    const char* tool;
    json args;
    const char* message;  // nullptr: any ApiError
  } cases[] = {
      {"set_availability", with(avail, {{"event_type", "game"}, {"status", "Present"}}), kStatus},
      {"set_availability", with(avail, {{"event_type", "practice"}, {"status", nullptr}}), kStatus},
      {"set_availability", with(avail, {{"event_type", "game"}, {"status", "absent"}}),
       "team_id is required for game events."},
      {"set_availability",
       with(avail, {{"event_type", "event"}, {"status", "absent"}, {"team_id", 0}}),
       "team_id is required for calendar events."},
      {"set_availability",
       with(avail, {{"event_type", "practice"},
                    {"status", "absent"},
                    {"event_id", "1/../../comm/messages"}}),
       nullptr},
      {"set_availability",
       with(avail, {{"event_type", "event"}, {"status", "absent"}, {"team_id", ".."}}), nullptr},
      {"update_event",
       {{"event_type", "game"}, {"event_id", 1}, {"team_id", "5?x=1"}, {"event", json::object()}},
       nullptr},
      {"playmetrics_api", {{"method", "GET"}, {"path", "https://evil.example/x"}}, nullptr},
      {"playmetrics_api", {{"method", "GET"}, {"path", "//evil.example/x"}}, nullptr},
      {"playmetrics_api", {{"method", "GET"}, {"path", "/\\evil.example"}}, nullptr},
      {"playmetrics_api", {{"method", "GET"}, {"path", "javascript:alert(1)"}}, nullptr},
      {"playmetrics_api", {{"method", "GET"}, {"path", "/teams/1\r\nX-Evil: 1"}}, nullptr},
      {"playmetrics_api", {{"method", "GET"}, {"path", "/teams/1 HTTP/1.1"}}, nullptr},
      {"playmetrics_api", {{"method", "GET"}, {"path", 5}}, nullptr},
      {"playmetrics_api", {{"method", "GET /x HTTP/1.1\r\n"}, {"path", "/teams/1"}}, nullptr},
      {"playmetrics_api", {{"method", ""}, {"path", "/teams/1"}}, nullptr},
      {"playmetrics_api", {{"method", "GET"}, {"path", "/teams/1"}, {"query", "a=1"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + dumps_line(c.args));
    // A plain try is used instead of EXPECT_THROW because the message and the status of the error
    // are inspected. An exception of another type is not caught here and fails the test.
    try {
      tool_impls().at(c.tool)(client(), c.args);
      ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
      // Rows with a nullptr message only ask for an ApiError; the wording of the id and path
      // errors is left open.
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
      // An empty status marks an error raised locally, as there was no HTTP answer to take one
      // from.
      EXPECT_FALSE(e.status().has_value());
    }
  }
  // The rows leave out player_id, recipient_ids, event and path, in that order. These must raise
  // the narrower MissingArgument, not just any ApiError.
  const struct {
    const char* tool;
    json args;
  } missing[] = {
      {"set_availability", {{"event_type", "practice"}, {"event_id", 1}, {"status", "absent"}}},
      {"send_message", {{"subject", "S"}, {"body", "B"}}},
      {"update_event", {{"event_type", "game"}, {"event_id", 1}, {"team_id", 5}}},
      {"playmetrics_api", {{"method", "GET"}}},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.tool);
    EXPECT_THROW(tool_impls().at(c.tool)(client(), c.args), MissingArgument);
  }
  // Requests pile up in the script across both loops, so one check at the end proves that no row
  // sent anything.
  EXPECT_TRUE(script().requests.empty());
}

// The live path, over a scripted transport: what reaches the wire.
class RecordingTransport final : public HttpTransport {
 public:
  // One request as the client handed it to the transport, with the query already encoded into the
  // URL.
  struct Sent {
    std::string method, url, body;
  };
  // Records the request, then answers 200 whatever was asked. The body depends on the URL: the
  // sign-in host gets tokens, the login route gets a team list, and the rest get {"ok": true},
  // which is enough for the client to get through its sign-in and on to the tool's own request.
  HttpResult send(const std::string& method, const std::string& url, const HeaderList&,
                  const std::string& body, double) override {
    sent.push_back({method, url, body});
    HttpResult r;
    r.status = 200;
    if (url.starts_with("https://id.test/")) {
      r.body = R"({"idToken": "id-1", "refreshToken": "r-1", "expiresIn": "3600"})";
    } else if (url == "https://api.test/firebase/user/login") {
      r.body = R"({"data": {"teams": [{"id": 5}]}})";
    } else {
      r.body = R"({"ok": true})";
    }
    return r;
  }
  // Leaves out the sign-in traffic, so tests can compare just what the tools asked for. The host
  // prefix drops the identity service; the two login routes live on the API host and need a test
  // each, because "/firebase/user/login" does not end with "/auth/login".
  std::vector<std::string> api_requests() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) {
      if (s.url.starts_with("https://api.test/") && !s.url.ends_with("/auth/login") &&
          !s.url.ends_with("/firebase/user/login")) {
        out.push_back(s.method + " " + s.url);
      }
    }
    return out;
  }
  std::vector<Sent> sent;
};

// Runs the real client in live mode with the recording transport in place of the network. The
// endpoints use made-up hosts, which the transport tells apart by their prefixes.
class LiveToolTest : public ::testing::Test {
 protected:
  // PLAYMETRICS_MOCK is cleared because a value left in the environment would select the demo
  // store, and the transport would then see nothing.
  void SetUp() override {
    env::unset("PLAYMETRICS_MOCK");
    env::set("PLAYMETRICS_FIREBASE_API_KEY", "test-web-key");
    set_service_endpoints_for_testing(ServiceEndpoints{"https://api.test", "https://app.test",
                                                       "https://id.test/signin",
                                                       "https://token.test/token"});
  }
  // The endpoints and the key are process-wide, so leaving them set would carry over into later
  // tests.
  void TearDown() override {
    set_service_endpoints_for_testing(std::nullopt);
    env::unset("PLAYMETRICS_FIREBASE_API_KEY");
  }
  // The client is returned as a temporary and built directly in the caller's variable, so no copy
  // or move takes place. Each client made here reports to the same transport_.
  PlayMetricsClient make(bool writes) {
    ClientOptions options;
    options.enable_writes = writes;
    options.email = "manager@example.com";
    options.password = "not-a-real-password";
    options.transport = transport_;
    return PlayMetricsClient(options);
  }
  // Shared with the client through the options, so the test can still read the recorded requests
  // while the client is using the transport.
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

// With writes off, the refusal must come before the sign-in, so the transport has to stay empty
// after all four tools have been tried.
TEST_F(LiveToolTest, WritesDisabledRefuseBeforeAnyTraffic) {
  PlayMetricsClient client(make(false));
  struct Case {
    const char* tool;
    json args;
    const char* path;
  } cases[] = {
      {"set_availability",
       {{"event_type", "practice"}, {"event_id", 7001}, {"player_id", 3}, {"status", "present"}},
       "/practices/7001/availability/3"},
      {"send_message", {{"subject", "S"}, {"body", "B"}, {"recipient_ids", {1}}}, "/comm/messages"},
      {"update_event",
       {{"event_type", "game"}, {"event_id", 1}, {"team_id", 5}, {"event", json::object()}},
       "/teams/5/games/1"},
      {"playmetrics_api", {{"method", "patch"}, {"path", "teams/5"}}, "teams/5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    try {
      tool_impls().at(c.tool)(client, c.args);
      ADD_FAILURE() << "not refused";
    } catch (const ApiError& e) {
      // The message names the method in upper case, so "patch" is reported as PATCH, while the
      // path "teams/5" appears as typed. Wrapping one side in std::string makes this a comparison
      // of text and not of pointers.
      const std::string method = c.tool == std::string("playmetrics_api") ? "PATCH" : "POST";
      EXPECT_EQ(e.what(), "Refusing " + method + " " + c.path +
                              ": writes are disabled. Set PLAYMETRICS_ENABLE_WRITES=1 in the "
                              "server environment to allow non-GET requests.");
    }
  }
  EXPECT_TRUE(transport_->sent.empty());  // not even a sign-in

  // A GET through the raw tool still works with writes disabled.
  EXPECT_EQ(playmetrics_api(client, {{"method", "get"}, {"path", "user/teams"}}),
            (json{{"ok", true}}));
  // The relative path "user/teams" is joined to the base URL with a slash. The sign-in that this
  // first permitted request brings about is filtered out by api_requests().
  EXPECT_EQ(transport_->api_requests(),
            (std::vector<std::string>{"GET https://api.test/user/teams"}));
}

// Pins the encoded URLs of three calls in the order they were made, sign-in left out.
TEST_F(LiveToolTest, ExactQueryStringsAndBodies) {
  PlayMetricsClient client(make(true));
  set_availability(client, {{"event_type", "game"},
                            {"event_id", 1},
                            {"player_id", 3},
                            {"status", "absent"},
                            {"team_id", 12}});
  // Has to be read before the next call, while the availability request is still the last one
  // recorded.
  EXPECT_EQ(transport_->sent.back().body,
            R"({"status": "absent", "notes": "", "health_screen": null})");
  update_event(client, {{"event_type", "practice"},
                        {"event_id", 7001},
                        {"team_id", 5},
                        {"event", {{"id", 7001}}},
                        {"notify", true}});
  // Called directly and not as a tool, to show how a nested query value is encoded. The two dates,
  // the limit 100 and the flag true all reappear inside calendar_filter.
  calendar_feed(client, "2025-03-01", "2025-03-10", 100, true);
  // List values are joined with commas and objects are written as compact JSON, then
  // percent-encoded: a comma becomes %2C, a colon %3A and a quote %22.
  const std::vector<std::string> expected = {
      "POST https://api.test/games/1/availability/3?team_id=12",
      "POST https://api.test/teams/5/practices/7001?trigger_notification=1",
      "GET https://api.test/user/calendars?populate=team%2Cteam%3Agames%2Cteam%3Agames%3Aleague"
      "%2Cteam%3Agames%3Acreated_by_scheduler%2Cteam%3Apractices%2Cteam%3Apractices%3Afield"
      "%2Cteam%3Apractices%3Afield%3Aclosures%2Cteam%3Apractices%3Aassignment%2Cteam%3Apractices"
      "%3Aassignment%3Atime_slot%2Cteam%3Apractices%3Aassignment%3Atime_slot%3Afield"
      "%2Cteam%3Aitineraries%2Cteam%3Aplayers%2Cteam%3Aplayers%3Aineligibilities%2Cteam%3Aplayers"
      "%3Acalendar_url&calendar_filter=%7B%22start_date%22%3A%222025-03-01%22%2C%22end_date%22"
      "%3A%222025-03-10%22%2C%22limit%22%3A100%2C%22offset%22%3A0%2C%22only_my_events%22%3Atrue%"
      "7D"};
  EXPECT_EQ(transport_->api_requests(), expected);
}

// Over real HTTP to the fake PlayMetrics: the wire sees exactly the tools' requests.
TEST_F(LiveToolTest, OverHttpOnlyTheToolsOwnRequests) {
  orvane::testing::FakeFirebase firebase;
  orvane::testing::FakePlayMetrics pm;
  pm.route("GET", "/comm/messages/populate", orvane::testing::json_reply(json::array()));
  // Replaces the made-up hosts from SetUp with the addresses of the two local servers. It must run
  // before the client makes its first request. TearDown resets the endpoints as usual.
  set_service_endpoints_for_testing(
      ServiceEndpoints{pm.base_url(), pm.base_url(), firebase.sign_in_url(), firebase.token_url()});
  // No transport is set here, unlike in make(), so the client uses its own HTTP transport.
  ClientOptions options;
  options.enable_writes = false;
  options.email = "manager@example.com";
  options.password = "not-a-real-password";
  PlayMetricsClient client(options);

  EXPECT_THROW(
      call_tool(client, "send_message", {{"subject", "S"}, {"body", "B"}, {"recipient_ids", {1}}}),
      ApiError);
  // get_roster is a read, so the ban on writes does not apply to it; what stops this call is the
  // id, whose slashes and dots would lead to another route.
  EXPECT_THROW(call_tool(client, "get_roster", {{"team_id", "5/../../comm/messages"}}), ApiError);
  // Neither refused call may even sign in. The first sign-in is left to the permitted read below.
  EXPECT_EQ(firebase.sign_in_count(), 0);
  EXPECT_TRUE(pm.requests().empty());

  EXPECT_EQ(call_tool(client, "get_message_bodies", {{"message_ids", {1, "a7"}}}), json::array());
  std::vector<std::string> targets;
  for (const auto& r : pm.requests()) targets.push_back(r.method + " " + r.target);
  // This is the complete log of the API server. The two login POSTs go through although writes are
  // off, so the switch limits the tools' requests and not the sign-in. Ids 1 and "a7" are joined
  // to "1,a7" and encoded as 1%2Ca7.
  EXPECT_EQ(targets,
            (std::vector<std::string>{"POST /auth/login", "POST /firebase/user/login",
                                      "GET /comm/messages/populate?ids=1%2Ca7&populate=body"}));
}

}  // namespace
}  // namespace orvane
