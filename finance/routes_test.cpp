/*
 * Runs the finance routes without a socket: a request is judged by finance_head from its headers,
 * and only when a body is asked for does the continuation get it, as a server would do. The
 * fixture gives each test a ledger store, a few resource files, a trust check and a feed lock, and
 * helpers build requests and payloads from them. Most tests walk one ledger through a chain of
 * revisions, so the order of their requests matters: an accepted save or restore raises the
 * revision by one, and the next request must name the new number. Refusals are checked by status
 * and by message.
 */
#include "finance/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/crypto.h"
#include "finance/errors.h"
#include "finance/testing/test_fixture.h"

namespace orvane::finance {
namespace {

// The fixture puts this in the context and post() sends it, so a request without it is made
// through exchange().
const std::string kToken = "test-session-token";

// Works on a copy, so a table row can spoil one field of a payload and leave the source as it was.
json field(json object, const std::string& key, json value) {
  object[key] = std::move(value);
  return object;
}

// Stands in for the app's trust check: writes need the session token.
std::optional<HttpResponse> token_check(const HttpRequest& request, const RequestContext& context,
                                        bool write) {
  if (!write || request.header("X-Halvik-Token") == context.token) return std::nullopt;
  // This answer carries "ok" beside "error", unlike the routes' own errors; the routes pass it on
  // as it is.
  return HttpResponse{
      403, "application/json", "{\"ok\": false, \"error\": \"Session expired.\"}", {}, {}};
}

// Owns what finance_head takes by reference (`context_`, `config_` and the lock), so all of it is
// still there when exchange() runs the continuation.
class FinanceRoutes : public testing::FinanceFixture {
 protected:
  void SetUp() override {
    FinanceFixture::SetUp();
    std::filesystem::create_directories(resources_ / "finance");
    orvane::testing::write_text(resources_ / "finance" / "index.html",
                                "<html><head></head></html>");
    // workspace.js is not written, and that gives PagesAndOtherPaths its 503.
    orvane::testing::write_text(resources_ / "finance" / "ledger.js", "// ledger");
    context_.token = kToken;
    context_.trust = &token_check;
    // The routes lock this mutex during API work, so a test must not hold it while it sends a
    // request.
    context_.feed_lock = &lock_;
  }

  // `body` stays null unless the answer is application/json; `raw` holds the bytes in either case.
  struct Answer {
    int status;
    json body;
    std::string raw;
    std::string type;
  };

  // What the server does: judge the head, read exactly the asked bytes, continue.
  std::optional<Answer> exchange(HttpRequest request) {
    // "/api/finance?x=1" becomes "/api/finance". Without a "?" find gives npos, and substr keeps
    // the whole target.
    request.path = request.target.substr(0, request.target.find('?'));
    // Taken out before the head is copied, so finance_head sees an empty body and can judge by the
    // headers alone.
    std::string body = std::move(request.body);
    HttpRequest head = request;
    auto decision = finance_head(head, context_, config_);
    if (!decision) return std::nullopt;
    HttpResponse response;
    if (decision->answer) {
      response = *decision->answer;
    } else {
      // A failure is noted but does not stop the exchange: substr then hands over the shorter body
      // that is there.
      EXPECT_LE(decision->body_length, body.size());
      request.body = body.substr(0, decision->body_length);
      response = decision->then(request);
    }
    json parsed = response.content_type == "application/json" ? parse_json(response.body) : json();
    return Answer{response.status, parsed, response.body, response.content_type};
  }

  // Dereferences without a check, so it is for finance paths only; a path the routes decline goes
  // through exchange().
  Answer get(const std::string& target) { return *exchange({"GET", target, "", "", {}, ""}); }

  // The length is counted in bytes of the dumped text, so the continuation gets the whole payload.
  Answer post(const std::string& target, const json& payload) {
    std::string body = dumps_compact(payload);
    return *exchange({"POST",
                      target,
                      "",
                      "",
                      {{"Content-Type", "application/json; charset=utf-8"},
                       {"Content-Length", std::to_string(body.size())},
                       {"X-Halvik-Token", kToken}},
                      body});
  }

  // `entries` is the whole ledger after the save, not just what is new: leaving out a stored entry
  // reads as deleting it.
  json save(std::int64_t revision, const std::vector<json>& entries) {
    return {{"scope", scope()}, {"revision", revision}, {"state", state_with(entries)}};
  }
  std::string scope() const { return ledger_context()["scope"].get<std::string>(); }

