#include "playmetrics_mcp/client.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>

#include "common/env.h"
#include "playmetrics_mcp/constants.h"
#include "tests/fakes/fake_services.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace orvane {
namespace {

using testing::FakeFirebase;
using testing::FakePlayMetrics;
using testing::json_reply;
using testing::RecordedRequest;
using testing::ScriptedReply;

constexpr const char* kEmail = "pat@example.com";
constexpr const char* kPassword = "s3cret Pass+word!";
constexpr const char* kApiKey = "AIzaTestKey-0123456789_abcdefghijklmnop";
constexpr const char* kAppOrigin = "https://app.playmetrics.test";

// Sets settings for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [key, value] : saved_) {
      if (value) {
        env::set(key, *value);
      } else {
        env::unset(key);
      }
    }
  }
  void set(const std::string& key, const std::optional<std::string>& value) {
    if (!saved_.count(key)) saved_[key] = env::get(key);
    if (value) {
      env::set(key, *value);
    } else {
      env::unset(key);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.set("HOME", home_.path().string());
    settings_.set("PLAYMETRICS_EMAIL", kEmail);
    settings_.set("PLAYMETRICS_PASSWORD", kPassword);
    settings_.set("PLAYMETRICS_FIREBASE_API_KEY", std::string("  ") + kApiKey + " ");
    for (const char* key : {"PLAYMETRICS_COOKIE_FILE", "PLAYMETRICS_MOCK",
                            "PLAYMETRICS_ENABLE_WRITES", "PLAYMETRICS_DEBUG"}) {
      settings_.set(key, std::nullopt);
    }
    firebase_.set_credentials(kEmail, kPassword);
    for (const char* path : {"/teams/5", "/teams/7", "/api/x", "/user/calendars", "/user/x"}) {
      pm_.route("GET", path, json_reply({{"path", path}}));
    }
    pm_.route("POST", "/teams/5/messages", json_reply({{"ok", true}}));
    point_at(firebase_.sign_in_url());
  }
  void TearDown() override { set_service_endpoints_for_testing(std::nullopt); }

  void point_at(const std::string& sign_in_url) {
    set_service_endpoints_for_testing(
        ServiceEndpoints{pm_.base_url(), kAppOrigin, sign_in_url, firebase_.token_url()});
  }

  std::unique_ptr<PlayMetricsClient> make_client(std::optional<bool> writes = std::nullopt) {
    ClientOptions options;
    options.enable_writes = writes;
    options.clock = &clock_;
    return std::make_unique<PlayMetricsClient>(options);
  }

  std::string pm_url(const std::string& path) const { return pm_.base_url() + path; }

  size_t traffic() const { return firebase_.requests().size() + pm_.requests().size(); }

  testing::TempDir home_;
  ScopedEnv settings_;
  FakeClock clock_;
  FakeFirebase firebase_;
  FakePlayMetrics pm_;
};

// Runs `call`, expecting an ApiError, and returns it.
template <typename Call>
ApiError expect_api_error(Call&& call) {
  try {
    call();
  } catch (const ApiError& error) {
    return error;
  }
  ADD_FAILURE() << "no ApiError";
  return ApiError("none");
}

