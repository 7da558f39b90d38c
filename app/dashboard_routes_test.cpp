// The dashboard and watch routes and the send route over a fake assistant and
// real files in a private home folder.
#include "app/dashboard_routes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "agent/agent_error.h"
#include "agent/prefs.h"
#include "app/autostart.h"
#include "app/run_record.h"
#include "app/send_action.h"
#include "app/status.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "playmetrics_mcp/api_error.h"
#include "storage/storage.h"
#include "tests/support/temp_dir.h"
#include "web/response.h"

namespace orvane {
namespace {

using orvane::testing::read_text;
using orvane::testing::TempDir;
using orvane::testing::write_text;

// One home folder for the whole program: the assistant's paths are fixed on
// first use.
const TempDir& home() {
  // Built on the first call and kept until the program ends, so files outlive a test and every
  // SetUp has to clear what the last one left.
  static const TempDir dir;
  return dir;
}

// Settings unset both before and after each test. The e-mail selects the account's folder, so a
// value left behind would move the next test's files as well as change its answers.
constexpr const char* kCleared[] = {"PLAYMETRICS_EMAIL", "PLAYMETRICS_PASSWORD", "PLAYMETRICS_MOCK",
                                    "PLAYMETRICS_AUTO_SEND", "PLAYMETRICS_AUTO_SEND_KINDS"};

// Fixture with real files and a partly faked assistant. The feed and the watch are replaced by
// functions that log their name in calls_ and can be made to throw; whatever else the assistant
// offers is the real thing.
class DashboardRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("HOME", home().path().string());
    env_file_ = home() / ".env";
    // The start setting and the live variable both name the same file here. They are set
    // separately because the code under test reads both, and the kept status test later points
    // only the live one elsewhere.
    env::set_launch_for_test("PLAYMETRICS_ENV_FILE", env_file_.string());
    env::set("PLAYMETRICS_ENV_FILE", env_file_.string());
    // The keys go before the files are removed, because data_file() and state_path() depend on the
    // account in the environment. In the other order the removals could hit another account's
    // folder.
    for (const char* key : kCleared) env::unset(key);
    // remove returns false for a file that does not exist, so the first test needs no special
    // case.
    std::filesystem::remove(env_file_);
    std::filesystem::remove(data_file());
    std::filesystem::remove(agent::state_path());

    // A copy, so the replacements below stay in this test and the shared table from assistant()
    // keeps its own functions.
    ops_ = assistant();
    ops_.build_feed = [this](bool reset) -> json {
      calls_.push_back(reset ? "feed reset" : "feed");
      held_ = !lock_.try_lock();
      if (!held_) lock_.unlock();
      // Throws after the call is logged, so calls_ also shows runs that failed.
      if (feed_throws) feed_throws();
      return {{"status", "ok"}, {"events", 3}};
    };
    // The result has no "to_review" member, so a test that sees one in an answer knows the route
    // added it.
    ops_.run_watch = [this](bool reset) -> json {
      calls_.push_back(reset ? "watch reset" : "watch");
      if (watch_throws) watch_throws();
      return {{"status", "ok"}, {"new_messages", 1}};
    };
    // has_ai_ is read at call time, so a test can switch the AI endpoint on or off between two
    // requests without building the table again.
    ops_.ai_configured = [this] { return has_ai_; };
  }
  void TearDown() override {
    for (const char* key : kCleared) env::unset(key);
  }

  // Asked for anew on each call, since the path changes with the account that is set.
  static std::filesystem::path data_file() { return agent::data_path(); }
  // The body, also of an answer kept as a whole message.
  static std::string body_text(const HttpResponse& response) {
    // An answer kept whole has its text in message, with status line and headers in front. The
    // body starts after the first blank line, and the 4 skips the two CR LF pairs that form it.
    if (!response.message) return response.body;
    return response.message->substr(response.message->find("\r\n\r\n") + 4);
  }
  static json body(const HttpResponse& response) { return parse_json(body_text(response)); }

  std::filesystem::path env_file_;
  Assistant ops_;
  std::mutex lock_;
  bool has_ai_ = true;
  bool held_ = false;
  // Empty means the fake succeeds. A test assigns a function that throws to choose which kind of
  // error the route meets.
  std::function<void()> feed_throws;
  std::function<void()> watch_throws;
  std::vector<std::string> calls_;
};