  // A null confirmation leaves the field out instead of sending null, which is how a preview, or
  // an apply without a token, is built.
  json restore_payload(const std::string& action, std::int64_t revision, const json& backup,
                       const json& confirmation = nullptr) {
    json p = {{"scope", scope()}, {"revision", revision}, {"action", action}, {"backup", backup}};
    if (!confirmation.is_null()) p["confirmation"] = confirmation;
    return p;
  }

  // Must stay above `config_`, which copies it: members are initialized in the order they are
  // declared.
  std::filesystem::path resources_ = home_.path() / "resources";
  FinanceConfig config_{store_, files_, resources_};
  std::mutex lock_;
  RequestContext context_;
};

// One accepted save takes the ledger from revision 0 to 1. Each later request is refused, and the
// last read shows that none of them moved the revision or the state.
TEST_F(FinanceRoutes, SaveRaisesRevisionAndStaleSaveConflicts) {
  Answer first = get("/api/finance?x=1");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body["revision"], 0);
  EXPECT_EQ(first.body["state"], state_with({}));
  EXPECT_EQ(first.body["team"], "Lions U12");
  EXPECT_EQ(first.body["club"], "Riverside");
  EXPECT_EQ(first.body["games"].size(), 2u);
  // Looks at the raw bytes because parsing undoes the escapes, so `body` could not show the
  // difference.
  EXPECT_EQ(first.raw.find("Bé"), std::string::npos) << "answers are ASCII-escaped";

  EXPECT_EQ(post("/api/finance", save(0, {opening("o1", 100)})).body,
            (json{{"ok", true}, {"revision", 1}}));
  // The added entry is a proper one; only the revision is wrong, 0 when the ledger stands at 1.
  Answer stale = post("/api/finance", save(0, {opening("o1", 100), opening("o2", 5, "Venmo")}));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body, (json{{"error",
                               "Another tab changed this ledger. Reload Finance before "
                               "recording more changes."}}));
  // The revision is current here, but the empty list drops "o1". That is a plain FinanceError and
  // not a Conflict, hence 400 where the stale save got 409.
  Answer refused = post("/api/finance", save(1, {}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["error"], "Ledger history cannot be deleted; use a correction.");

  struct Bad {
    const char* label;
    json payload;
    std::string error;
  };
  json wrong_scope = save(1, {opening("o1", 100)});
  wrong_scope["scope"] = "other";
  // The revision rows also send an empty entry list, which alone would give the deletion message,
  // so their errors show that the revision is judged first. The boolean row matters because `true`
  // converts to 1, the very revision the ledger has.
  for (const auto& b : std::vector<Bad>{
           {"other scope", wrong_scope, "Team/account changed. Reload Finance."},
           {"boolean revision", field(save(1, {}), "revision", true), "Invalid revision."},
           {"negative revision", field(save(1, {}), "revision", -1), "Invalid revision."},
           {"text revision", field(save(1, {}), "revision", "1"), "Invalid revision."},
           {"no state", field(save(1, {}), "state", nullptr), "Invalid finance state."},
       }) {
    SCOPED_TRACE(b.label);
    Answer a = post("/api/finance", b.payload);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, (json{{"error", b.error}}));
  }
  Answer now = get("/api/finance");
  EXPECT_EQ(now.body["revision"], 1);
  EXPECT_EQ(now.body["state"], state_with({opening("o1", 100)}));
}

// The same error is 409 on a GET and 400 on a POST, since serve_api and handle_post sort a
// FinanceError differently.
TEST_F(FinanceRoutes, UnavailableWithoutRefreshedLiveDashboardOrRoster) {
  const std::string refresh = "Refresh your PlayMetrics dashboard before opening Finance.";
  json demo = testing::team_document();
  demo["demo"] = true;
  write_document(demo);
  EXPECT_EQ(get("/api/finance").status, 409);
  EXPECT_EQ(get("/api/finance").body["error"], refresh);
  EXPECT_EQ(get("/api/finance/recovery").body["error"], refresh);
  // The scope "x" is wrong as well, but handle_post builds the ledger context before the store
  // looks at the payload, so the dashboard message wins.
  Answer save_in_demo = post("/api/finance", {{"scope", "x"}, {"revision", 0}, {"state", {}}});
  EXPECT_EQ(save_in_demo.status, 400);
  EXPECT_EQ(save_in_demo.body["error"], refresh);

  write_document(testing::team_document());
  // The live document is back by now, so the empty roster is the one thing in the way.
  write_roster({{"team_id", "42"}, {"players", json::object()}});
  Answer no_roster = get("/api/finance");
  EXPECT_EQ(no_roster.status, 409);
  EXPECT_EQ(no_roster.body,
            (json{{"error",
                   "No verified roster is available. Refresh PlayMetrics, then reopen Finance."}}));
  // With the same empty roster, recovery gets as far as looking for a backup: the missing roster
  // stops only the read of the ledger.
  Answer no_recovery = get("/api/finance/recovery");
  EXPECT_EQ(no_recovery.status, 409);
  EXPECT_EQ(no_recovery.body["error"], "No pre-restore backup is available for this team.");
}