TEST_F(ClientTest, SignsInOpensServiceLoginAndSendsServiceHeaders) {
  auto client = make_client();
  EXPECT_EQ(client->get("teams/5"), json({{"path", "/teams/5"}}));

  const auto sign_ins = firebase_.requests();
  ASSERT_EQ(sign_ins.size(), 1u);
  const RecordedRequest& sign_in = sign_ins[0];
  EXPECT_EQ(sign_in.method, "POST");
  EXPECT_EQ(sign_in.path, "/v1/accounts:signInWithPassword");
  EXPECT_EQ(sign_in.query, std::string("key=") + kApiKey);
  EXPECT_EQ(sign_in.header("User-Agent"), USER_AGENT);
  EXPECT_EQ(sign_in.header("Accept"), "application/json");
  EXPECT_EQ(sign_in.header("Content-Type"), "application/json");
  EXPECT_EQ(sign_in.header("Referer"), std::string(kAppOrigin) + "/");
  EXPECT_EQ(sign_in.header("Origin"), kAppOrigin);
  EXPECT_EQ(sign_in.body,
            dumps_line({{"email", kEmail}, {"password", kPassword}, {"returnSecureToken", true}}));

  const auto calls = pm_.requests();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].target, "/auth/login");
  EXPECT_EQ(calls[0].body, "{}");
  EXPECT_EQ(calls[1].target, "/firebase/user/login");
  EXPECT_EQ(calls[1].body, R"({"current_role_id": "", "client_type": "desktop"})");
  for (const RecordedRequest& login : {calls[0], calls[1]}) {
    SCOPED_TRACE(login.target);
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    EXPECT_EQ(login.header("Firebase-Token"), "fake-id-token-1");
    EXPECT_EQ(login.header("Build-Version"), BUILD_VERSION());
    EXPECT_EQ(login.header("Origin"), kAppOrigin);
    EXPECT_EQ(login.header("Referer"), std::string(kAppOrigin) + "/");
    EXPECT_FALSE(login.has_header("pm-access-key"));
  }
  const RecordedRequest& call = calls[2];
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.target, "/teams/5");
  EXPECT_EQ(call.header("Firebase-Token"), "fake-id-token-1");
  EXPECT_EQ(call.header("pm-access-key"), "fake-access-key");
  EXPECT_EQ(call.header("Build-Version"), BUILD_VERSION());
  EXPECT_EQ(call.header("User-Agent"), USER_AGENT);
  EXPECT_FALSE(call.has_header("Content-Type"));

  // Steady state: one exchange per call, no new sign-in or login.
  EXPECT_EQ(client->account(), FakePlayMetrics::default_account());
  client->get("/teams/5");
  EXPECT_EQ(firebase_.requests().size(), 1u);
  EXPECT_EQ(pm_.requests().size(), 4u);
}

TEST_F(ClientTest, ReusesTokenUntil120SecondsBeforeExpiryThenRefreshes) {
  struct Case {
    std::optional<std::string> expires_in;
    double renew_after;
  };
  for (const Case& c : {Case{std::nullopt, 3480}, Case{"3600", 3480}, Case{"600", 480}}) {
    SCOPED_TRACE(c.expires_in.value_or("(absent)"));
    firebase_.set_expires_in(c.expires_in);
    pm_.server().clear_requests();
    auto client = make_client();
    const double start = clock_.now();
    client->get("/teams/5");
    const int sign_ins = firebase_.sign_in_count();
    const int refreshes = firebase_.refresh_count();

    clock_.set(start + c.renew_after - 1);
    client->get("/teams/5");
    EXPECT_EQ(firebase_.refresh_count(), refreshes);

    clock_.set(start + c.renew_after);
    client->get("/teams/5");
    EXPECT_EQ(firebase_.refresh_count(), refreshes + 1);
    EXPECT_EQ(firebase_.sign_in_count(), sign_ins);
    const auto calls = pm_.requests_to("GET", "/teams/5");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].header("Firebase-Token"), firebase_.last_id_token());
    EXPECT_NE(calls[2].header("Firebase-Token"), calls[1].header("Firebase-Token"));
    EXPECT_EQ(pm_.requests_to("POST", "/firebase/user/login").size(), 1u);

    const auto refresh = firebase_.requests().back();
    EXPECT_EQ(refresh.path, "/v1/token");
    EXPECT_EQ(refresh.query, std::string("key=") + kApiKey);
    EXPECT_EQ(refresh.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(refresh.has_header("Referer"));
    EXPECT_FALSE(refresh.has_header("Origin"));
    EXPECT_EQ(refresh.body.rfind("grant_type=refresh_token&refresh_token=fake-refresh-token-", 0),
              0u);
    clock_.set(start + 100000);
  }
}

TEST_F(ClientTest, RefreshFailureFallsBackToPasswordSignIn) {
  auto client = make_client();
  client->get("/teams/5");
  firebase_.push_refresh_reply(testing::firebase_error(400, "TOKEN_EXPIRED"));
  clock_.advance(4000);
  client->get("/teams/5");
  EXPECT_EQ(firebase_.refresh_count(), 1);
  EXPECT_EQ(firebase_.sign_in_count(), 2);
  EXPECT_EQ(pm_.requests_to("GET", "/teams/5").back().header("Firebase-Token"),
            firebase_.last_id_token());
}

