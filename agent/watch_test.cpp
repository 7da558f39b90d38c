/*
 * Runs complete watch passes and checks what they return, request, prompt and leave in the state
 * file and the dashboard document. Watch drives run_watch over the demo store, while WatchPass
 * drives watch_pass over a small hand-written service that records the order of its calls. Tests
 * of news set a baseline first, because the first pass just records what is already there; then
 * they move the clock, add an item, script the model's reply and pass again. The failure tests
 * compare the raw text of both files before and after, and the answer rules are checked directly
 * through validate_actions.
 */
#include "agent/watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "agent/actions.h"
#include "agent/agent_error.h"
#include "agent/extract_json.h"
#include "agent/prefs.h"
#include "agent/team_service.h"
#include "agent/testing/agent_test_world.h"
#include "common/json_util.h"
#include "playmetrics_mcp/api_error.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using testing::DemoWorld;
using testing::ScriptedAi;

// Puts prose and a code fence around the answer, so a scripted reply has to go through the JSON
// extraction like a real one.
std::string fenced(const json& answer) { return "Sure:\n```json\n" + dumps_line(answer) + "\n```"; }

// A complete action that passes validation once `src_id` names a processed item. Tests patch one
// field to break one rule.
json question_action(const json& src_id, json patch = json::object()) {
  json action = {{"id", "reply-kit"},        {"src_id", src_id},
                 {"urgency", "soon"},        {"category", "question"},
                 {"subject", "Kit"},         {"from", "Parent"},
                 {"date", "Mar 6"},          {"to", "Jordan"},
                 {"audience", "individual"}, {"reach", "direct"},
                 {"quote", "which kit?"},    {"ask", "Answer"},
                 {"prepared", "reply"},      {"draft", "Blue kit, 9 AM."}};
  for (const auto& [k, v] : patch.items()) {
    // Null in a patch means "remove the key", so {"to", nullptr} tests a missing recipient. An
    // action holding a real null cannot be built this way.
    if (v.is_null())
      action.erase(k);
    else
      action[k] = v;
  }
  return action;
}

class Watch : public DemoWorld {
 protected:
  // One check through the public entry point. Scripted answers, faults and the send count in the
  // log outlast it; the request list does not.
  json pass(bool reset = false) {
    // Without this the requests of the baseline would be counted in the next pass, and the test
    // that expects exactly three would fail.
    log_->requests.clear();
    return run_watch(reset, &ai_, clock_, files_);
  }
  // Read from disk at each call, so a value taken before a pass is not updated by it.
  json state() { return load_state(files_); }
  json doc() { return load_prev_data(files_); }
  // The raw text, for tests that demand an untouched file: a rewrite with equal values but
  // different layout would show.
  std::string state_text() { return orvane::testing::read_text(state_path(files_)); }
  std::string doc_text() { return orvane::testing::read_text(data_path(files_)); }
  // Sets the baseline, then moves the clock on by an hour.
  void baseline() {
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_EQ(pass()["status"], "baseline_set");
    // From here on it is 13:00 UTC, which is where the 13:00:00Z stamps expected later come from.
    clock_.advance(3600);
  }
  // The id as text, the form used in the seen lists. Tests turn it back into a number where the
  // model's answer should carry one.
  std::string new_message_id(const std::string& kind) { return id_text(inject(kind)["id"]); }

  ScriptedAi ai_;
};

TEST_F(Watch, FirstRunSetsTheBaselineAndClearsTheQueue) {
  // The earlier document has an event, which must stay, and an action, which the baseline must
  // clear.
  orvane::testing::write_text(data_path(files_),
                              dumps_file({{"team_id", 999001}, {"events", {1}}, {"actions", {1}}}));
  // Added before the first pass, so it belongs to the past: the baseline marks it as seen.
  std::string early = new_message_id("question");
  json result = pass();
  // Compared as text, which pins the order of the keys along with the wording.
  EXPECT_EQ(dumps_line(result),
            dumps_line({{"status", "baseline_set"},
                        {"message",
                         "Baseline set and the action queue cleared. Future runs will process "
                         "messages, notifications and schedule changes that happen after now."}}));
  EXPECT_TRUE(ai_.prompts.empty());
  json s = state();
  std::string keys;
  for (const auto& [k, v] : s.items()) keys += k + " ";
  EXPECT_EQ(keys, "last_ts last_run team_id seen_msg_ids seen_notif_ids schedule_snap ");
  EXPECT_EQ(s["last_run"], "2025-03-06T12:00:00Z");
  // Seven is the message just added plus six that the demo store lists already.
  EXPECT_EQ(s["seen_msg_ids"].size(), 7u);
  EXPECT_EQ(s["seen_msg_ids"][0], early);  // newest first
  EXPECT_EQ(s["schedule_snap"].size(), 4u);
  EXPECT_EQ(dumps_line(doc()),
            "{\"team_id\": 999001, \"events\": [1], \"actions\": [], \"fyi\": [], "
            "\"filtered\": [], \"generated_at\": \"2025-03-06T12:00:00Z\"}");

  clock_.advance(3600);
  json quiet = pass();
  EXPECT_EQ(quiet["new_messages"], 0);  // the early message is never triaged
  EXPECT_TRUE(ai_.prompts.empty());
}