// The base draft of these tests, which counts as sendable: a relay to the whole team, for team 12,
// with no delivery state. Tests change one field at a time, so a different outcome can only come
// from that field.
json team_draft(const char* id, const char* draft) {
  return {{"id", id},
          {"src_id", "m-1"},
          {"category", "relay"},
          {"audience", "team"},
          {"to", "the team"},
          {"draft", draft},
          {"team_id", 12},
          {"drafted_at", "2026-01-01T00:00:00Z"}};
}

TEST_F(DashboardRoutes, DataDocumentCarriesSendInformationThatIsNeverStored) {
  // SetUp removed the document, so this is the answer for an account without data.
  HttpResponse missing = data_answer(ops_);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(body_text(missing), "{}");

  // Differs from the first draft in category as well as text; the category is what turns can_send
  // to false below.
  json question = team_draft("q", "Who can drive?");
  question["category"] = "question";
  const json document = {{"team_id", 12}, {"actions", {team_draft("a", "Bring water."), question}}};
  agent::atomic_json(agent::agent_files().dashboard_data, document);
  // The file's exact bytes are taken before the request, so the last check would notice even a
  // rewrite with equal content but other formatting.
  const std::string stored = read_text(data_file());

  const HttpResponse answer = data_answer(ops_);
  EXPECT_EQ(answer.status, 200);
  const json served = body(answer);
  ASSERT_EQ(served["actions"].size(), 2u);
  // The expected revision comes from the action as stored, without the two added members. A
  // revision taken after adding them would differ and would never match what a later send
  // computes.
  EXPECT_EQ(served["actions"][0]["revision"], ops_.action_revision(document["actions"][0]));
  EXPECT_EQ(served["actions"][0]["revision"].get<std::string>().size(), 64u);
  EXPECT_EQ(served["actions"][0]["can_send"], true);
  EXPECT_EQ(served["actions"][1]["can_send"], false);
  EXPECT_EQ(read_text(data_file()), stored);
}

// Rewrites a file by atomic replacement and gives it back the modification
// time it had, so only its inode tells the change.
void replace_keeping_time(const std::filesystem::path& path, const std::function<void()>& write) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  write();
  // utimensat takes the access time first and the modification time second; only the second
  // matters here, and both get the old value.
  const timespec times[2] = {before.st_mtim, before.st_mtim};
  // A failed ASSERT leaves only this helper, not the calling test, and needs a function that
  // returns void.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The kept data answer and status members against the same answers made from