TEST_F(ClientTest, ReauthenticatesOnceAfter401Or403) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    pm_.server().clear_requests();
    const int sign_ins = firebase_.sign_in_count();
    auto client = make_client();
    pm_.route("GET", "/teams/5", json_reply({{"id", 5}}));
    pm_.push("GET", "/teams/5", json_reply({{"error", "expired"}}, status));
    EXPECT_EQ(client->get("/teams/5"), json({{"id", 5}}));
    // A full password sign-in (not a refresh) and a second service login.
    EXPECT_EQ(firebase_.sign_in_count(), sign_ins + 2);
    EXPECT_EQ(pm_.requests_to("POST", "/firebase/user/login").size(), 2u);
    const auto calls = pm_.requests_to("GET", "/teams/5");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].header("Firebase-Token"), firebase_.last_id_token());
    EXPECT_EQ(calls[1].header("pm-access-key"), "fake-access-key");

    // A second rejection is final: no third attempt.
    pm_.route("GET", "/teams/6", json_reply({{"error", "nope"}}, status));
    const ApiError error = expect_api_error([&] { client->get("/teams/6"); });
    EXPECT_EQ(error.status(), status);
    EXPECT_EQ(pm_.requests_to("GET", "/teams/6").size(), 2u);
  }
}

TEST_F(ClientTest, FirebaseRejectionsGiveHintsWithoutStatusOrRetry) {
  struct Case {
    int status;
    std::string code;
    std::string hint;
  };
  const std::string referrer_hint =
      " (the Firebase web API key may be referrer-restricted; set PLAYMETRICS_FIREBASE_API_KEY to "
      "the key currently used by the PlayMetrics web app)";
  const std::vector<Case> cases = {
      {400, "INVALID_PASSWORD", " (check PLAYMETRICS_EMAIL / PLAYMETRICS_PASSWORD)"},
      {400, "EMAIL_NOT_FOUND", " (check PLAYMETRICS_EMAIL / PLAYMETRICS_PASSWORD)"},
      {400, "INVALID_LOGIN_CREDENTIALS", " (check PLAYMETRICS_EMAIL / PLAYMETRICS_PASSWORD)"},
      {400, "USER_DISABLED", " (the account is disabled)"},
      {400, "TOO_MANY_ATTEMPTS_TRY_LATER", ""},
      {403, "PERMISSION_DENIED", referrer_hint},
      {500, "INTERNAL", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const size_t before = firebase_.requests().size();
    firebase_.push_sign_in_reply(testing::firebase_error(c.status, c.code));
    auto client = make_client();
    const ApiError error = expect_api_error([&] { client->get("/teams/5"); });
    const std::string expected_start = "Firebase sign-in failed" + c.hint + ": POST " +
                                       firebase_.sign_in_url() + " -> HTTP " +
                                       std::to_string(c.status) + ": {\"code\": ";
    EXPECT_EQ(std::string(error.what()).substr(0, expected_start.size()), expected_start);
    EXPECT_NE(std::string(error.what()).find(c.code), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find(kApiKey), std::string::npos);
    EXPECT_FALSE(error.status().has_value());
    EXPECT_TRUE(error.body().is_null());
    EXPECT_EQ(firebase_.requests().size(), before + 1);
    EXPECT_TRUE(pm_.requests().empty());
  }
}

TEST_F(ClientTest, RedirectIsAnErrorAndItsCookiesAreKept) {
  pm_.route(
      "GET", "/teams/5",
      ScriptedReply{
          302, "", {{"Location", pm_url("/elsewhere")}, {"Set-Cookie", "hop=1; Path=/"}}, "", 0});
  auto client = make_client();
  const ApiError error = expect_api_error([&] { client->get("/teams/5"); });
  EXPECT_EQ(error.status(), 302);
  EXPECT_TRUE(error.body().is_null());
  EXPECT_EQ(std::string(error.what()), "GET " + pm_url("/teams/5") + " -> HTTP 302: null");
  EXPECT_TRUE(pm_.requests_to("GET", "/elsewhere").empty());
  client->get("/teams/7");
  EXPECT_EQ(pm_.requests_to("GET", "/teams/7").at(0).header("Cookie"), "hop=1");
}

TEST_F(ClientTest, EncodesQueryAndBody) {
  auto client = make_client(true);
  client->get("/user/calendars", {{"populate", "team,team:games"},
                                  {"calendar_filter", {{"limit", 100}, {"only_my_events", true}}}});
  EXPECT_EQ(pm_.requests_to("GET", "/user/calendars").at(0).query,
            "populate=team%2Cteam%3Agames&calendar_filter=%7B%22limit%22%3A100%2C%22only_my_"
            "events%22%3Atrue%7D");

  client->get("user/x", {{"a b", "x y"},
                         {"skip", nullptr},
                         {"n", 5},
                         {"f", 1.5},
                         {"off", false},
                         {"t", "\xC3\xA9~._-/&="},
                         {"list", {1, "\xC3\xA9"}}});
  EXPECT_EQ(pm_.requests_to("GET", "/user/x").at(0).query,
            "a+b=x+y&n=5&f=1.5&off=false&t=%C3%A9~._-%2F%26%3D&list=%5B1%2C%22%5Cu00e9%22%5D");
  client->get("/user/x", json::object());
  EXPECT_EQ(pm_.requests_to("GET", "/user/x").at(1).target, "/user/x");
  // A shared answer is the same request.
  client->get_shared("/user/x", {{"n", 5}});
  EXPECT_EQ(pm_.requests_to("GET", "/user/x").at(2).target, "/user/x?n=5");

  client->request("post", "teams/5/messages", nullptr, {{"text", "h\xC3\xA9llo"}, {"n", 1}});
  const auto post = pm_.requests_to("POST", "/teams/5/messages").at(0);
  EXPECT_EQ(post.body, R"({"text": "h\u00e9llo", "n": 1})");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.target, "/teams/5/messages");
}