// The revisions run 0, 1, 2 by two saves, 3 by the restore and 4 by a last save; previews and
// refused applies leave the number alone.
TEST_F(FinanceRoutes, RestorePreviewThenApplyKeepsTheReplacedState) {
  ASSERT_EQ(post("/api/finance", save(0, {opening("o1", 100)})).status, 200);
  ASSERT_EQ(post("/api/finance", save(1, {opening("o1", 100), opening("o2", 7, "Venmo")})).status,
            200);
  // Kept because the restore replaces this state, and recovery must give it back at the end.
  json saved = get("/api/finance").body["state"];
  // The 1 here is the revision noted in the backup; the 2 in the payloads below is the ledger's
  // own, and that is the one compared.
  json backup = backup_document(scope(), "Lions U12", 1, state_with({opening("o1", 100)}));

  Answer preview = post("/api/finance/restore", restore_payload("preview", 2, backup));
  ASSERT_EQ(preview.status, 200) << preview.raw;
  EXPECT_EQ(preview.body["currentEntries"], 2);
  EXPECT_EQ(preview.body["backupEntries"], 1);
  EXPECT_EQ(preview.body["state"], backup["state"]);
  EXPECT_EQ(preview.body["team"], "Lions U12");
  json token = preview.body["confirmation"];
  EXPECT_EQ(get("/api/finance").body["revision"], 2) << "a preview writes nothing";

  // Only one budget figure differs from the previewed backup, while the revision and token are
  // right, so the refusal comes from the token being tied to the backup's content.
  json changed = backup;
  changed["state"]["budget"]["Team Meals"] = 1;
  Answer tampered = post("/api/finance/restore", restore_payload("apply", 2, changed, token));
  EXPECT_EQ(tampered.status, 400);
  EXPECT_EQ(tampered.body["error"], "Preview this exact backup before confirming restoration.");
  EXPECT_EQ(post("/api/finance/restore", restore_payload("apply", 2, backup)).body["error"],
            "Preview this exact backup before confirming restoration.");

  // The revision goes on from 2 to 3 and does not fall back to the 1 in the backup, so a tab
  // opened earlier still conflicts.
  Answer applied = post("/api/finance/restore", restore_payload("apply", 2, backup, token));
  EXPECT_EQ(applied.body, (json{{"ok", true}, {"revision", 3}}));
  EXPECT_EQ(get("/api/finance").body["state"], backup["state"]);
  Answer recovered = get("/api/finance/recovery");
  EXPECT_EQ(recovered.status, 200);
  // Recovery holds the state from before the restore, under the revision 2 it had then.
  EXPECT_EQ(recovered.body, backup_document(scope(), "Lions U12", 2, saved));

  // The same token after the restore: the revision moved on.
  Answer again = post("/api/finance/restore", restore_payload("apply", 2, backup, token));
  // 409 and not the 400 of a wrong token: the stale revision is reported first.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"],
            "The ledger changed after you opened it. Reload Finance and preview the backup again.");
  // A token of revision 3 does not apply at revision 4.
  json token3 =
      post("/api/finance/restore", restore_payload("preview", 3, backup)).body["confirmation"];
  // "o2" may be missing from this save because the restore has already put the ledger back to "o1"
  // alone.
  ASSERT_EQ(post("/api/finance", save(3, {opening("o1", 100), opening("o3", 1, "Zelle")})).status,
            200);
  EXPECT_EQ(post("/api/finance/restore", restore_payload("apply", 3, backup, token3)).status, 409);
  // The backup is the same both times, so the token must depend on more than the backup.
  EXPECT_NE(token3, token);
}