// the files afresh, after each change underneath them.
TEST_F(DashboardRoutes, KeptAnswersFollowTheFilesUnderneath) {
  // A function rather than a stored path: the "another account" step changes the e-mail, and later
  // writes must follow it to the new folder.
  const auto data = [] { return agent::agent_files().dashboard_data; };
  const auto doc = [](const char* text) {
    return json{{"team_id", 12}, {"actions", {team_draft("a", text)}}};
  };
  // The steps run in order on the same files, each starting from what the one before left.
  // "unchanged" follows the first documents to cover plain reuse of a kept answer.
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"first documents",
       [&] {
         agent::atomic_json(data(), doc("Bring water."));
         agent::save_state({{"last_ts", 1}, {"last_run", "2026-01-01T00:00:00Z"}});
         agent::save_prefs({{"tone", "plain"}});
       }},
      {"unchanged", [] {}},
      {"same size, same time",
       [&] {
         // "Bring water." and "Bring juice." are both 12 characters, so size and time agree and an
         // answer kept by those two alone would go on serving water. The state and the preferences
         // below are changed in the same way.
         replace_keeping_time(data_file(),
                              [&] { agent::atomic_json(data(), doc("Bring juice.")); });
         replace_keeping_time(agent::state_path(), [] {
           agent::save_state({{"last_ts", 2}, {"last_run", "2026-01-02T00:00:00Z"}});
         });
         replace_keeping_time(agent::prefs_path(), [] { agent::save_prefs({{"tone", "brief"}}); });
       }},
      {"no baseline",
       [] {
         // Empty text is not truthy, so baseline_set must become false although last_ts is
         // present. last_run is left out and must be reported as null.
         agent::save_state({{"last_ts", ""}});
       }},
      {"document emptied", [&] { agent::atomic_json(data(), json::object()); }},
      {"document not an object", [&] { write_text(data_file(), "[1, 2]"); }},
      {"document back", [&] { agent::atomic_json(data(), doc("Bring snacks.")); }},
      {"another account",
       [&] {
         // The e-mail is set before the write, so the document lands in the second account's
         // folder and the first account's stays as it was for the next step.
         env::set("PLAYMETRICS_EMAIL", "lee@example.com");
         agent::atomic_json(data(), doc("Other team."));
       }},
      {"first account again", [] { env::unset("PLAYMETRICS_EMAIL"); }},
      {"files removed",
       [&] {
         std::filesystem::remove(data_file());
         std::filesystem::remove(agent::state_path());
         std::filesystem::remove(agent::prefs_path());
       }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    // data_answer may serve what it kept, while the next line loads the file and builds the answer
    // from it. Comparing the two after each change shows whether the kept one is out of date.
    const HttpResponse kept = data_answer(ops_);
    const HttpResponse fresh = data_document_answer(agent::load_prev_data(), ops_);
    EXPECT_EQ(kept.status, fresh.status);
    ASSERT_TRUE(kept.message);
    // Compares the whole serialized message, headers included, so a length or type header left
    // from an earlier document fails too.
    EXPECT_EQ(*kept.message, serialize_response(fresh, "/dashboard-data.json", ""));
    // An empty run record, so this comparison depends on the files alone and not on the record
    // shared by the process.
    const json status = status_object(ops_, RunRecordView{});
    const json watch = agent::load_state();
    EXPECT_EQ(status["last_run"], watch.value("last_run", json()));
    EXPECT_EQ(status["baseline_set"], truthy(watch.value("last_ts", json())));
    EXPECT_EQ(status["prefs"], ops_.load_prefs());
    EXPECT_EQ(status_text(ops_, RunRecordView{}), dumps_line(status));
    const HttpResponse status_kept = status_answer(ops_);  // the whole message, kept
    ASSERT_TRUE(status_kept.message);
    // status_answer takes no run record, so the expected message has to use a snapshot of the
    // shared one.
    EXPECT_EQ(
        *status_kept.message,
        serialize_response(json_response(status_object(ops_, background_run_record().snapshot())),
                           "/api/status", ""));
  }
  // The kept text follows the run record too.
  RunRecordView runs;
  runs.watch = WatchRun{.at = "2026-01-03T00:00:00Z", .ok = true, .error = std::nullopt};
  runs.inbox_summary = "1 msg";
  EXPECT_EQ(status_text(ops_, runs), dumps_line(status_object(ops_, runs)));
  // Only the summary changes while the time and result stay equal, so a kept text compared by run
  // time alone would still say "1 msg".
  runs.inbox_summary = "2 msg";
  EXPECT_EQ(status_text(ops_, runs), dumps_line(status_object(ops_, runs)));
}