TEST_F(ClientTest, ParsesAnswerBodies) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    json expected;       // the result, or the error's body
    std::string detail;  // "" for success
  };
  const std::vector<Case> cases = {
      {"empty 200", {200, "", {}, "", 0}, nullptr, ""},
      {"list", {200, "[1, 2]", {}, "", 0}, {1, 2}, ""},
      {"plain text", testing::text_reply("hello"), "hello", ""},
      {"invalid UTF-8", {200, "ab\xFF{", {}, "", 0}, "ab\xEF\xBF\xBD{", ""},
      {"500 text", testing::text_reply("upstream broke", 500), "upstream broke", "upstream broke"},
      {"error member", json_reply({{"error", "bad id"}}, 400), {{"error", "bad id"}}, "bad id"},
      {"message when error empty",
       json_reply({{"error", ""}, {"message", "bad thing"}}, 422),
       {{"error", ""}, {"message", "bad thing"}},
       "bad thing"},
      {"whole object",
       json_reply({{"error", false}, {"message", 0}}, 404),
       {{"error", false}, {"message", 0}},
       R"({"error": false, "message": 0})"},
      // An answer that echoes a credential: the sentence hides it, the body
      // handed to the caller stays as it came.
      {"echoed token",
       json_reply({{"error", {{"message", "expired"}, {"session_token", "s3cr3t"}}}}, 409),
       {{"error", {{"message", "expired"}, {"session_token", "s3cr3t"}}}},
       R"j({"message": "expired", "session_token": "(hidden)"})j"},
      {"echoed key in the whole object",
       json_reply({{"code", 3}, {"apiKey", "s3cr3t"}}, 400),
       {{"code", 3}, {"apiKey", "s3cr3t"}},
       R"j({"code": 3, "apiKey": "(hidden)"})j"},
  };
  auto client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pm_.push("GET", "/answer", c.reply);
    if (c.detail.empty()) {
      EXPECT_EQ(client->get("/answer"), c.expected);
      continue;
    }
    const ApiError error = expect_api_error([&] { client->get("/answer", {{"q", 1}}); });
    EXPECT_EQ(error.status(), c.reply.status);
    EXPECT_EQ(error.body(), c.expected);
    EXPECT_EQ(std::string(error.what()), "GET " + pm_url("/answer") + " -> HTTP " +
                                             std::to_string(c.reply.status) + ": " + c.detail);
  }
}

