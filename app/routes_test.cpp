// The app's request handling end to end over bytes: parsing, the trust check
// in its order, the POST body rules, the route table, the finance hook and the
// response writer, without sockets.
#include "app/routes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "app/feed_lock.h"
#include "common/atomic_file.h"
#include "common/env.h"
#include "tests/support/temp_dir.h"
#include "web/exchange.h"
#include "web/pages.h"
#include "web/response.h"
#include "web/trust.h"

namespace orvane {
namespace {

using orvane::testing::TempDir;
using orvane::testing::write_text;

constexpr int kPort = 8765;
constexpr const char* kToken = "tok-0123456789abcdefghijklmnopqrstuvwxyzABCDE";
constexpr const char* kSetupPage =
    "<html><head><title>setup</title></head><body>SETUP</body></html>";

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  bool answered = false;
};

Answer parse_answer(const ExchangeResult& result) {
  Answer answer;
  if (!result.answer) return answer;
  answer.answered = true;
  const auto& text = *result.answer;
  const auto split = text.find("\r\n\r\n");
  answer.head = text.substr(0, split);
  answer.body = text.substr(split + 4);
  answer.status = std::stoi(text.substr(9, 3));
  return answer;
}

std::string post(const std::string& path, const std::string& body, const std::string& extra = "",
                 const std::string& token = kToken) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nContent-Type: application/json\r\n" +
         (token.empty() ? "" : "X-Halvik-Token: " + token + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n" + extra + "\r\n";
}

class AppRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    env_file_ = (dir_ / ".env").string();
    env::set_launch_for_test("PLAYMETRICS_ENV_FILE", env_file_);
    env::set("PLAYMETRICS_ENV_FILE", env_file_);
    env::set_launch_for_test("ORVANE_RESOURCE_DIR", (dir_ / "resources").string());
    for (const char* key : {"PLAYMETRICS_EMAIL", "PLAYMETRICS_PASSWORD", "PLAYMETRICS_AUTO_SEND",
                            "ANTHROPIC_API_KEY"}) {
      env::unset(key);
    }
    env::set("PLAYMETRICS_FIREBASE_API_KEY", "configured-web-key");  // no web app search
    context_.port = kPort;
    context_.token = kToken;
    context_.trust = trusted_request;
    context_.feed_lock = &feed_lock();
  }
  void TearDown() override {
    env::set_launch_for_test("ORVANE_RESOURCE_DIR", std::nullopt);
    env::unset("PLAYMETRICS_FIREBASE_API_KEY");
    for (const char* key : {"PLAYMETRICS_EMAIL", "PLAYMETRICS_PASSWORD", "PLAYMETRICS_AUTO_SEND",
                            "ANTHROPIC_API_KEY"}) {
      env::unset(key);
    }
  }

  AppHandler handler(FinanceHook finance = {}) {
    AppHandlerOptions options;
    options.setup_page = kSetupPage;
    options.login = [this](const std::string& email, const std::string&) {
      ++logins_;
      return json{{"ok", true}, {"name", "Pat"}, {"team", "U12 " + email}};
    };
    options.finance = std::move(finance);
    options.assistant = &ops_;
    return AppHandler(std::move(options));
  }

  Answer exchange(const std::string& raw, FinanceHook finance = {}) {
    const AppHandler app = handler(std::move(finance));
    return parse_answer(run_exchange_on(app, context_, raw));
  }

  TempDir dir_;
  std::string env_file_;
  RequestContext context_;
  Assistant ops_ = [] {
    Assistant ops = assistant();
    ops.ai_configured = [] { return false; };
    ops.build_feed = [](bool reset) -> json { return {{"status", "ok"}, {"reset", reset}}; };
    return ops;
  }();
  std::atomic<int> logins_{0};
};