// The real table's status is kept without gathering while nothing it is made
// of changed: each input in turn, changed after a kept answer, shows in the
// next answer (each step also checks the answer stays kept once unchanged).
TEST_F(DashboardRoutes, RealTablesKeptStatusFollowsEveryInput) {
  // The shared table itself, not the fixture's copy with its fakes, because keeping the status
  // without gathering is what the real table is tested for.
  const Assistant& real = assistant();
  // Not among kCleared, so the fixture does not reset them; this test unsets them at its start and
  // again at its end.
  const char* extra[] = {"ANTHROPIC_API_KEY", "PLAYMETRICS_RELAY_URL", "PLAYMETRICS_RELAY_TOKEN",
                         "XDG_CONFIG_HOME"};
  for (const char* key : extra) env::unset(key);
  // Keeps the autostart entry written further down inside the private home folder instead of the
  // real user's configuration.
  env::set("XDG_CONFIG_HOME", (home() / "config").string());
  const auto other_file = home() / "other.env";
  // Steps build on each other, so their order matters. The password step, for example, needs the
  // file written by the step before the e-mail change, and the "read-back" steps need the live
  // variable already pointing at the other file.
  const struct {
    const char* input;
    std::function<void()> change;
  } steps[] = {
      {"start", [] {}},
      {"settings file merged by the answer",
       [&] {
         write_text(env_file_, "PLAYMETRICS_EMAIL=pat@example.com\nPLAYMETRICS_PASSWORD=pw\n");
       }},
      {"e-mail set", [] { env::set("PLAYMETRICS_EMAIL", "lee@example.com"); }},
      {"password only in the file", [] { env::unset("PLAYMETRICS_PASSWORD"); }},
      {"merged file elsewhere", [&] { env::set("PLAYMETRICS_ENV_FILE", other_file.string()); }},
      {"read-back file alone", [&] { write_text(env_file_, "PLAYMETRICS_PASSWORD=  \n"); }},
      {"read-back file, same size and time",
       [&] {
         // Two spaces become "pw", so the size is equal and the time is put back, yet the password
         // goes from blank to set.
         replace_keeping_time(env_file_,
                              [&] { write_text(env_file_, "PLAYMETRICS_PASSWORD=pw\n"); });
       }},
      {"merged file gains a setting",
       [&] { write_text(other_file, "PLAYMETRICS_AUTO_SEND_KINDS=relay,availability\n"); }},
      {"AI key", [] { env::set("ANTHROPIC_API_KEY", "sk-test"); }},
      {"AI key removed", [] { env::unset("ANTHROPIC_API_KEY"); }},
      {"relay",
       [] {
         env::set("PLAYMETRICS_RELAY_URL", "http://127.0.0.1:1");
         env::set("PLAYMETRICS_RELAY_TOKEN", "t");
       }},
      {"auto-send on", [] { env::set("PLAYMETRICS_AUTO_SEND", "1"); }},
      {"auto-send kinds set", [] { env::set("PLAYMETRICS_AUTO_SEND_KINDS", "relay"); }},
      {"refresh period (start setting)",
       [] { env::set_launch_for_test("PLAYMETRICS_REFRESH_MINUTES", "30"); }},
      {"inbox period (start setting)",
       [] { env::set_launch_for_test("PLAYMETRICS_INBOX_MINUTES", "0"); }},
      {"watch state",
       [] {
         agent::save_state({{"last_ts", 1}, {"last_run", "2026-01-01T00:00:00Z"}});
       }},
      {"watch state, same size and time",
       [] {
         // Only the day changes, from 01 to 02, which keeps the length equal.
         replace_keeping_time(agent::state_path(), [] {
           agent::save_state({{"last_ts", 1}, {"last_run", "2026-01-02T00:00:00Z"}});
         });
       }},
      {"preferences",
       [] {
         agent::save_prefs({{"tone", "brief"}});
       }},
      {"autostart entry", [] { enable_autostart(desktop_program()); }},
      {"autostart folder elsewhere",
       [] { env::set("XDG_CONFIG_HOME", (home() / "config2").string()); }},
      {"background feed run",
       [] {
         background_run_record().record_feed(
             FeedRun{.at = "2026-01-01T01:00:00Z", .ok = true, .error = std::nullopt});
       }},
      {"background watch run",
       [] {
         background_run_record().record_watch(
             WatchRun{.at = "2026-01-01T02:00:00Z", .ok = true, .error = std::nullopt}, "1 msg");
       }},
      {"run record cleared", [] { background_run_record().clear(); }},
      {"demo account", [] { env::set("PLAYMETRICS_MOCK", "1"); }},
      {"demo account's watch state",
       [] {
         agent::save_state({{"last_ts", ""}});
       }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.input);
    s.change();
    // Built from a fresh gathering on every step, so it shows what the answer must be after this
    // change whatever status_answer has kept.
    const std::string expected = serialize_response(
        json_response(status_object(real, background_run_record().snapshot())), "/api/status", "");
    const HttpResponse first = status_answer(real);
    ASSERT_TRUE(first.message);
    EXPECT_EQ(*first.message, expected);
    // A second request with nothing changed in between. Without it, code that never kept anything
    // would pass as well.
    const HttpResponse again = status_answer(real);
    EXPECT_EQ(again.message, first.message);  // unchanged: the same kept message
  }
  // The entry was made under "config" and the folder then moved to "config2", so the removal runs
  // once for each. It has to come before the loop that unsets XDG_CONFIG_HOME.
  disable_autostart();
  env::set("XDG_CONFIG_HOME", (home() / "config").string());
  disable_autostart();
  // Start settings are not touched by SetUp or TearDown apart from the settings file's, so the two
  // periods are taken back here.
  env::set_launch_for_test("PLAYMETRICS_REFRESH_MINUTES", std::nullopt);
  env::set_launch_for_test("PLAYMETRICS_INBOX_MINUTES", std::nullopt);
  env::set("PLAYMETRICS_ENV_FILE", env_file_.string());
  for (const char* key : extra) env::unset(key);
  // The run record belongs to the process, not to the fixture, so a leftover run would show in
  // later status answers.
  background_run_record().clear();
}