TEST_F(ClientTest, AccountRecordFromServiceLogin) {
  const json team = {{"id", 9}, {"name", "U10"}};
  struct Case {
    const char* name;
    json answer;
    json account;
    std::string access_key;
  };
  const std::vector<Case> cases = {
      {"data object unwrapped",
       {{"data", {{"accessKey", "key-b"}, {"teams", {team}}}}},
       {{"accessKey", "key-b"}, {"teams", {team}}},
       "key-b"},
      {"access_key before accessKey",
       {{"data", {{"access_key", "key-a"}, {"accessKey", "key-b"}}}},
       {{"access_key", "key-a"}, {"accessKey", "key-b"}},
       "key-a"},
      {"data not an object",
       {{"data", {1}}, {"teams", {team}}},
       {{"data", {1}}, {"teams", {team}}},
       ""},
      {"not an object", {1, 2}, json::object(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pm_.server().clear_requests();
    pm_.push("POST", "/firebase/user/login", json_reply(c.answer));
    auto client = make_client();
    EXPECT_EQ(client->account(), c.account);
    client->get("/teams/5");
    const auto call = pm_.requests_to("GET", "/teams/5").at(0);
    EXPECT_EQ(call.has_header("pm-access-key"), !c.access_key.empty());
    EXPECT_EQ(call.header("pm-access-key"), c.access_key);
  }
}

TEST_F(ClientTest, PauseMarkerStopsEveryExchange) {
  const auto marker = home_.path() / ".playmetrics-automation-paused";
  testing::write_text(marker, "");
  auto client = make_client();
  ApiError error = expect_api_error([&] { client->get("/teams/5"); });
  EXPECT_EQ(std::string(error.what()),
            "Firebase sign-in failed: Live PlayMetrics access is paused by the account owner.");
  EXPECT_FALSE(error.status().has_value());
  EXPECT_EQ(traffic(), 0u);

  // Checked anew for every exchange; a folder counts too.
  std::filesystem::remove(marker);
  client->get("/teams/5");
  std::filesystem::create_directory(marker);
  error = expect_api_error([&] { client->get("/teams/5"); });
  EXPECT_EQ(std::string(error.what()), "Live PlayMetrics access is paused by the account owner.");
  EXPECT_FALSE(error.status().has_value());
  EXPECT_EQ(pm_.requests_to("GET", "/teams/5").size(), 1u);
}

TEST_F(ClientTest, RefusesWritesBeforeAnyTraffic) {
  for (const std::optional<std::string>& setting :
       {std::optional<std::string>(), {"0"}, {"true"}}) {
    SCOPED_TRACE(setting.value_or("(unset)"));
    settings_.set("PLAYMETRICS_ENABLE_WRITES", setting);
    auto client = make_client();
    EXPECT_FALSE(client->enable_writes());
    const ApiError error = expect_api_error([&] {
      client->request("post", "teams/5/messages", nullptr, {{"a", 1}});
    });
    EXPECT_EQ(std::string(error.what()),
              "Refusing POST teams/5/messages: writes are disabled. Set "
              "PLAYMETRICS_ENABLE_WRITES=1 in the server environment to allow non-GET requests.");
    EXPECT_EQ(traffic(), 0u);
  }
  settings_.set("PLAYMETRICS_ENABLE_WRITES", "1");
  EXPECT_TRUE(make_client()->enable_writes());
  EXPECT_FALSE(make_client(false)->enable_writes());
}

TEST_F(ClientTest, SignInNeedsCredentialsAndKeyBeforeAnyRequest) {
  settings_.set("PLAYMETRICS_EMAIL", "   ");
  ApiError error = expect_api_error([&] { make_client()->account(); });
  EXPECT_EQ(std::string(error.what()),
            "PLAYMETRICS_EMAIL and PLAYMETRICS_PASSWORD must be set in the server environment.");
  ClientOptions options;
  options.email = kEmail;
  options.password = "";
  error = expect_api_error([&] { PlayMetricsClient(options).account(); });
  EXPECT_EQ(std::string(error.what()),
            "PLAYMETRICS_EMAIL and PLAYMETRICS_PASSWORD must be set in the server environment.");

  // Explicit credentials win over the settings; the e-mail is trimmed.
  options.email = std::string(" ") + kEmail + "\t";
  options.password = kPassword;
  EXPECT_EQ(PlayMetricsClient(options).account(), FakePlayMetrics::default_account());

  if (!DEFAULT_FIREBASE_API_KEY().empty()) GTEST_SKIP() << "this build has a built-in key";
  settings_.set("PLAYMETRICS_FIREBASE_API_KEY", " ");
  const size_t before = traffic();
  error = expect_api_error([&] { PlayMetricsClient(options).account(); });
  EXPECT_NE(std::string(error.what()).find("Set PLAYMETRICS_FIREBASE_API_KEY"), std::string::npos);
  EXPECT_EQ(traffic(), before);
}

TEST_F(ClientTest, NetworkFailureNamesTheUrlWithoutQuery) {
  int closed_port = 0;
  {
    testing::FakeHttpServer gone([](const RecordedRequest&) { return ScriptedReply{}; });
    closed_port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1/sign-in";
  point_at(url);
  const ApiError error = expect_api_error([&] { make_client()->account(); });
  const std::string expected = "Firebase sign-in failed: network error contacting " + url + ": ";
  EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
  EXPECT_EQ(std::string(error.what()).find(kApiKey), std::string::npos);
  EXPECT_FALSE(error.status().has_value());
}

class RecordingDemo final : public DemoBackend {
 public:
  struct Call {
    std::string method, path;
    json query, body;
  };
  explicit RecordingDemo(std::vector<Call>* calls) : calls_(calls) {}
  json account() override { return {{"first_name", "Demo"}}; }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    calls_->push_back({method, path, query, body});
    if (path == "/fail") throw ApiError("demo says no", 404);
    return {{"ok", true}};
  }

 private:
  std::vector<Call>* calls_;
};

TEST_F(ClientTest, DemoModeAnswersFromTheDemoStoreWithoutNetwork) {
  settings_.set("PLAYMETRICS_MOCK", "1");
  set_demo_backend_factory(nullptr);
  EXPECT_THROW(make_client(), ApiError);

  std::vector<RecordingDemo::Call> calls;
  set_demo_backend_factory([&calls] { return std::make_unique<RecordingDemo>(&calls); });
  auto client = make_client(false);
  EXPECT_TRUE(client->demo());
  EXPECT_NE(client->demo_store(), nullptr);
  EXPECT_TRUE(client->enable_writes());
  EXPECT_EQ(client->account(), json({{"first_name", "Demo"}}));
  EXPECT_EQ(client->request("post", "teams/5/messages", {{"a", 1}}, {{"b", 2}}),
            json({{"ok", true}}));
  client->get("/x");
  EXPECT_EQ(expect_api_error([&] { client->get("/fail"); }).status(), 404);
  // A shared answer goes the same way (the default handle_shared asks handle).
  EXPECT_EQ(*client->get_shared("/y", {{"q", 1}}), json({{"ok", true}}));
  EXPECT_EQ(expect_api_error([&] { client->get_shared("/fail"); }).status(), 404);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].method, "GET");
  EXPECT_EQ(calls[3].query, json({{"q", 1}}));
  EXPECT_EQ(client->get_shared("/z")->dump(), "{\"ok\":true}");
  EXPECT_EQ(calls[5].query, json::object());
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "teams/5/messages");
  EXPECT_EQ(calls[0].query, json({{"a", 1}}));
  EXPECT_EQ(calls[0].body, json({{"b", 2}}));
  EXPECT_EQ(calls[1].query, json::object());
  EXPECT_TRUE(calls[1].body.is_null());
  EXPECT_EQ(traffic(), 0u);
  set_demo_backend_factory(nullptr);

  settings_.set("PLAYMETRICS_MOCK", "true");
  EXPECT_FALSE(make_client()->demo());
}