// Each case spoils one thing in an otherwise good preview of an empty ledger at revision 0, so
// each message can be traced to its cause.
TEST_F(FinanceRoutes, RestoreRefusesForeignOrInvalidBackups) {
  json good = backup_document(scope(), "Lions U12", 0, state_with({opening("o1", 100)}));
  json other_scope = good;
  other_scope["scope"] = sha256_hex("someone@else:42");
  json prototype = good;
  prototype["format"] = "halvik-demo";
  // An opening amount of 0 breaks the entry rules while the scope and format are right, so this
  // backup gets as far as the check of its history.
  json bad_history = backup_document(scope(), "x", 0, state_with({opening("o1", 0)}));
  json other_roster = good;
  other_roster["state"]["players"][0]["name"] = "Zed";
  // The scope stands in two places, the payload and the backup inside it. Each is spoiled in turn,
  // and both give the same message.
  json payload_scope = restore_payload("preview", 0, good);
  payload_scope["scope"] = "x";
  struct Case {
    const char* label;
    json payload;
    int status;
    std::string error;
  };
  // The stale revision is the only 409, because it alone can be cured by reloading; the other rows
  // need a different payload.
  for (const auto& c : std::vector<Case>{
           {"payload of another scope", payload_scope, 400,
            "This backup belongs to a different account or team."},
           {"backup of another scope", restore_payload("preview", 0, other_scope), 400,
            "This backup belongs to a different account or team."},
           {"not an export", restore_payload("preview", 0, prototype), 400,
            "Choose an Orvane Finance export, not a demo or prototype backup."},
           {"backup not an object", restore_payload("preview", 0, "text"), 400,
            "Choose an Orvane Finance export, not a demo or prototype backup."},
           {"unknown action", restore_payload("merge", 0, good), 400, "Choose preview or apply."},
           {"invalid history", restore_payload("preview", 0, bad_history), 400,
            "Amount must be positive integer cents."},
           {"another roster", restore_payload("preview", 0, other_roster), 400,
            "The ledger roster cannot be replaced. Reload Finance."},
           {"stale revision", restore_payload("preview", 5, good), 409,
            "The ledger changed after you opened it. Reload Finance and preview the backup again."},
       }) {
    SCOPED_TRACE(c.label);
    Answer a = post("/api/finance/restore", c.payload);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, (json{{"error", c.error}}));
  }
}

TEST_F(FinanceRoutes, RequestRules) {
  // A save the store accepts, as the last case shows, so the rows that reuse it fail by their
  // headers alone.
  std::string body = dumps_compact(save(0, {}));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  auto with_length = [&](Headers h) {
    h.emplace_back("Content-Length", std::to_string(body.size()));
    return h;
  };
  struct Case {
    const char* label;
    Headers headers;
    std::string body;
    int status;
    std::string error;
  };
  // With the object around it this nests 301 deep: over the routes' limit of 200 but under the 512
  // that line_form takes, so the depth check refuses it and not the reader.
  std::string nested = std::string(300, '[') + std::string(300, ']');
  std::string deep = "{\"a\":" + nested + "}";
  // The row of 2,000,001 bytes can carry a short body, since the declared length is refused before
  // any body is read. The two rows with spaces and capitals in the content type pass the media
  // type check, one to reach the depth check and one to be saved.
  for (const auto& c : std::vector<Case>{
           {"no token", with_length({{"Content-Type", "application/json"}}), body, 403,
            "Session expired."},
           {"text/plain", with_length({{"Content-Type", "text/plain"}, {"X-Halvik-Token", kToken}}),
            body, 400, "JSON required."},
           {"no content type", with_length({{"X-Halvik-Token", kToken}}), body, 400,
            "JSON required."},
           {"2,000,001 bytes",
            {{"Content-Type", "application/json"},
             {"X-Halvik-Token", kToken},
             {"Content-Length", "2000001"}},
            body,
            400,
            "Invalid request size."},
           {"chunked",
            with_length({{"Content-Type", "application/json"},
                         {"X-Halvik-Token", kToken},
                         {"Transfer-Encoding", "chunked"}}),
            body, 400, "Invalid request size."},
           {"no length",
            {{"Content-Type", "application/json"}, {"X-Halvik-Token", kToken}},
            body,
            400,
            "Invalid request size."},
           {"zero length",
            {{"Content-Type", "application/json"},
             {"X-Halvik-Token", kToken},
             {"Content-Length", "0"}},
            "",
            400,
            "Invalid request size."},
           {"length not a number",
            {{"Content-Type", "application/json"},
             {"X-Halvik-Token", kToken},
             {"Content-Length", "12x"}},
            body,
            400,
            "Invalid request size."},
           {"list body",
            {{"Content-Type", "application/json"},
             {"X-Halvik-Token", kToken},
             {"Content-Length", "2"}},
            "[]",
            400,
            "JSON object required."},
           {"not JSON",
            {{"Content-Type", "application/json"},
             {"X-Halvik-Token", kToken},
             {"Content-Length", "5"}},
            "{abc}",
            400,
            "JSON object required."},
           {"nested too deep",
            {{"Content-Type", "APPLICATION/JSON ; charset=x"},
             {"X-Halvik-Token", kToken},
             {"Content-Length", std::to_string(deep.size())}},
            deep,
            400,
            "JSON nesting is too deep."},
           {"accepted",
            with_length(
                {{"Content-Type", " Application/JSON;charset=utf-8"}, {"X-Halvik-Token", kToken}}),
            body, 200, ""},
       }) {
    SCOPED_TRACE(c.label);
    auto a = exchange({"POST", "/api/finance", "", "", c.headers, c.body});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    // An accepted save has no "error" member, so value() gives the empty text that its row
    // expects.
    EXPECT_EQ(a->body.value("error", ""), c.error);
  }
  // Exactly 2,000,000 bytes is read (and then judged by its content).
  std::string padded = "{\"scope\":1" + std::string(2'000'000 - 11, ' ') + "}";
  auto big = exchange({"POST",
                       "/api/finance",
                       "",
                       "",
                       {{"Content-Type", "application/json"},
                        {"X-Halvik-Token", kToken},
                        {"Content-Length", "2000000"}},
                       padded});
  // A complaint about the scope, not the size, shows that the body was read and parsed.
  EXPECT_EQ(big->body, (json{{"error", "Team/account changed. Reload Finance."}}));
}