TEST_F(DashboardRoutes, FieldChecks) {
  // The rows fix the edges: an absent field passes but an explicit null does not, 1 is no boolean,
  // kinds are matched with their case and may repeat, an empty list is fine, and one unknown kind
  // rejects the whole list. Preferences are checked for type only, so unknown names and empty text
  // pass.
  const struct {
    std::optional<std::string> (*check)(const json&);
    json payload;
    std::optional<std::string> message;
  } cases[] = {
      {check_refresh_fields, json::object(), std::nullopt},
      {check_refresh_fields, {{"reset", true}}, std::nullopt},
      {check_refresh_fields, {{"reset", "true"}}, "reset must be a boolean."},
      {check_refresh_fields, {{"reset", nullptr}}, "reset must be a boolean."},
      {check_autosend_fields, {{"enabled", false}, {"kinds", json::array()}}, std::nullopt},
      {check_autosend_fields, {{"kinds", {"relay", "relay"}}}, std::nullopt},
      {check_autosend_fields, {{"enabled", 1}}, "Invalid auto-send settings."},
      {check_autosend_fields, {{"kinds", "relay"}}, "Invalid auto-send settings."},
      {check_autosend_fields, {{"kinds", {"relay", "question"}}}, "Invalid auto-send settings."},
      {check_autosend_fields, {{"kinds", {"Relay"}}}, "Invalid auto-send settings."},
      {check_prefs_fields, {{"tone", "warm"}, {"anything", ""}}, std::nullopt},
      {check_prefs_fields, {{"manager_name", 7}}, "Preferences must be text."},
      {check_prefs_fields, {{"avoid", nullptr}}, "Preferences must be text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    EXPECT_EQ(c.check(c.payload), c.message);
  }
}

TEST_F(DashboardRoutes, RefreshAnswersTheFeedResultOrItsError) {
  HttpResponse answer = refresh_answer({{"reset", true}}, ops_, lock_);
  EXPECT_EQ(answer.status, 200);
  // Compared as text to fix the member order too: the feed's own members first, "ok" added last.
  EXPECT_EQ(answer.body, R"({"status": "ok", "events": 3, "ok": true})");
  EXPECT_TRUE(held_);
  EXPECT_EQ(calls_, (std::vector<std::string>{"feed reset"}));

  feed_throws = [] { throw ApiError("Firebase sign-in failed: bad password"); };
  answer = refresh_answer(json::object(), ops_, lock_);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(body(answer)["error"], "Firebase sign-in failed: bad password");

  // An error that is not an ApiError gives 500, with the type name without its namespace in front
  // of the message.
  feed_throws = [] { throw std::out_of_range("index 9"); };
  answer = refresh_answer(json::object(), ops_, lock_);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"ok": false, "error": "out_of_range: index 9"})");
  // The lock must be free again after both throws, or the next feed run would wait forever. It is
  // released at once because a mutex must not be destroyed while held.
  EXPECT_TRUE(lock_.try_lock());
  lock_.unlock();
}

TEST_F(DashboardRoutes, CheckAndBaselineNeedAnAiEndpoint) {
  has_ai_ = false;
  // Both routes have the same signature, so one loop checks the same refusal for each.
  for (auto* route : {check_answer, baseline_answer}) {
    const HttpResponse answer = route(ops_, lock_);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(body(answer)["error"], "No AI configured (key or relay) - set it up first.");
  }
  // The refusal comes before any work: neither the feed nor the watch was started.
  EXPECT_TRUE(calls_.empty());

  has_ai_ = true;
  HttpResponse answer = check_answer(ops_, lock_);
  // The fake feed writes no document, so there is nothing to count and "to_review" is 0.
  EXPECT_EQ(answer.body, R"({"status": "ok", "new_messages": 1, "to_review": 0, "ok": true})");
  answer = baseline_answer(ops_, lock_);
  EXPECT_EQ(answer.status, 200);
  // The check ran the feed and then the watch; the baseline ran only the watch, with reset.
  EXPECT_EQ(calls_, (std::vector<std::string>{"feed", "watch", "watch reset"}));

  watch_throws = [] { throw ApiError("PlayMetrics answered 502."); };
  EXPECT_EQ(body(check_answer(ops_, lock_))["error"], "PlayMetrics answered 502.");
  // Errors of the assistant and of the service both give 400 with the bare message; the
  // logic_error below gives 500 with its type name.
  watch_throws = [] { throw agent::AgentError("The AI service is busy. Try again shortly."); };
  answer = check_answer(ops_, lock_);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(body(answer)["error"], "The AI service is busy. Try again shortly.");
  watch_throws = [] { throw std::logic_error("broken"); };
  answer = check_answer(ops_, lock_);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(body(answer)["error"], "logic_error: broken");
}