TEST_F(ClientTest, DebugLinesNeverCarryCredentials) {
  settings_.set("PLAYMETRICS_DEBUG", "1");
  pm_.push("GET", "/teams/5", json_reply({{"error", "expired"}}, 401));
  ::testing::internal::CaptureStderr();
  {
    auto client = make_client();
    client->get("/teams/5", {{"populate", "secret-query-text"}});
    clock_.advance(4000);
    client->get("/teams/5");
    firebase_.push_refresh_reply(testing::firebase_error(400, "TOKEN_EXPIRED"));
    clock_.advance(4000);
    client->get("/teams/5");
    firebase_.push_sign_in_reply(testing::firebase_error(400, "INVALID_PASSWORD"));
    pm_.push("GET", "/teams/5", json_reply({{"error", "expired"}}, 403));
    EXPECT_THROW(client->get("/teams/5"), ApiError);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const std::string& secret :
       {std::string(kPassword), std::string(kApiKey), std::string("fake-id-token"),
        std::string("fake-refresh-token"), std::string("fake-access-key"),
        std::string("secret-query-text"), std::string("key=")}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  for (const std::string& line :
       {"[playmetrics-mcp] POST " + firebase_.sign_in_url() + "\n",
        "[playmetrics-mcp] POST " + firebase_.token_url() + "\n",
        "[playmetrics-mcp] GET " + pm_url("/teams/5") + "\n",
        std::string("[playmetrics-mcp] account loaded; access_key present: True\n"),
        std::string("[playmetrics-mcp] re-authenticating after HTTP 401\n"),
        std::string("[playmetrics-mcp] token refresh failed (HTTP 400); signing in with the "
                    "password again\n")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Cookies: kept from the service login and sent back; the cookie file carries
// them to the next client (also in another process).
class CookieFileTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    settings_.set("PLAYMETRICS_COOKIE_FILE", " " + cookie_path_.string() + " ");
    pm_.push("POST", "/auth/login",
             ScriptedReply{200,
                           "{}",
                           {{"Set-Cookie", "pm_session=abc123; Path=/; HttpOnly"},
                            {"Set-Cookie", "pref=\"a b\"; Path=/api; Max-Age=86400"}},
                           "application/json",
                           0});
  }
  std::filesystem::path cookie_path_ = home_ / "cookies.txt";
};

TEST_F(CookieFileTest, SavedAfterLoginAndLoadedByTheNextClient) {
  testing::write_text(cookie_path_,
                      "#LWP-Cookies-2.0\n"
                      "Set-Cookie3: old=gone; path=\"/\"; domain=127.0.0.1; path_spec; "
                      "expires=\"2001-01-01 00:00:00Z\"; version=0\n");
  make_client()->get("/teams/5");
  EXPECT_EQ(pm_.requests_to("GET", "/teams/5").at(0).header("Cookie"), "pm_session=abc123");

  struct stat info {};
  ASSERT_EQ(::stat(cookie_path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = testing::read_text(cookie_path_);
  EXPECT_EQ(text.rfind("#LWP-Cookies-2.0\n", 0), 0u) << text;
  EXPECT_NE(text.find("Set-Cookie3: pm_session=abc123; path=\"/\"; domain=\"127.0.0.1\"; "
                      "path_spec; discard; HttpOnly; version=0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Set-Cookie3: pref=\"\\\"a b\\\"\"; path=\"/api\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("old=gone"), std::string::npos) << "expired cookie kept: " << text;

  // A new client starts with the saved cookies, before its own login.
  pm_.server().clear_requests();
  make_client()->get("/api/x");
  const auto requests = pm_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/auth/login");
  EXPECT_EQ(requests[0].header("Cookie"), "pm_session=abc123");
  EXPECT_EQ(pm_.requests_to("GET", "/api/x").at(0).header("Cookie"),
            "pref=\"a b\"; pm_session=abc123");
}

TEST_F(CookieFileTest, MalformedOrMissingFileIsIgnored) {
  for (const char* text : {"not a cookie file\n", "#LWP-Cookies-2.0\nSet-Cookie3: =x\n", ""}) {
    SCOPED_TRACE(text);
    if (*text) testing::write_text(cookie_path_, text);
    pm_.server().clear_requests();
    auto client = make_client();
    client->get("/teams/5");
    EXPECT_FALSE(pm_.requests().at(0).has_header("Cookie"));
    std::filesystem::remove(cookie_path_);
  }
}

// Child half of the two-process test: one sign-in with the cookie file named
// by the parent, then exit. Skipped unless the parent started it.
TEST(CookieFileChild, SignsInAndSavesCookies) {
  const auto pm_base = env::get("ORVANE_CHILD_PM_BASE");
  if (!pm_base) GTEST_SKIP() << "runs only as the child of CookieFileTest.SharedAcrossProcesses";
  set_service_endpoints_for_testing(ServiceEndpoints{*pm_base, kAppOrigin,
                                                     env::get_or("ORVANE_CHILD_SIGN_IN"),
                                                     env::get_or("ORVANE_CHILD_TOKEN")});
  PlayMetricsClient client;
  client.get("/teams/5");
}

TEST_F(CookieFileTest, SharedAcrossProcesses) {
  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env::snapshot()) env_text.push_back(key + "=" + value);
  env_text.push_back("ORVANE_CHILD_PM_BASE=" + pm_.base_url());
  env_text.push_back("ORVANE_CHILD_SIGN_IN=" + firebase_.sign_in_url());
  env_text.push_back("ORVANE_CHILD_TOKEN=" + firebase_.token_url());
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=CookieFileChild.SignsInAndSavesCookies";
  std::vector<char*> argv{self, filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(firebase_.sign_in_count(), 1);

  pm_.server().clear_requests();
  make_client()->get("/teams/5");
  EXPECT_EQ(pm_.requests().at(0).header("Cookie"), "pm_session=abc123");
}

}  // namespace
}  // namespace orvane