// Proves how little a quiet check costs: three requests, no message bodies, no prompt. The state
// still moves on, and the drafts still age.
TEST_F(Watch, AnEmptyCheckReadsThreeListingsAndCallsNoModel) {
  baseline();
  json d = doc();
  // The clock is at 6 March 13:00, so the first draft is over a month old and goes, while the
  // second is 13 hours old and stays.
  d["actions"] = {question_action(60005, {{"drafted_at", "2025-02-01T00:00:00Z"}}),
                  question_action(60004, {{"drafted_at", "2025-03-06T00:00:00Z"}})};
  // Written straight to the file, because a pass takes its earlier document from there.
  orvane::testing::write_text(data_path(files_), dumps_file(d));
  json result = pass();
  EXPECT_EQ(dumps_line(result),
            dumps_line({{"status", "ok"},
                        {"new_messages", 0},
                        {"notifications", 0},
                        {"schedule_changes", 0},
                        {"actions", 1},
                        {"stale_dropped", 1},
                        {"filtered", 0},
                        {"message",
                         "No new messages, notifications or schedule changes since the "
                         "last check."}}));
  ASSERT_EQ(log_->requests.size(), 3u);
  EXPECT_EQ(log_->requests[0].rfind("GET /comm/messages/updates/", 0), 0u);
  EXPECT_EQ(log_->requests[1].rfind("GET /comm/notifications/updates/", 0), 0u);
  // The calendar is read even when no message arrived, since a schedule change alone is news.
  EXPECT_EQ(log_->requests[2], "GET /user/calendars");
  EXPECT_TRUE(ai_.prompts.empty());
  EXPECT_EQ(doc()["actions"].size(), 1u);
  EXPECT_EQ(state()["last_run"], "2025-03-06T13:00:00Z");
}

// Follows one message through the whole path: prompt, validated answer, stamps, merged document,
// seen list, and a second pass that leaves it alone.
TEST_F(Watch, ANewMessageIsTriagedStampedAndMerged) {
  baseline();
  json d = doc();
  d["tasks"] = {{"now", {{{"id", "t1"}}}}, {"week", json::array()}};
  // A marker for the keys a pass does not own; it must come out unchanged.
  d["events"] = "feed data";
  orvane::testing::write_text(data_path(files_), dumps_file(d));
  std::string id = new_message_id("question");
  // The planted sent_at and auto_sent must be stripped, and the tasks are a list on purpose, which
  // must not replace the stored object.
  json answer = {
      {"actions", {question_action(std::stoll(id), {{"sent_at", "x"}, {"auto_sent", true}})}},
      {"fyi", {{{"subject", "s"}, {"from", "f"}}}},
      {"filtered", {{{"id", "f1"}}, {{"id", "f2"}}}},
      {"tasks", json::array()}};
  ai_.replies = {fenced(answer)};
  json result = pass();
  EXPECT_EQ(dumps_line(result), dumps_line({{"status", "ok"},
                                            {"new_messages", 1},
                                            {"notifications", 0},
                                            {"schedule_changes", 0},
                                            {"actions", 1},
                                            {"stale_dropped", 0},
                                            {"filtered", 2},
                                            {"data_path", data_path(files_).string()}}));
  ASSERT_EQ(ai_.prompts.size(), 1u);
  // The count in the heading and the id right after it show that this message is the first and
  // sole entry of the section.
  EXPECT_NE(ai_.prompts[0].find("NEW MESSAGES (1):\n{\"id\": " + id), std::string::npos);
  EXPECT_NE(ai_.prompts[0].find("\"t1\""), std::string::npos);  // previous tasks as context
  json stored = doc();
  json action = stored["actions"][0];
  EXPECT_EQ(action["drafted_at"], "2025-03-06T13:00:00Z");
  EXPECT_EQ(action["team_id"], 999001);
  EXPECT_FALSE(action.contains("sent_at"));
  EXPECT_FALSE(action.contains("auto_sent"));
  EXPECT_EQ(stored["fyi"], answer["fyi"]);
  EXPECT_EQ(stored["filtered"], answer["filtered"]);
  EXPECT_EQ(stored["tasks"], d["tasks"]);  // a list does not replace the tasks
  EXPECT_EQ(stored["events"], "feed data");
  EXPECT_EQ(stored["team"], "U15 Boys Blue");
  EXPECT_EQ(stored["demo"], true);
  EXPECT_EQ(stored["generated_at"], "2025-03-06T13:00:00Z");
  // The id enters the seen list just when the pass succeeds; that is what makes the next check
  // skip it.
  EXPECT_EQ(state()["seen_msg_ids"][0], id);

  clock_.advance(60);
  EXPECT_EQ(pass()["new_messages"], 0);  // triaged once only
  EXPECT_EQ(ai_.prompts.size(), 1u);
}