// The check's "N draft(s) to review" counts what Home's header counts.
TEST_F(DashboardRoutes, TheCheckCountsOnlyDraftsThatNeedTheManager) {
  // patch is laid over the base draft, and counts says whether the result should be part of
  // "to_review".
  struct Case {
    const char* name;
    json patch;
    bool counts;
  };
  // An unfinished delivery counts even when the draft goes to one person, because someone has to
  // look at it. A sent_at alone, without a delivery state, is enough to take a draft out.
  const Case cases[] = {
      {"sendable now", json::object(), true},
      {"sending", {{"delivery_state", "sending"}}, true},
      {"unknown", {{"delivery_state", "unknown"}}, true},
      {"needs checking, not a team draft",
       {{"delivery_state", "unknown"}, {"to", "Coach Mike"}},
       true},
      {"sent", {{"delivery_state", "sent"}, {"sent_at", "2026-01-01T01:00:00Z"}}, false},
      {"sent automatically", {{"sent_at", "2026-01-01T01:00:00Z"}, {"auto_sent", true}}, false},
      {"a question", {{"category", "question"}}, false},
      {"to one person", {{"to", "Coach Mike"}}, false},
  };
  json actions = json::array();
  std::size_t want = 0;
  for (const Case& c : cases) {
    json action = team_draft(c.name, "Bring water.");
    for (const auto& [k, v] : c.patch.items()) action[k] = v;
    actions.push_back(action);
    // Adds 1 or 0 for each row; the first four rows count, so the expected number is 4.
    want += c.counts;
  }
  // An entry that is no object must be passed over without failing the request or changing the
  // count.
  actions.push_back("not an action");
  agent::atomic_json(agent::agent_files().dashboard_data, {{"team_id", 12}, {"actions", actions}});
  // 9 is the stored queue's length, eight drafts and the text entry, so the two numbers in the
  // answer are clearly different: 9 actions, 4 to review.
  ops_.run_watch = [](bool) -> json { return {{"status", "ok"}, {"actions", 9}}; };
  const json answer = body(check_answer(ops_, lock_));
  EXPECT_EQ(answer["actions"], 9);  // the whole queue, as the pass gives it
  EXPECT_EQ(answer["to_review"], want);
  EXPECT_FALSE(body(baseline_answer(ops_, lock_)).contains("to_review"));
}