TEST_F(AppRoutes, TrustCheckRefusesInOrder) {
  const std::string json_error_untrusted = R"({"ok": false, "error": "Untrusted request origin."})";
  const std::string cross = R"({"ok": false, "error": "Cross-site access is not allowed."})";
  const std::string expired = R"({"ok": false, "error": "Session expired. Reload Orvane."})";
  const std::string nav =
      "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
      "Sec-Fetch-Dest: document\r\n";
  const struct {
    std::string name, raw;
    int status;
    std::string body;  // "" for "not a refusal"
  } cases[] = {
      {"other port", "GET /setup HTTP/1.1\r\nHost: 127.0.0.1:8766\r\n\r\n", 403,
       json_error_untrusted},
      {"no host", "GET /setup HTTP/1.1\r\n\r\n", 403, json_error_untrusted},
      {"other name", "GET /setup HTTP/1.1\r\nHost: evil.test:8765\r\n\r\n", 403,
       json_error_untrusted},
      {"localhost ok", "GET /setup HTTP/1.1\r\nHost: localhost:8765\r\n\r\n", 200, ""},
      {"origin names localhost, host 127", get("/setup", "Origin: http://localhost:8765\r\n"), 403,
       json_error_untrusted},
      {"origin https", get("/setup", "Origin: https://127.0.0.1:8765\r\n"), 403,
       json_error_untrusted},
      {"empty origin", get("/setup", "Origin: \r\n"), 403, json_error_untrusted},
      {"same origin", get("/setup", "Origin: http://127.0.0.1:8765\r\n"), 200, ""},
      {"untrusted beats token", post("/api/setup", "{}", "Origin: http://evil\r\n", ""), 403,
       json_error_untrusted},
      {"navigation to /", get("/", nav), 200, ""},
      {"navigation to /index.html", get("/index.html", nav), 200, ""},
      {"navigation to / with query", get("/?x=1", nav), 403, cross},
      {"navigation to /setup", get("/setup", nav), 403, cross},
      {"cross-site fetch of /",
       get("/",
           "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n"
           "Sec-Fetch-Dest: empty\r\n"),
       403, cross},
      {"same-site passes", get("/setup", "Sec-Fetch-Site: same-site\r\n"), 200, ""},
      {"cross-site POST even with token", post("/api/setup", "{}", nav), 403, cross},
      {"POST without token", post("/api/setup", "{}", "", ""), 403, expired},
      {"POST with old token", post("/api/setup", "{}", "", "an-old-token"), 403, expired},
      {"POST without token, unknown path", post("/api/nothing", "{}", "", ""), 403, expired},
      {"POST with token, unknown path", post("/api/nothing", "{}"), 404, "not found"},
      {"GET unknown path", get("/api/nothing"), 404, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = exchange(c.raw);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
  }
  EXPECT_EQ(logins_, 0);
}

TEST_F(AppRoutes, PostBodyRules) {
  const std::string bad_size = R"({"ok": false, "error": "Invalid JSON object or request size."})";
  const std::string bad_type = R"({"ok": false, "error": "JSON content type required."})";
  const std::string head =
      "POST /api/nothing HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nX-Halvik-Token: " +
      std::string(kToken) + "\r\n";
  const std::string big_object = "{\"a\": \"" + std::string(65536 - 9, 'x') + "\"}";
  ASSERT_EQ(big_object.size(), 65536u);
  const struct {
    std::string name, raw;
    int status;
    std::string body;
  } cases[] = {
      {"charset parameter",
       head + "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 2\r\n\r\n{}",
       404, "not found"},
      {"upper case type", head + "Content-Type:  Application/JSON \r\nContent-Length: 2\r\n\r\n{}",
       404, "not found"},
      {"text/plain", head + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}", 415,
       bad_type},
      {"no content type", head + "Content-Length: 2\r\n\r\n{}", 415, bad_type},
      {"exactly 65536 bytes",
       head + "Content-Type: application/json\r\nContent-Length: 65536\r\n\r\n" + big_object, 404,
       "not found"},
      {"65537 bytes, body never read",
       head + "Content-Type: application/json\r\nContent-Length: 65537\r\n\r\n", 400, bad_size},
      {"absent length", head + "Content-Type: application/json\r\n\r\n", 400, bad_size},
      {"zero length", head + "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n", 400,
       bad_size},
      // Framing the parser cannot read unambiguously is refused with the head.
      {"signed length", head + "Content-Type: application/json\r\nContent-Length: +2\r\n\r\n{}",
       400, "Bad request syntax"},
      {"chunked",
       head + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
              "2\r\n{}\r\n0\r\n\r\n",
       400, bad_size},
      {"second transfer-encoding",
       head + "Content-Type: application/json\r\nContent-Length: 2\r\nTransfer-Encoding:\r\n"
              "transfer-encoding: gzip\r\n\r\n{}",
       400, "Bad request syntax"},
      {"length and an empty transfer-encoding",
       head + "Content-Type: application/json\r\nContent-Length: 2\r\n"
              "Transfer-Encoding: \r\n\r\n{}",
       400, "Bad request syntax"},
      {"array", head + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n[]", 400,
       bad_size},
      {"not json", head + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{x", 400,
       bad_size},
      {"type checked before size",
       head + "Content-Type: text/plain\r\nContent-Length: 999999\r\n\r\n", 415, bad_type},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = exchange(c.raw);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(AppRoutes, SetupFieldChecksComeBeforeTheSignIn) {
  const std::string invalid = R"({"ok": false, "error": "Invalid credentials."})";
  const struct {
    std::string name, body;
    int status;
    std::string expected;
  } cases[] = {
      {"number email", R"({"email": 5, "password": "p"})", 400, invalid},
      {"null key", R"({"email": "a@b.c", "password": "p", "anthropic_key": null})", 400, invalid},
      {"LF in password", R"({"email": "a@b.c", "password": "p\nq"})", 400, invalid},
      {"CR in key", R"({"email": "a@b.c", "password": "p", "anthropic_key": "k\r"})", 400, invalid},
      {"missing password", R"({"email": "a@b.c"})", 200,
       R"({"ok": false, "error": "Enter your PlayMetrics email and password."})"},
      {"blank email", R"({"email": "  ", "password": "p"})", 200,
       R"({"ok": false, "error": "Enter your PlayMetrics email and password."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = exchange(post("/api/setup", c.body));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.expected);
  }
  EXPECT_EQ(logins_, 0);

  const Answer ok =
      exchange(post("/api/setup", R"({"email": " Pat@Example.com ", "password": "pw"})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok": true, "name": "Pat", "team": "U12 Pat@Example.com"})");
  EXPECT_EQ(logins_, 1);
}

TEST_F(AppRoutes, PagesAndTokenScript) {
  const std::string script =
      std::string("<script>window.__HALVIK_TOKEN=\"") + kToken + "\";</script>";
  // Before setup: "/" is the setup page with the token right before </head>.
  Answer home = exchange(get("/"));
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body,
            "<html><head><title>setup</title>" + script + "</head><body>SETUP</body></html>");
  EXPECT_NE(home.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);

  // The dashboard page is looked up on each request.
  Answer missing = exchange(get("/dashboard.html"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "dashboard.html not bundled");
  write_text(dir_ / "resources" / "dashboard.html", "<p>board</p>");
  Answer board = exchange(get("/dashboard.html?x=1"));
  EXPECT_EQ(board.status, 200);
  EXPECT_EQ(board.body, script + "<p>board</p>");

  // Once configured (from the settings file), "/" and "/index.html" redirect; "/setup" stays.
  write_text(env_file_, "PLAYMETRICS_EMAIL=pat@example.com\nPLAYMETRICS_PASSWORD=secret\n");
  for (const char* target : {"/", "/index.html?from=x"}) {
    SCOPED_TRACE(target);
    Answer redirect = exchange(get(target));
    EXPECT_EQ(redirect.status, 200);
    EXPECT_EQ(
        redirect.body,
        "<!doctype html><html><head><meta http-equiv=refresh content='0;url=/dashboard.html'>" +
            script + "</head><body></body></html>");
  }
  EXPECT_NE(exchange(get("/setup")).body.find("SETUP"), std::string::npos);
  EXPECT_EQ(exchange(get("/setup")).body.find("secret"), std::string::npos);
}

// The two pages are kept as whole messages: each is the message made afresh
// from its page and the token that asks, with the token script or without.
TEST_F(AppRoutes, KeptPagesAreTheFreshMessages) {
  const AppHandler app = handler();
  const struct {
    const char* token;
    bool allow;
  } cases[] = {{"t1", true}, {"t2", true}, {"t2", false}, {"t1", true}};
  for (const auto& c : cases) {
    RequestContext context = context_;
    context.token = c.token;
    context.allow_session_token = c.allow;
    for (const bool redirect : {false, true}) {
      SCOPED_TRACE(std::string(c.token) + (c.allow ? " with script" : " without") +
                   (redirect ? ", redirect" : ", setup"));
      const HttpResponse kept = app.page_answer(redirect, context);
      ASSERT_TRUE(kept.message);
      const std::string page = redirect ? std::string(kRedirectPage) : kSetupPage;
      EXPECT_EQ(*kept.message,
                serialize_response(html_response(page), "/setup", c.allow ? c.token : ""));
    }
  }
}

TEST_F(AppRoutes, FinanceHookSeesEveryRequestFirst) {
  std::atomic<int> seen{0};
  FinanceHook finance;
  finance.head = [&seen](const HttpRequest& head,
                         const RequestContext& ctx) -> std::optional<HeadDecision> {
    ++seen;
    if (head.path != "/finance" && head.path != "/api/finance") return std::nullopt;
    if (auto refusal = ctx.trust(head, ctx, head.method == "POST")) {
      return HeadDecision::answer_now(std::move(*refusal));
    }
    if (head.method == "GET") return HeadDecision::answer_now(html_response("<head></head>F"));
    HeadDecision decision;
    decision.body_length = 3;
    decision.then = [](const HttpRequest& request) {
      return json_response(json{{"got", request.body}});
    };
    return decision;
  };
  const Answer page = exchange(get("/finance?tab=1"), finance);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("X-Frame-Options: SAMEORIGIN"), std::string::npos);
  EXPECT_NE(page.body.find("__HALVIK_TOKEN"), std::string::npos);

  const Answer save = exchange(post("/api/finance", "abc"), finance);
  EXPECT_EQ(save.body, R"({"got": "abc"})");
  EXPECT_NE(save.head.find("X-Frame-Options: DENY"), std::string::npos);
  EXPECT_EQ(exchange(post("/api/finance", "abc", "", "stale"), finance).status, 403);
  EXPECT_EQ(exchange(get("/setup"), finance).status, 200);
  EXPECT_EQ(seen, 4);
}

TEST_F(AppRoutes, HttpLayer) {
  const struct {
    std::string name, raw;
    int status;  // 0: closed without an answer
  } cases[] = {
      {"PUT is 501 before the trust check", "PUT /api/setup HTTP/1.1\r\n\r\n", 501},
      {"HEAD is 501", "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n", 501},
      {"HTTP/1.0 request", "GET /setup HTTP/1.0\r\nHost: 127.0.0.1:8765\r\n\r\n", 200},
      {"bare LF lines", "GET /setup HTTP/1.1\nHost: 127.0.0.1:8765\n\n", 200},
      {"leading blank line", "\r\nGET /setup HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n", 200},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
      {"no version", "GET /\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1:8765\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n x\r\n\r\n", 400},
      {"huge head", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"head never ends", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n", 0},
      {"body shorter than announced",
       post("/api/setup", "{}").substr(0, post("/api/setup", "{}").size() - 1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = exchange(c.raw);
    EXPECT_EQ(answer.answered, c.status != 0);
    EXPECT_EQ(answer.status, c.status);
  }
  // Every answer, refusals and 404s included, has the standard headers in order.
  const Answer nf = exchange(get("/nope"));
  EXPECT_EQ(
      nf.head,
      "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
      "Referrer-Policy: no-referrer");
}

TEST_F(AppRoutes, DashboardRowsAreWiredBehindTheBodyRules) {
  write_text(dir_ / "resources" / "app.css", "body{}");
  write_text(dir_ / "resources" / "favicon.svg", "<svg/>");
  const struct {
    std::string name, raw;
    int status;
    std::string body;  // "" : not compared
    std::string type;
  } cases[] = {
      {"status", get("/api/status"), 200, "", "application/json"},
      {"style sheet", get("/app.css"), 200, "body{}", "text/css; charset=utf-8"},
      {"icon", get("/favicon.ico"), 200, "<svg/>", "image/svg+xml"},
      {"refresh", post("/api/refresh", R"({"reset": true})"), 200,
       R"({"status": "ok", "reset": true, "ok": true})", "application/json"},
      {"refresh reset as text", post("/api/refresh", R"({"reset": "true"})"), 400,
       R"({"ok": false, "error": "reset must be a boolean."})", "application/json"},
      {"check without AI", post("/api/check", "{}"), 400,
       R"({"ok": false, "error": "No AI configured (key or relay) - set it up first."})",
       "application/json"},
      {"auto-send enabled as 1", post("/api/autosend", R"({"enabled": 1})"), 400,
       R"({"ok": false, "error": "Invalid auto-send settings."})", "application/json"},
      {"preferences with a number", post("/api/prefs", R"({"tone": 3})"), 400,
       R"({"ok": false, "error": "Preferences must be text."})", "application/json"},
      {"task without a list", post("/api/task", R"({"id": "a"})"), 400,
       R"({"ok": false, "error": "Choose a task and one of its lists."})", "application/json"},
      {"task to an unknown list", post("/api/task", R"({"id": "a", "list": "someday"})"), 400,
       R"({"ok": false, "error": "Choose a task and one of its lists."})", "application/json"},
      {"task that is not there", post("/api/task", R"({"id": "a", "list": "done"})"), 200,
       R"({"ok": false, "error": "This task is no longer on the list. Refresh the page."})",
       "application/json"},
      {"send without approval", post("/api/send", R"({"approved": 1, "draft": "x"})"), 200,
       R"({"ok": false, "error": "Explicit approval and the exact message are required."})",
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = exchange(c.raw);
    EXPECT_EQ(answer.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_NE(answer.head.find("Content-Type: " + c.type + "\r\n"), std::string::npos);
  }
}

TEST_F(AppRoutes, OnlyTheReadsThatNeverWaitAreAnsweredInline) {
  const AppHandler app = handler();
  const struct {
    const char* method;
    const char* path;
    bool inline_answer;
  } cases[] = {
      {"GET", "/", true},
      {"GET", "/index.html", true},
      {"GET", "/setup", true},
      {"GET", "/dashboard.html", true},
      {"GET", "/app.css", true},
      {"GET", "/app-header.js", true},
      {"GET", "/api/status", true},
      {"GET", "/dashboard-data.json", true},
      {"GET", "/nope", false},
      {"GET", "/finance", false},
      {"GET", "/api/finance", false},
      {"POST", "/api/status", false},
      {"POST", "/api/setup", false},
      {"POST", "/api/refresh", false},
      {"POST", "/api/check", false},
      {"POST", "/api/baseline", false},
      {"POST", "/api/send", false},
      {"POST", "/api/autosend", false},
      {"POST", "/api/prefs", false},
      {"POST", "/api/finance", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    HttpRequest head;
    head.method = c.method;
    head.path = c.path;
    EXPECT_EQ(app.answers_inline(head), c.inline_answer);
  }
}

// The page pieces are kept between requests and follow their files: a
// replacement of the same size and time is served, a removed file is 404.
TEST_F(AppRoutes, PagePiecesFollowTheirFiles) {
  const auto css = dir_ / "resources" / "app.css";
  write_text(css, "body{}");
  struct stat first {};
  ASSERT_EQ(::stat(css.c_str(), &first), 0);
  EXPECT_EQ(exchange(get("/app.css")).body, "body{}");
  for (const char* text : {"main{}", "body{}", "nav {}"}) {
    SCOPED_TRACE(text);
    atomic_write(css, text);
    const timespec times[2] = {first.st_mtim, first.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, css.c_str(), times, 0), 0);
    EXPECT_EQ(exchange(get("/app.css")).body, text);
  }
  std::filesystem::remove(css);
  EXPECT_EQ(exchange(get("/app.css")).status, 404);
}

TEST_F(AppRoutes, RouteErrorClosesWithoutAnswer) {
  AppHandlerOptions options;
  options.setup_page = kSetupPage;
  options.login = [](const std::string&, const std::string&) -> json {
    throw std::logic_error("boom");
  };
  const AppHandler app(std::move(options));
  ::testing::internal::CaptureStderr();
  const auto result =
      run_exchange_on(app, context_, post("/api/setup", R"({"email": "a", "password": "b"})"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result.answer);
  EXPECT_NE(err.find("std::logic_error: boom"), std::string::npos);
  EXPECT_EQ(err.find("\"b\""), std::string::npos);
  // The feed lock was released by the failed route.
  EXPECT_TRUE(feed_lock().try_lock());
  feed_lock().unlock();
}

}  // namespace
}  // namespace orvane