// Three rules at once: the manager's messages are not triaged, a reply in a thread where the
// manager wrote is flagged, and earlier drafts on own or reprocessed messages leave the queue.
TEST_F(Watch, TheManagersOwnMessagesAndThreads) {
  baseline();
  // The manager writes in the parent's thread 60005; a parent then replies in it.
  json s = store();
  // A copy keeps the thread of the original, so this message and the reply below share one.
  json own = s["messages"][4];
  own["id"] = 61000;
  own["sent_at"] = iso(clock_.now());
  own["message_recipient"] = nullptr;  // direction "sent"
  own["sender"]["email"] = testing::kManagerEmail;
  json reply = s["messages"][4];
  reply["id"] = 61001;
  reply["sent_at"] = iso(clock_.now() + 60);
  // A reply in a thread whose manager message is older than the listing window.
  json old_own = own;
  // Ten days back is beyond the three-day lookback, so the pass cannot see that the manager wrote
  // in thread 59000.
  old_own["id"] = 59000;
  old_own["thread_id"] = 59000;
  old_own["sent_at"] = iso(clock_.now() - 10 * 86400.0);
  s["messages"].push_back(old_own);
  // Put in thread 59000, whose manager message is not listed, so it must not get the reply flag.
  json unrelated = s["messages"][2];
  unrelated["id"] = 61002;
  unrelated["thread_id"] = 59000;
  unrelated["sent_at"] = iso(clock_.now() + 30);
  s["messages"].push_back(own);
  s["messages"].push_back(reply);
  s["messages"].push_back(unrelated);
  set_store(s);
  json d = doc();
  // All three are freshly dated, so age plays no part: 61000 goes as the manager's own, 60001
  // stays, and 61002 goes because it is processed again, even though the model drafts nothing new
  // for it.
  d["actions"] = {
      question_action(61000, {{"id", "old-own"}, {"drafted_at", iso(clock_.now())}}),
      question_action(60001, {{"id", "old-kept"}, {"drafted_at", iso(clock_.now())}}),
      question_action(61002, {{"id", "old-replaced"}, {"drafted_at", iso(clock_.now())}})};
  orvane::testing::write_text(data_path(files_), dumps_file(d));
  // Moves past the +60 and +30 second stamps, so the added messages lie in the past when the pass
  // runs.
  clock_.advance(120);
  ai_.replies = {fenced({{"actions", {question_action(61001)}}})};
  json result = pass();
  EXPECT_EQ(result["new_messages"], 2);
  const std::string& prompt = ai_.prompts.at(0);
  EXPECT_EQ(prompt.find("\"id\": 61000"), std::string::npos);
  std::size_t replied = prompt.find("{\"id\": 61001");
  ASSERT_NE(replied, std::string::npos);
  EXPECT_NE(prompt.find("\"reply_in_your_thread\": true", replied), std::string::npos);
  std::size_t other = prompt.find("{\"id\": 61002");
  ASSERT_NE(other, std::string::npos);
  EXPECT_LT(other, replied);  // oldest first
  // Searching on from 61002 finds the same flag as searching on from 61001. As 61002 comes first,
  // there is no true flag between them, so 61002 has none.
  EXPECT_EQ(prompt.find("\"reply_in_your_thread\": true", other),
            prompt.find("\"reply_in_your_thread\": true", replied));
  std::vector<std::string> ids;
  const json stored = doc();
  for (const json& a : stored["actions"]) ids.push_back(a["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"reply-kit", "old-kept"}));
}

// Covers the path from the service's answer to the prompt text: filtering by team, sorting by date
// and cleaning the body.
TEST_F(Watch, NotificationsOfThisTeamOnly) {
  baseline();
  // This answer stays set for the rest of the test, so the second pass gets the same notifications
  // again and must recognise them by id.
  log_->answers["/comm/notifications/updates/"] = {
      {"new_notifications",
       {{{"id", 1},
         {"title", "Game moved"},
         {"body", "<p>New   time:</p><b>10 AM</b>"},
         {"send_at", "2025-03-06T12:30:00Z"},
         {"extra", {{"team_id", "999001"}, {"context_type", "game"}}},
         {"sender", {{"display_name", "Club Office"}}}},
        {{"id", 2}, {"title", "Other team"}, {"extra", {{"team_id", 5}}}},
        {{"id", 3}, {"title", "Untagged"}, {"created_at", "2025-03-06T12:00:00Z"}},
        {{"title", "no id"}}}}};
  // An object without "actions" is a valid answer that drafts nothing.
  ai_.replies = {fenced(json::object())};
  json result = pass();
  EXPECT_EQ(result["notifications"], 2);
  const std::string& prompt = ai_.prompts.at(0);
  // The untagged one comes first by its created_at, 12:00 against 12:30, and its missing sender
  // gives the default name. In the other, the gap between "time:" and "10 AM" comes from the
  // removed tags, so tags must act as white space.
  EXPECT_NE(
      prompt.find("NEW NOTIFICATIONS (2):\n{\"id\": 3, \"date\": \"2025-03-06T12:00:00Z\", "
                  "\"title\": \"Untagged\", \"context\": null, \"body\": \"\", \"from\": "
                  "\"PlayMetrics\"}\n{\"id\": 1, \"date\": \"2025-03-06T12:30:00Z\", "
                  "\"title\": \"Game moved\", \"context\": \"game\", \"body\": \"New time: 10 "
                  "AM\", \"from\": \"Club Office\"}\n"),
      std::string::npos)
      << prompt;
  // In listing order, not by date. The other team's id is left out, so it is not marked as seen
  // for this team.
  EXPECT_EQ(state()["seen_notif_ids"], (json{"1", "3"}));
  clock_.advance(60);
  EXPECT_EQ(pass()["notifications"], 0);
}

// Three steps on one state: each pass compares with the snapshot that the one before it left, so
// their order matters.
TEST_F(Watch, ScheduleChangesAndTheFailedFetchRule) {
  baseline();
  const json snap = state()["schedule_snap"];
  // A calendar that comes back empty: no changes, the snapshot stays.
  log_->answers["/user/calendars"] = json::array();
  EXPECT_EQ(pass()["schedule_changes"], 0);
  EXPECT_EQ(state()["schedule_snap"], snap);
  // Removes the scripted calendar, so the store answers again.
  log_->answers.clear();

  // A game added 30 days ahead is recorded silently.
  json s = store();
  json far = s["games"][0];
  far["id"] = 8100;
  far["start_datetime"] = iso(clock_.now() + 30 * 86400.0);
  far["end_datetime"] = iso(clock_.now() + 30 * 86400.0 + 5400);
  s["games"].push_back(far);
  set_store(s);
  // Too far ahead to bother the team, yet it enters the snapshot; otherwise a later move of this
  // game would have nothing to be compared with.
  EXPECT_EQ(pass()["schedule_changes"], 0);
  EXPECT_TRUE(ai_.prompts.empty());
  EXPECT_TRUE(state()["schedule_snap"].contains("game-8100"));

  // A game moved by three hours is a change; its key is a valid source.
  s = store();
  std::int64_t start = 0;
  ASSERT_TRUE(parse_iso(s["games"][0]["start_datetime"], start));
  // Just the start moves, by three hours, and the game's id stays, so it is found as "moved"
  // rather than as one game gone and another added.
  s["games"][0]["start_datetime"] = iso(static_cast<double>(start + 3 * 3600));
  set_store(s);
  // The source is the change key, not a message id. Fields such as urgency, subject and quote are
  // absent, which validation accepts.
  json change_action = {
      {"id", "moved"},      {"src_id", "game-8001"}, {"category", "event_change"},
      {"audience", "team"}, {"to", "the team"},      {"draft", "Team, kick-off moved."}};
  ai_.replies = {fenced({{"actions", {change_action}}})};
  json result = pass();
  EXPECT_EQ(result["schedule_changes"], 1);
  EXPECT_NE(ai_.prompts.at(0).find("{\"key\": \"game-8001\", \"change\": \"moved\""),
            std::string::npos);
  EXPECT_EQ(doc()["actions"][0]["id"], "moved");
}

// When the account's first team differs from the one in the state, neither history nor document
// may carry over to it.
TEST_F(Watch, AnotherTeamStartsANewBaseline) {
  baseline();
  json d = doc();
  d["actions"] = {question_action(60005)};
  d["events"] = "the old team's";
  d["team_id"] = 999001;
  orvane::testing::write_text(data_path(files_), dumps_file(d));
  json s = store();
  s["account"]["teams"][0]["id"] = "424242";
  set_store(s);
  // Arrives before the new team's first pass, so it is taken into the baseline and not triaged.
  new_message_id("question");
  EXPECT_EQ(pass()["status"], "baseline_set");
  EXPECT_EQ(state()["team_id"], "424242");
  EXPECT_TRUE(ai_.prompts.empty());
  std::string keys;
  const json replaced = doc();
  for (const auto& [k, v] : replaced.items()) keys += k + " ";
  // Neither events nor team_id is left, unlike a baseline for the same team, which keeps them.
  EXPECT_EQ(keys, "actions fyi filtered generated_at ");  // the other team's document is replaced
  EXPECT_EQ(pass(true)["status"], "baseline_set");        // reset forces one too
}

// The delivery marks here are set by the sending step, which runs after the model's own marks were
// stripped, so they can be relied on to mean a delivery.
TEST_F(Watch, AutomaticSendingDuringThePass) {
  baseline();
  env::set("PLAYMETRICS_AUTO_SEND", "1");
  std::string id = new_message_id("weather");
  // An announcement to the whole team passed on from a message, the kind of draft that goes out
  // without the manager's click when sending is on.
  json relay = {{"id", "closure"},     {"src_id", id},
                {"category", "relay"}, {"audience", "team"},
                {"to", "The team"},    {"draft", "Team, grass fields are closed today."}};
  ai_.replies = {fenced({{"actions", {relay}}})};
  pass();
  json action = doc()["actions"][0];
  EXPECT_EQ(action["auto_sent"], true);
  EXPECT_EQ(action["delivery_state"], "sent");
  // One pass, one delivery; the sent action stays in the document with its marks instead of
  // disappearing.
  EXPECT_EQ(log_->sends, 1);
  EXPECT_EQ(store()["messages"].back()["body"], "Team, grass fields are closed today.");
}

// Every step of a pass that can fail leaves the document and the state as
// they were, so the next check offers the same items again.
TEST_F(Watch, AFailedPassWritesNothing) {
  baseline();
  // Added once and shared by the cases: it stays new throughout, because no failed pass may mark
  // it as seen.
  std::string id = new_message_id("question");
  const json good = {{"actions", {question_action(std::stoll(id))}}};
  struct Case {
    const char* step;
    // Sets one fault in the service log, the model or the document's path, just before the pass
    // runs.
    std::function<void(testing::WorldLog&, ScriptedAi&, const fs::path& data)> inject;
    std::string error;  // "" when any exception will do
  };
  // In the order in which a pass meets the steps. A failing calendar is harmless to the change
  // check, but with a new message waiting the pass also needs the schedule for the prompt, and
  // there the error ends it.
  const Case cases[] = {
      {"account", [](auto& log, auto&, auto&) { log.fail_account = true; }, "sign-in failed"},
      {"message listing",
       [](auto& log, auto&, auto&) { log.fail_prefix = {"/comm/messages/updates/"}; },
       "service down"},
      {"bodies", [](auto& log, auto&, auto&) { log.fail_prefix = {"/comm/messages/populate"}; },
       "service down"},
      {"schedule context", [](auto& log, auto&, auto&) { log.fail_prefix = {"/user/calendars"}; },
       "service down"},
      {"model",
       [](auto&, auto& ai, auto&) {
         // Held as an exception pointer so the fake model can throw it with its own type when
         // called.
         ai.failure = std::make_exception_ptr(
             AgentError("Rejected (401) - check the key/relay token in Settings."));
       },
       "Rejected (401) - check the key/relay token in Settings."},
      {"reply without JSON", [](auto&, auto& ai, auto&) { ai.replies = {"I could not decide."}; },
       ""},
      {"answer not an object", [](auto&, auto& ai, auto&) { ai.replies = {"[1, 2]"}; },
       "The AI's answer was not a JSON object; nothing was changed. Check again to retry."},
      {"invalid actions",
       [id](auto&, auto& ai, auto&) {
         // The null patch removes "to", which makes an otherwise valid action fail validation.
         ai.replies = {fenced({{"actions", {question_action(std::stoll(id), {{"to", nullptr}})}}})};
       },
       INVALID_ACTIONS_MESSAGE},
      {"document write",
       [&](auto&, auto& ai, const fs::path& data) {
         ai.replies = {fenced(good)};
         // The reply is good here, so the pass reaches its last steps. The state must be unchanged
         // as well, which means it has to be saved after the document; saved first, the message
         // would count as seen with its draft lost.
         fs::remove(data);
         fs::create_directories(data / "in-the-way");  // a folder where the file goes
       },
       ""},
  };
  const fs::path data = data_path(files_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Taken anew for each case, so a case is judged against its own start.
    const std::string state_before = state_text();
    const std::string doc_before = doc_text();
    *log_ = testing::WorldLog();
    // A fresh model and log, so the fault of the previous case cannot cause this one's failure.
    ai_ = ScriptedAi();
    c.inject(*log_, ai_, data);
    try {
      pass();
      ADD_FAILURE() << "the pass succeeded";
    } catch (const std::exception& error) {
      // The message is compared where one is given, which also shows that the intended step failed
      // and not an earlier one.
      if (!c.error.empty()) {
        EXPECT_EQ(std::string(error.what()), c.error);
      }
    }
    EXPECT_EQ(state_text(), state_before);
    // A folder cannot be read as a document, so it is removed and the saved text put back for the
    // next case.
    if (fs::is_directory(data)) {
      fs::remove_all(data);
      orvane::testing::write_text(data, doc_before);
    } else {
      EXPECT_EQ(doc_text(), doc_before);
    }
  }
  // With every fault gone the same message is offered again.
  *log_ = testing::WorldLog();
  ai_ = ScriptedAi();
  ai_.replies = {fenced(good)};
  // The point of leaving the files alone: after eight kinds of failure the message is still
  // offered, and drafted once.
  EXPECT_EQ(pass()["new_messages"], 1);
  EXPECT_EQ(doc()["actions"].size(), 1u);
}

TEST(ValidateActions, EveryRuleOfTheAnswer) {
  // Three sources, so the duplicate-id case can give its second action a different valid source
  // and fail for the repeated id alone.
  const std::vector<std::string> processed = {"60005", "game-8001", "1"};
  // Starts from a valid action, so the patch is the single thing that can make a case fail.
  auto with = [](json patch) { return question_action("60005", std::move(patch)); };
  struct Case {
    const char* name;
    json answer;
    bool valid;
  };
  // The draft limit is inclusive: 20000 characters pass and 20001 do not. Ids must be texts, while
  // a source may be a number that matches as text.
  const Case cases[] = {
      {"absent", json::object(), true},
      {"number id for a text source", {{"actions", {question_action(60005)}}}, true},
      {"change key", {{"actions", {with({{"src_id", "game-8001"}})}}}, true},
      {"not a list", {{"actions", {{"id", "x"}}}}, false},
      {"not an object", {{"actions", {"x"}}}, false},
      {"empty id", {{"actions", {with({{"id", ""}})}}}, false},
      {"number id", {{"actions", {with({{"id", 3}})}}}, false},
      {"unknown source", {{"actions", {with({{"src_id", "60006"}})}}}, false},
      {"no source", {{"actions", {with({{"src_id", nullptr}})}}}, false},
      {"blank draft", {{"actions", {with({{"draft", " \n"}})}}}, false},
      {"long draft", {{"actions", {with({{"draft", std::string(20001, 'x')}})}}}, false},
      {"longest draft", {{"actions", {with({{"draft", std::string(20000, 'x')}})}}}, true},
      {"category", {{"actions", {with({{"category", "money"}})}}}, false},
      {"audience", {{"actions", {with({{"audience", "coach"}})}}}, false},
      {"no to", {{"actions", {with({{"to", nullptr}})}}}, false},
      {"to not text", {{"actions", {with({{"to", 5}})}}}, false},
      {"duplicate ids", {{"actions", {with({}), with({{"src_id", "1"}})}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.valid) {
      EXPECT_NO_THROW(validate_actions(c.answer, processed));
    } else {
      // The same message is expected whichever rule is broken, so it does not tell which one.
      try {
        validate_actions(c.answer, processed);
        ADD_FAILURE() << "accepted";
      } catch (const AgentError& error) {
        EXPECT_STREQ(error.what(), INVALID_ACTIONS_MESSAGE);
      }
    }
  }
}

// The pass over a fake service and files in a private folder: no demo mode,
// no demo store.
class FakeTeamService final : public TeamService {
 public:
  // Returned whole at each listing: the fake ignores the time and count it is asked for, so the
  // seen list alone keeps old messages out.
  json messages = json::array();
  bool fail_bodies = false;
  // Grows over passes; a test that checks the order clears it first.
  std::vector<std::string> calls;

  json account() override {
    calls.push_back("account");
    return {{"teams", {{{"id", 7}, {"name", "U12 Blue"}}}},
            {"club", {{"name", "Riverside"}, {"timezone", "Etc/UTC"}}}};
  }
  bool demo() override { return false; }
  json events(const json&, const std::string&, const std::string&, TimeZone) override {
    calls.push_back("events");
    return json::array();
  }
  json roster(const json&) override { return json::object(); }
  json list_messages(const std::string&, int) override {
    calls.push_back("messages");
    return {{"messages", messages}};
  }
  json list_notifications(long long) override {
    calls.push_back("notifications");
    return json::array();
  }
  // Returns a body for each id asked for. The text occurs in no listing, so finding it in a prompt
  // proves the bodies were fetched.
  json message_bodies(const json& ids) override {
    calls.push_back("bodies");
    // Thrown after the call is noted, so the record includes the call that failed.
    if (fail_bodies) throw ApiError("service down", 500);
    json out = json::array();
    for (const json& id : ids) out.push_back({{"id", id}, {"body", "Which kit?"}});
    return out;
  }
  ScheduleSnapshot schedule_snapshot(const json&) override {
    calls.push_back("snapshot");
    // An empty calendar in every pass, which gives no schedule changes, so messages are the sole
    // news here.
    return json::object();
  }
};

class WatchPass : public ::testing::Test {
 protected:
  // Saves and clears settings that could turn on demo mode or sending on the machine running the
  // tests. PLAYMETRICS_ENV_FILE is in the list as well, so it must be saved before it is pointed
  // at a file in the private folder.
  void SetUp() override {
    for (const char* key : {"PLAYMETRICS_MOCK", "PLAYMETRICS_EMAIL", "PLAYMETRICS_ENV_FILE",
                            "PLAYMETRICS_AUTO_SEND", "PLAYMETRICS_AUTO_SEND_KINDS"}) {
      saved_.emplace_back(key, env::get(key));
      env::unset(key);
    }
    env::set("PLAYMETRICS_ENV_FILE", (dir_.path() / "no-settings.env").string());
  }
  void TearDown() override {
    // A variable that did not exist before is removed again, not left as an empty one.
    for (auto& [key, value] : saved_) value ? env::set(key, *value) : env::unset(key);
  }
  json pass() { return watch_pass(false, service_, ai_, {"dana@example.com", ""}, clock_, files_); }
  // A missing file reads as "(none)", so a before-and-after comparison also notices a file that
  // was created.
  std::string file(const fs::path& path) {
    return fs::exists(path) ? orvane::testing::read_text(path) : "(none)";
  }

  // Must stay above files_: members are set up in the order declared, and files_ takes its paths
  // from this folder.
  orvane::testing::TempDir dir_;
  AgentFiles files_ = AgentFiles::under_home(dir_.path());
  FakeClock clock_{1741262400.0};  // 2025-03-06 12:00 UTC
  FakeTeamService service_;
  ScriptedAi ai_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(WatchPass, BaselineThenOneModelCallForTheNewMessageThenNothingNew) {
  service_.messages = {{{"id", 1}, {"date", "2025-03-05T09:00:00Z"}}};
  EXPECT_EQ(pass()["status"], "baseline_set");
  EXPECT_EQ(load_state(files_)["seen_msg_ids"], (json{"1"}));

  clock_.advance(3600);
  service_.messages.push_back({{"id", 2}, {"date", "2025-03-06T09:00:00Z"}, {"sender", "Jordan"}});
  ai_.replies = {fenced({{"actions", {question_action(2)}}, {"fyi", {"f"}}})};
  service_.calls.clear();
  json result = pass();
  EXPECT_EQ(result["new_messages"], 1);
  EXPECT_EQ(result["actions"], 1);
  // The three listings come first; events and bodies are read just because there is news to put in
  // the prompt.
  EXPECT_EQ(service_.calls, (std::vector<std::string>{"account", "messages", "notifications",
                                                      "snapshot", "events", "bodies"}));
  ASSERT_EQ(ai_.prompts.size(), 1u);
  EXPECT_NE(ai_.prompts[0].find("Which kit?"), std::string::npos);
  json doc = load_prev_data(files_);
  EXPECT_EQ(doc["actions"][0]["id"], "reply-kit");
  EXPECT_EQ(doc["actions"][0]["team_id"], 7);
  EXPECT_EQ(doc["demo"], false);
  EXPECT_EQ(load_state(files_)["seen_msg_ids"], (json{"1", "2"}));

  clock_.advance(3600);
  EXPECT_EQ(pass()["new_messages"], 0);
  EXPECT_EQ(ai_.prompts.size(), 1u);
}

TEST_F(WatchPass, AFailureAfterTheBaselineLeavesBothFilesAlone) {
  struct Case {
    const char* name;
    std::function<void(FakeTeamService&, ScriptedAi&)> inject;
  } cases[] = {
      {"bodies", [](FakeTeamService& s, ScriptedAi&) { s.fail_bodies = true; }},
      {"model",
       [](FakeTeamService&, ScriptedAi& ai) {
         ai.failure = std::make_exception_ptr(AgentError("The AI service is busy."));
       }},
      {"invalid actions",
       [](FakeTeamService&, ScriptedAi& ai) {
         // An id the model made up fails the pass just like a broken service does.
         ai.replies = {fenced({{"actions", {question_action(3)}}})};  // 3 was not processed
       }},
      {"not an object", [](FakeTeamService&, ScriptedAi& ai) { ai.replies = {"[1]"}; }},
  };
  service_.messages = {{{"id", 1}}};
  ASSERT_EQ(pass()["status"], "baseline_set");
  service_.messages.push_back({{"id", 2}, {"date", "2025-03-06T09:00:00Z"}});
  const std::string state = file(state_path(files_));
  const std::string doc = file(data_path(files_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.fail_bodies = false;
    ai_ = ScriptedAi();
    // A valid reply by default, so in the bodies case nothing but the injected fault can make the
    // pass fail.
    ai_.replies = {fenced({{"actions", json::array()}})};
    c.inject(service_, ai_);
    EXPECT_ANY_THROW(pass());
    EXPECT_EQ(file(state_path(files_)), state);
    EXPECT_EQ(file(data_path(files_)), doc);
  }
}

// Each model call adds to the month's estimate in the state; once it reaches
// the manager's limit a check makes no model call and says why; a new month
// starts from nothing.
TEST_F(Watch, TheMonthsAiSpendIsCountedAndTheLimitHoldsTheModelBack) {
  baseline();
  // Three cents are 30000 millionths. The limit is checked against the spend so far: 18000 lets
  // the second call through, which brings it to 36000, and the third check is refused. The total
  // can thus pass the limit by the cost of one call.
  save_prefs({{"ai_monthly_limit", "$0.03"}}, files_);
  ai_.usage = AiUsage{1000, 1000, false};  // 18000 millionths of a dollar
  // The counts are the month's totals after the step, not what the step adds.
  struct Step {
    const char* name;
    bool refused;
    long long calls, microdollars;
  };
  const Step steps[] = {{"first call", false, 1, 18000},
                        {"second call, now past the limit", false, 2, 36000},
                        {"the limit is reached", true, 2, 36000}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // A new message per step, because without news no model call would be due and the limit would
    // not be tested.
    new_message_id("question");
    const std::string before = state_text();
    const std::size_t prompts = ai_.prompts.size();
    if (step.refused) {
      try {
        pass();
        ADD_FAILURE() << "the check went on";
      } catch (const AgentError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "This month's AI spend (about $0.04) has reached your limit of $0.03, so "
                  "Orvane made no AI call and drafted nothing. New messages wait for the next "
                  "check; raise or clear the limit under \"How drafts are written\" on Home to "
                  "check them now.");
      }
      EXPECT_EQ(ai_.prompts.size(), prompts);
      // The refusal saves nothing, so the waiting message stays unseen and the recorded spend
      // stays the same.
      EXPECT_EQ(state_text(), before);
    } else {
      EXPECT_EQ(pass()["status"], "ok");
      EXPECT_EQ(ai_.prompts.size(), prompts + 1);
    }
    EXPECT_EQ(dumps_line(state()["ai_month"]), dumps_line({{"month", "2025-03"},
                                                           {"calls", step.calls},
                                                           {"free_calls", 0},
                                                           {"microdollars", step.microdollars}}));
  }
  // April starts from nothing: the held-back message is triaged (by the free
  // demo model), and a check with nothing new keeps the record.
  clock_.advance(30 * 86400);
  // A free call raises both counters but adds no cost, whatever its token numbers.
  ai_.usage = AiUsage{5000, 100, true};
  // The first two messages were seen in March; just the refused one is left.
  EXPECT_EQ(pass()["new_messages"], 1);
  const std::string april =
      dumps_line({{"month", "2025-04"}, {"calls", 1}, {"free_calls", 1}, {"microdollars", 0}});
  EXPECT_EQ(dumps_line(state()["ai_month"]), april);
  // A quiet check builds a new state, so the month's record has to be carried into it; if it were
  // dropped, the spend would start from nothing within the month.
  clock_.advance(60);
  EXPECT_EQ(pass()["new_messages"], 0);
  EXPECT_EQ(dumps_line(state()["ai_month"]), april);
}

}  // namespace
}  // namespace orvane::agent