TEST_F(DashboardRoutes, AutoSendSettingsAreStoredAndReadBack) {
  // The rows share one settings file and run in order. The second leaves out "enabled" and the
  // third leaves out "kinds", and each time the value written earlier must survive. The file keeps
  // the order and repeats as given, while the answer is sorted with repeats kept; an empty list is
  // stored as "none".
  const struct {
    json payload;
    std::string file;  // the settings file after
    json answer;
  } cases[] = {
      {{{"enabled", true}, {"kinds", {"relay", "availability", "relay"}}},
       "PLAYMETRICS_AUTO_SEND=\"1\"\nPLAYMETRICS_AUTO_SEND_KINDS=\"relay,availability,relay\"\n",
       {{"ok", true},
        {"auto_send", true},
        {"auto_send_kinds", {"availability", "relay", "relay"}}}},
      {{{"kinds", json::array()}},
       "PLAYMETRICS_AUTO_SEND=\"1\"\nPLAYMETRICS_AUTO_SEND_KINDS=\"none\"\n",
       {{"ok", true}, {"auto_send", true}, {"auto_send_kinds", json::array()}}},
      {{{"enabled", false}},
       "PLAYMETRICS_AUTO_SEND=\"0\"\nPLAYMETRICS_AUTO_SEND_KINDS=\"none\"\n",
       {{"ok", true}, {"auto_send", false}, {"auto_send_kinds", json::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const HttpResponse answer = autosend_answer(c.payload, ops_, lock_);
    EXPECT_EQ(body(answer), c.answer);
    EXPECT_EQ(read_text(env_file_), c.file);
  }
}

TEST_F(DashboardRoutes, StatusReportsSettingsAndTheRunRecordWithoutCredentials) {
  write_text(env_file_,
             "PLAYMETRICS_EMAIL=pat@example.com\nPLAYMETRICS_PASSWORD=hunter2-secret\n"
             "PLAYMETRICS_AUTO_SEND_KINDS=relay,event_change\n");
  // Must come before save_state. Without the e-mail in the environment the state would go to a
  // different folder from the one the status reads.
  load_dotenv();  // the e-mail selects the account's folder
  agent::save_state({{"last_ts", 1767225600}, {"last_run", "2026-01-01T00:00:00Z"}});
  // Only a feed run is recorded, so the last_inbox members must be reported as null rather than
  // left out.
  RunRecordView runs;
  runs.feed = FeedRun{.at = "2026-01-01T01:00:00Z", .ok = false, .error = "ApiError: down"};
  const json status = status_object(ops_, runs);
  const std::string text = dumps_line(status);
  // Searches the whole serialized text for part of the password, so it would be found under any
  // member.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  // Collected in the object's own order and compared as a list, so a moved, added or missing
  // member fails the test.
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_version",
                                            "configured",
                                            "email",
                                            "has_key",
                                            "last_run",
                                            "baseline_set",
                                            "background",
                                            "auto_minutes",
                                            "inbox_minutes",
                                            "last_auto",
                                            "last_auto_ok",
                                            "last_auto_error",
                                            "last_inbox",
                                            "last_inbox_ok",
                                            "last_inbox_error",
                                            "last_inbox_summary",
                                            "auto_send",
                                            "auto_send_kinds",
                                            "auto_send_all_kinds",
                                            "prefs",
                                            "pref_tones",
                                            "ai_month",
                                            "demo"}));
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["email"], "pat@example.com");
  EXPECT_EQ(status["last_run"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(status["baseline_set"], true);
  EXPECT_EQ(status["last_auto_ok"], false);
  EXPECT_EQ(status["last_auto_error"], "ApiError: down");
  EXPECT_TRUE(status["last_inbox"].is_null());
  EXPECT_EQ(status["auto_send"], false);
  // The file lists relay first; the status gives the chosen kinds sorted. The list of all kinds on
  // the next line has its own fixed order instead.
  EXPECT_EQ(status["auto_send_kinds"], json({"event_change", "relay"}));
  EXPECT_EQ(status["auto_send_all_kinds"], json({"event_change", "availability", "relay"}));
  EXPECT_EQ(status["pref_tones"], json({"warm", "plain", "brief"}));
  // No model call recorded yet: this month's record is empty.
  EXPECT_EQ(status["ai_month"]["calls"], 0);
  EXPECT_EQ(status["ai_month"]["estimate"], "$0.00");
}

// send_action over a stored document: each refusal, then a delivery.
class SendAction : public DashboardRoutes {
 protected:
  void SetUp() override {
    DashboardRoutes::SetUp();
    // The document holds the team as text and the drafts hold it as a number. Draft "a" can still
    // be sent, so the team check must treat "12" and 12 as equal.
    document_ = {{"team_id", "12"},
                 {"generated_at", "2026-01-01T00:00:00Z"},
                 {"actions", {team_draft("a", "Bring water."), team_draft("b", "Old text")}}};
    // Puts draft "b" in another team while its revision stays obtainable, so only the team check
    // can refuse it.
    document_["actions"][1]["team_id"] = 99;
    agent::atomic_json(agent::agent_files().dashboard_data, document_);
    ops_.still_fresh = [this](json& action, const json&, std::int64_t) {
      return action["id"] != stale_id_;
    };
    ops_.deliver_action = [this](json& action, const std::string& text) -> json {
      delivered_.push_back(text);
      // The state is set before the throw, as a delivery that may have gone out has to be
      // recorded; the failure case checks that it reaches the file.
      action["delivery_state"] = deliver_fails_ ? "unknown" : "sent";
      if (deliver_fails_) {
        throw std::runtime_error(
            "Delivery needs verification in PlayMetrics. Do not retry automatically.");
      }
      action["draft"] = text;
      return {{"message_id", 5}};
    };
  }

  // A complete approval by default, so each test spoils only the part it is about. revision is
  // json to allow null.
  json approve(const char* id, const json& revision, const json& text = "Bring water!") {
    return {{"action_id", id}, {"revision", revision}, {"approved", true}, {"draft", text}};
  }
  // Computed from the test's copy, so document_ must match the stored file when this is called.
  std::string revision(int index) { return ops_.action_revision(document_["actions"][index]); }

  json document_;
  // "none" is no draft's id, so every draft counts as fresh until a test names one here.
  json stale_id_ = "none";
  bool deliver_fails_ = false;
  std::vector<std::string> delivered_;
};

TEST_F(SendAction, RefusalsSendNothing) {
  // Each payload is in order apart from the point it is refused for. The 64 zeros have a real
  // revision's length, so the value and not the form is refused, and a missing, null or empty
  // revision gets the same message as a wrong one.
  const struct {
    std::string name;
    json payload;
    std::string error;
  } cases[] = {
      {"approval as text",
       {{"action_id", "a"}, {"approved", "true"}, {"draft", "x"}},
       "Explicit approval and the exact message are required."},
      {"approval as 1",
       {{"action_id", "a"}, {"approved", 1}, {"draft", "x"}},
       "Explicit approval and the exact message are required."},
      {"no draft",
       {{"action_id", "a"}, {"approved", true}},
       "Explicit approval and the exact message are required."},
      {"unknown id", approve("zz", revision(0)), "Action not found. Refresh the queue."},
      {"other team", approve("b", revision(1)),
       "This draft belongs to a different team. Refresh the queue."},
      {"edited since", approve("a", std::string(64, '0')),
       "This draft changed. Refresh and review it again."},
      {"no revision",
       {{"action_id", "a"}, {"approved", true}, {"draft", "Bring water!"}},
       "This draft changed. Refresh and review it again."},
      {"revision null", approve("a", nullptr), "This draft changed. Refresh and review it again."},
      {"revision empty", approve("a", ""), "This draft changed. Refresh and review it again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_action(c.payload, ops_, lock_), json({{"ok", false}, {"error", c.error}}));
  }
  // Set after the loop so the rows above are not affected. The revision is right here, which
  // leaves staleness as the only ground for refusal.
  stale_id_ = "a";
  EXPECT_EQ(send_action(approve("a", revision(0)), ops_, lock_)["error"],
            "This draft is stale. Refresh before sending.");

  document_["actions"][0]["id"] = 1;  // an id that is a number never matches "1" or true
  agent::atomic_json(agent::agent_files().dashboard_data, document_);
  for (const json& wanted : {json("1"), json(true)}) {
    json payload = approve("a", revision(0));
    payload["action_id"] = wanted;
    EXPECT_EQ(send_action(payload, ops_, lock_)["error"], "Action not found. Refresh the queue.");
  }
  // Covers every attempt in this test, the stale one and the mismatched ids included.
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(SendAction, DeliveryOutcomeReachesTheDocument) {
  // The approved text ends in "!" while the stored draft ends in ".", so the checks below show
  // that the approved wording is what gets delivered and stored.
  json answer = send_action(approve("a", revision(0)), ops_, lock_);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["result"], json({{"message_id", 5}}));
  EXPECT_EQ(answer["action"]["delivery_state"], "sent");
  EXPECT_EQ(delivered_, std::vector<std::string>{"Bring water!"});
  json stored = agent::load_prev_data();
  EXPECT_EQ(stored["actions"][0]["delivery_state"], "sent");
  EXPECT_EQ(stored["actions"][0]["draft"], "Bring water!");
  EXPECT_FALSE(stored["actions"][0].contains("revision"));

  deliver_fails_ = true;
  document_ = stored;
  // A new draft in place of the sent one, so the failing delivery starts without a delivery state.
  stored["actions"][0] = team_draft("c", "Third");
  agent::atomic_json(agent::agent_files().dashboard_data, stored);
  answer = send_action(approve("c", ops_.action_revision(stored["actions"][0])), ops_, lock_);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"],
            "Delivery needs verification in PlayMetrics. Do not retry automatically.");
  EXPECT_EQ(answer["action"]["delivery_state"], "unknown");
  // Read from the file again, because the answer alone would not show that the uncertain state was
  // saved despite the error.
  EXPECT_EQ(agent::load_prev_data()["actions"][0]["delivery_state"], "unknown");
}

}  // namespace
}  // namespace orvane