// The GETs here carry no token: token_check asks for one only on writes.
TEST_F(FinanceRoutes, PagesAndOtherPaths) {
  Answer page = get("/finance");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_EQ(page.raw, "<html><head></head></html>");
  EXPECT_EQ(get("/finance.html?x").raw, page.raw);
  Answer script = get("/finance/ledger.js");
  EXPECT_EQ(script.type, "text/javascript; charset=utf-8");
  EXPECT_EQ(script.raw, "// ledger");
  Answer missing = get("/finance/workspace.js");
  EXPECT_EQ(missing.status, 503);
  EXPECT_EQ(missing.body["error"],
            "Finance could not be loaded. Your saved records have not been replaced.");
  for (auto [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/finance/../dashboard.html"},
                                                        {"GET", "/api/status"},
                                                        {"POST", "/finance"},
                                                        {"POST", "/api/finance/recovery"},
                                                        {"GET", "/api/finance/restore"}}) {
    SCOPED_TRACE(target);
    // The POST rows have no token either, yet they give std::nullopt and not 403, so a path is
    // declined before the trust check runs.
    EXPECT_FALSE(exchange({method, target, "", "", {}, ""}));
  }
}

// The treasurer's errors are expected failures (400/409); the routes keep
// std::logic_error for faults of the program (500).
TEST(FinanceErrors, AreRuntimeErrorsNotLogicErrors) {
  EXPECT_TRUE((std::is_base_of_v<std::runtime_error, FinanceError>));
  EXPECT_FALSE((std::is_base_of_v<std::logic_error, FinanceError>));
  // This is why handle_post must catch Conflict before FinanceError, and why serve_api can do with
  // one clause for both.
  EXPECT_TRUE((std::is_base_of_v<FinanceError, Conflict>));
}

// The payload is a well-formed save and the documents are in order, so only the spoiled database
// path can cause the failure.
TEST_F(FinanceRoutes, StorageTroubleIs503AndNothingIsReplaced) {
  struct Case {
    const char* label;
    std::function<void()> spoil;
  };
  const auto target = home_.path() / "target.db";
  for (const auto& c : std::vector<Case>{
           {"a folder where the database file should be",
            [&] { std::filesystem::create_directories(db_path_); }},
           {"a link where the database file should be",
            [&] {
              std::filesystem::create_directories(db_path_.parent_path());
              // The temporary stream closes at the end of the statement, so the target exists with
              // its content before the link is made.
              std::ofstream(target) << "x";
              std::filesystem::create_symlink(target, db_path_);
            }},
       }) {
    SCOPED_TRACE(c.label);
    // Clears what the row before left, as create_symlink fails on a path that exists. On a link it
    // removes the link and not its target.
    std::filesystem::remove_all(db_path_);
    c.spoil();
    Answer read = get("/api/finance");
    EXPECT_EQ(read.status, 503);
    EXPECT_EQ(read.body,
              (json{{"error",
                     "Finance could not be loaded. Your saved records have not been replaced."}}));
    Answer saved = post("/api/finance", save(0, {}));
    EXPECT_EQ(saved.status, 503);
    EXPECT_EQ(saved.body,
              (json{{"error", "Save could not be confirmed. Reload Finance before retrying."}}));
  }
}

}  // namespace
}  // namespace orvane::finance
