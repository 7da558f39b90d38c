/*
 * Checks the demo model's sorting rules and drafts, then the loopback server that offers the model
 * over HTTP. The triage tests pass messages and bodies through prompt_with(), so the prompts come
 * from the real build_prompt() and a change in its layout shows up here. Message dates and the
 * clock are fixed on Thu Mar 6 2025, which is what makes weekday names and due days predictable.
 * The server tests start a DemoModelServer on a free port and reach it through the AI client,
 * plain HTTP requests and a process of another user.
 */
#include "agent/demo_model.h"

#include <gtest/gtest.h>

#include "agent/ai_client.h"
#include "agent/demo_model_server.h"
#include "agent/extract_json.h"
#include "agent/prompt.h"
#include "common/env.h"
#include "common/http_client.h"
#include "tests/support/request_as_user.h"
#include "tests/support/temp_dir.h"

namespace orvane::agent {
namespace {

// Builds one entry of the prompt's message list; its text goes separately into the bodies object,
// under the id written as a string. The fixed date is a Thursday, and deadline days are counted
// from it. The sender name matters too, since a reply to a question is addressed to it.
json message(int id, const std::string& subject, const std::string& from, bool automated = false) {
  return {{"id", id},
          {"thread_id", id},
          {"date", "2025-03-06T10:00:00Z"},
          {"sender", from},
          {"from_email", "x@example.com"},
          {"subject", subject},
          {"direction", "received"},
          {"to_count", 1},
          {"reach", "direct"},
          {"looks_automated", automated},
          {"priority_hint", "high"},
          {"reply_in_your_thread", false},
          {"can_reply", true}};
}

// The triage prompt the watch pass would send, with these items.
std::string prompt_with(const json& messages, const json& bodies,
                        const json& changes = json::array(), const json& tasks = json::object(),
                        const json& prefs = nullptr, json schedule = nullptr) {
  // Null selects the default schedule of one Saturday game. A test that wants no events at all has
  // to pass an empty array instead.
  if (schedule.is_null()) {
    // The extra outer braces make this an array holding one event object, not the object itself.
    schedule = {{{"id", "game-8001"},
                 {"type", "game"},
                 {"day", "Sat Mar 8"},
                 {"time", "3:00 PM"},
                 {"title", "vs Rangers United"},
                 {"location", "Downs 25 \u00b7 Home"}}};
  }
  // This is 2025-03-06 12:00 UTC, two hours after the messages' date and two days before the
  // default game, so the prompt does not depend on the day the test runs.
  FakeClock clock(1741262400.0);
  return build_prompt("U15 Boys Blue", "Demo FC", messages, bodies, json::array(), schedule, tasks,
                      changes, prefs, clock);
}

// Puts one message for each rule into a single prompt, together with a change record and earlier
// tasks, so that the order of the results and the precedence between rules are checked as well.
TEST(DemoModel, SortsEachKindOfItem) {
  // Messages 4 and 5 are both flagged as automated, yet only 4 may be filtered: a field closure
  // goes to fyi whatever the flag says.
  json messages = {
      message(1, "What time should Sam arrive Saturday?", "Laura Brennan"),
      message(2, "Time change - Saturday vs Rangers", "League Scheduling"),
      message(3, "Guest player requests due Thursday", "League Registrar"),
      message(4, "Winter camp registration is OPEN", "Demo FC Marketing", true),
      message(5, "Field closure - all grass fields CLOSED today", "Club Operations", true),
      message(6, "Short for the tournament - check availability", "Coach Alvarez"),
      message(7, "Welcome to the season", "Coach Alvarez")};
  // The keys are the message ids as strings. Body 6 names no day or opponent, so the availability
  // call in message 6 has no event to attach to.
  json bodies = {{"1", "Hi - what's the arrival time?"},
                 {"2", "The home game has moved from 10:00 AM to 12:30 PM."},
                 {"3", "Requests must be submitted by Thursday 12:00 PM."},
                 {"4", "Register by Sunday for 15% off."},
                 {"5", "Due to heavy overnight rain, ALL grass fields are CLOSED."},
                 {"6", "Please update PlayMetrics tonight."},
                 {"7", "<p>Great to have everyone back.</p>"}};
  // game-8002 is not on the default schedule, and a notice is still expected: unlike a message, a
  // change record needs no matching event.
  json changes = {{{"key", "game-8002"},
                   {"change", "canceled"},
                   {"type", "game"},
                   {"title", "at City Colts"},
                   {"when", "Sun Mar 16, 6:00 PM"},
                   {"days_away", 10.3},
                   {"location", "Away"},
                   {"detail", ""}}};
  // One open and one finished task from an earlier pass. Both have to survive into the new answer.
  json tasks = {{"now", {{{"id", "old"}, {"title", "Pay referees"}}}}, {"done", {{{"id", "d1"}}}}};
  json answer = demo_triage(prompt_with(messages, bodies, changes, tasks,
                                        {{"manager_name", "Dana Whitfield"}, {"tone", "plain"}}));

  // Each action is flattened to "src_id category audience to" so that one comparison covers
  // content and order. dump() leaves a number bare and quotes a string, which is why message 1
  // appears as 1 and the change record as "game-8002" in quotes.
  std::vector<std::string> actions;
  for (const json& action : answer["actions"]) {
    actions.push_back(action["src_id"].dump() + " " + action["category"].get<std::string>() + " " +
                      action["audience"].get<std::string>() + " " +
                      action["to"].get<std::string>());
    std::string draft = action["draft"];
    EXPECT_NE(draft.find(std::string(DEMO_MODEL_NOTE)), std::string::npos);
    // The manager name from the prefs has to stand on a line of its own as the signature.
    EXPECT_NE(draft.find("\nDana Whitfield\n"), std::string::npos) << draft;
  }
  // Actions from messages come first, in message order, then those from change records. Message 3
  // is missing because a deadline becomes a task and not an action.
  EXPECT_EQ(actions, (std::vector<std::string>{"1 question individual Laura Brennan",
                                               "2 event_change team the team",
                                               "\"game-8002\" event_change team the team"}));
  // The message says only "Saturday"; the opponent, date and time have to come from the schedule.
  EXPECT_NE(answer["actions"][0]["draft"].get<std::string>().find(
                "vs Rangers United is on Sat Mar 8 at 3:00 PM"),
            std::string::npos);
  EXPECT_NE(answer["actions"][2]["draft"].get<std::string>().find("is off"), std::string::npos);
  EXPECT_EQ(answer["filtered"].size(), 1u);
  // The id is "noise-" followed by the message id, just as the deadline in message 3 yields
  // "task-3" below.
  EXPECT_EQ(answer["filtered"][0]["id"], "noise-4");
  std::vector<std::string> fyi;
  for (const json& item : answer["fyi"]) fyi.push_back(item["subject"]);
  // No tournament on the schedule and no weekend named: nothing to draft.
  EXPECT_EQ(fyi, (std::vector<std::string>{"Field closure - all grass fields CLOSED today",
                                           "Short for the tournament - check availability",
                                           "Welcome to the season"}));
  // Has to be an ASSERT, since the next lines index both entries.
  ASSERT_EQ(answer["tasks"]["now"].size(), 2u);  // carried forward, then the new one
  EXPECT_EQ(answer["tasks"]["now"][0]["id"], "old");
  EXPECT_EQ(answer["tasks"]["now"][1]["id"], "task-3");
  EXPECT_EQ(answer["tasks"]["done"], tasks["done"]);
}

// A week of the demo team's schedule as the prompt carries it.
json demo_week() {
  auto event = [](const char* id, const char* type, const char* date, const char* day,
                  const char* time, const char* title) {
    // Comparing with a std::string compares the text; == between two const char pointers would
    // compare addresses.
    return json{
        {"id", id},
        {"type", type},
        {"date", date},
        {"day", day},
        {"time", time},
        {"title", title},
        {"location", type == std::string("game") ? "Riverside 3 \u00b7 Home" : "Riverside 3"}};
  };
  // The dates are picked to be confusable. There are two Sundays, Mar 9 and Mar 16, so "weekend"
  // must mean the nearer one, and the practice on Mar 4 lies before the messages' date but can
  // still be named by its weekday.
  json week = {
      event("practice-7001", "practice", "2025-03-04", "Tue Mar 4", "6:00 PM", "Practice"),
      event("game-8001", "game", "2025-03-08", "Sat Mar 8", "9:00 AM", "vs Rangers United"),
      event("game-8003", "game", "2025-03-09", "Sun Mar 9", "1:00 PM", "at Lakeside FC"),
      event("game-8002", "game", "2025-03-16", "Sun Mar 16", "12:00 PM", "at City Colts")};
  // Only the Saturday game gets an arrival time, kit and address. Questions about the Sunday game
  // therefore test the answers for details the schedule lacks.
  week[1]["arrival_time"] = "8:15 AM";
  week[1]["uniform"] = "Blue";
  week[1]["address"] = "400 Riverside Dr, Springfield";
  return week;
}

// A change or availability call names its events; a question is answered
// from the event it names, with the arrival and kit the schedule holds.
TEST(DemoModel, TiesEachRequestToTheEventItNames) {
  struct Case {
    const char* subject;
    const char* body;
    const char* category;  // "" when nothing may be drafted
    // Substrings the draft must contain, followed by those it must not. The second list catches a
    // draft that also mentions the wrong event or borrows its details.
    std::vector<std::string> in_draft;
    std::vector<std::string> not_in_draft;
  };
  // "Weekend tournament" has to list Mar 8 and Mar 9 but neither the practice nor Mar 16, while
  // "March 16" picks exactly that game. Nothing is scheduled on a Friday, so a time change for
  // Friday drafts nothing, whereas a question about Friday still gets a reply that promises to
  // check. The moved game is named by its scheduled 9:00 AM, and the draft quotes the message's
  // own "moved from 10:00 AM" as well.
  const Case cases[] = {
      {"Short for the tournament - check availability",
       "We only have 8 players marked available for the weekend tournament.",
       "availability",
       {"Sat Mar 8, 9:00 AM: vs Rangers United", "Sun Mar 9, 1:00 PM: at Lakeside FC"},
       {"Practice", "City Colts"}},
      {"Availability for the tournament", "Please update PlayMetrics tonight.", "", {}, {}},
      {"Mark availability",
       "Please mark yourselves for the game on March 16.",
       "availability",
       {"Sun Mar 16, 12:00 PM: at City Colts"},
       {"Rangers", "Lakeside"}},
      {"Practice availability",
       "Please mark your availability for Tuesday's practice.",
       "availability",
       {"Tue Mar 4, 6:00 PM: Practice"},
       {"Rangers"}},
      {"Please update availability", "Everyone update PlayMetrics.", "", {}, {}},
      {"Time change - Saturday vs Rangers United",
       "The Saturday home game against Rangers United has moved from 10:00 AM to 12:30 PM.",
       "event_change",
       {"for Sat Mar 8, 9:00 AM: vs Rangers United", "moved from 10:00 AM"},
       {"Lakeside", "Practice"}},
      {"Time change", "The Friday game has moved to 7 PM.", "", {}, {}},
      {"What time should Leo arrive Saturday?",
       "What's the arrival time for Saturday's home game, and which color kit?",
       "question",
       {"vs Rangers United is on Sat Mar 8 at 9:00 AM",
        "at Riverside 3 \u00b7 Home (400 Riverside Dr, Springfield)", "arrive by 8:15 AM",
        "Kit: Blue."},
       {"Lakeside"}},
      {"Sunday game?",
       "When should we arrive for Sunday's game and what do we wear?",
       "question",
       {"at Lakeside FC is on Sun Mar 9", "don't have an arrival time", "kit colour isn't set yet"},
       {"8:15", "Blue"}},
      {"Kit color for Saturday?",
       "Which kit color for Saturday's home game?",
       "question",
       {"Kit: Blue.", "arrive by 8:15 AM"},
       {}},
      {"Friday?",
       "Is there a game on Friday?",
       "question",
       {"I will check and get back to you."},
       {"Rangers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    // Each case is a prompt of its own with a single message, so the id and the body key can stay
    // 1.
    json answer = demo_triage(prompt_with(json::array({message(1, c.subject, "Laura Brennan")}),
                                          {{"1", c.body}}, json::array(), json::object(), nullptr,
                                          demo_week()));
    // An empty category means no draft, but the message must not vanish: it has to turn up in fyi.
    if (std::string(c.category).empty()) {
      EXPECT_EQ(answer["actions"], json::array());
      ASSERT_EQ(answer["fyi"].size(), 1u);
      EXPECT_EQ(answer["fyi"][0]["subject"], c.subject);
      continue;
    }
    // Guards the index below. A failed ASSERT leaves the whole test, so the cases after it do not
    // run; the dumped answer shows what the model did instead.
    ASSERT_EQ(answer["actions"].size(), 1u) << dumps_line(answer);
    EXPECT_EQ(answer["actions"][0]["category"], c.category);
    const std::string draft = answer["actions"][0]["draft"];
    for (const std::string& part : c.in_draft) {
      EXPECT_NE(draft.find(part), std::string::npos) << part << "\n" << draft;
    }
    for (const std::string& part : c.not_in_draft) {
      EXPECT_EQ(draft.find(part), std::string::npos) << part << "\n" << draft;
    }
  }
}

// A deadline's task carries the day (and time) the message names, counted
// from the message's date (Thu Mar 6 here).
TEST(DemoModel, ADeadlineTaskIsDueOnTheDayTheMessageNames) {
  struct Case {
    const char* subject;
    const char* body;
    const char* due;
  };
  // "Thursday" in a message sent on a Thursday means that same day, Mar 6, not Mar 13. "Friday
  // 5pm" is normalised to "Fri Mar 7, 5:00 PM", and "Monday" without a time gives the day alone.
  // With no day named the task points back to the message. In the last case "13:00" has no AM or
  // PM, and the expected due text holds only the day.
  const Case cases[] = {
      {"Guest player requests due Thursday 12:00 PM", "Submit through the portal.",
       "Thu Mar 6, 12:00 PM"},
      {"Roster lock reminder", "Rosters lock Friday 5pm. Ensure all players are approved.",
       "Fri Mar 7, 5:00 PM"},
      {"Forms", "Please submit the medical forms by Monday.", "Mon Mar 10"},
      {"Deadline soon", "The deadline is close, submit early.", "see the message"},
      {"Due Sunday 13:00", "Submit it.", "Sun Mar 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    json answer = demo_triage(
        prompt_with(json::array({message(1, c.subject, "League Registrar")}), {{"1", c.body}}));
    ASSERT_EQ(answer["tasks"]["now"].size(), 1u) << dumps_line(answer);
    // The due text is compared whole, so a time added to or missing from it fails the case.
    EXPECT_EQ(answer["tasks"]["now"][0]["due"], c.due);
  }
}

TEST(DemoModel, AnEmptyPromptGivesAnEmptyAnswer) {
  // The default schedule still holds a game here, which shows that an event alone produces no
  // action, fyi item or task.
  json answer = demo_triage(prompt_with(json::array(), json::object()));
  // Compared as text, so the order of the keys counts as well as the empty lists. All four task
  // lists have to be present even with nothing in them.
  EXPECT_EQ(dumps_line(answer),
            "{\"actions\": [], \"fyi\": [], \"filtered\": [], \"tasks\": {\"now\": [], "
            "\"week\": [], \"later\": [], \"done\": []}}");
  // Text without the expected headings has to count as a prompt with no items, not as an error.
  EXPECT_EQ(demo_triage("no headings at all")["actions"], json::array());
}

// The real AI client talks to the demo model as to a relay.
TEST(DemoModelServer, AnswersTheRelaysSideOfTheMessagesApi) {
  // The optional records whether a variable was set at all, so that the end of the test can tell
  // an unset variable from one holding an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* key : {"PLAYMETRICS_RELAY_URL", "PLAYMETRICS_RELAY_TOKEN", "ANTHROPIC_API_KEY",
                          "PLAYMETRICS_ENV_FILE"}) {
    // The environment belongs to the whole process. Clearing these names keeps the settings of the
    // machine running the test from steering the client.
    saved.emplace_back(key, env::get(key));
    env::unset(key);
  }
  orvane::testing::TempDir dir;
  // Names a path in the temporary directory at which this test creates no file.
  env::set("PLAYMETRICS_ENV_FILE", (dir / "none.env").string());
  DemoModelServer server("demo-token");
  // The server chose a free port, so the address can be built only after its constructor has
  // returned.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  env::set("PLAYMETRICS_RELAY_URL", base);

  env::set("PLAYMETRICS_RELAY_TOKEN", "demo-token");
  ::testing::internal::CaptureStdout();
  // The client returns the text block, and extract_json() takes the triage answer out of its
  // fence. The message has no body, so its subject alone must be enough to make it a question.
  json answer = extract_json(AnthropicClient().complete(
      prompt_with(json::array({message(1, "Kit color?", "Laura Brennan")}), json::object()), 4096));
  // The demo model is free: its usage line names no price.
  const std::string usage = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(usage.find("free (the demo model, not an AI)"), std::string::npos) << usage;
  EXPECT_EQ(usage.find('$'), std::string::npos) << usage;
  ASSERT_EQ(answer["actions"].size(), 1u) << dumps_line(answer);
  EXPECT_EQ(answer["actions"][0]["category"], "question");

  // Only the client's token changes; the server keeps "demo-token". A new client is built after
  // the change.
  env::set("PLAYMETRICS_RELAY_TOKEN", "other-token");
  try {
    AnthropicClient().complete("x", 4096);
    // Reached only if complete() returns, since the expected path leaves through the catch.
    ADD_FAILURE() << "accepted a wrong token";
  } catch (const AgentError& error) {
    EXPECT_STREQ(error.what(), "Rejected (401) - check the key/relay token in Settings.");
  }

  CurlTransport http(false);
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
  };
  // Each request carries the right token, so the status comes from the route, the parsing or the
  // size. GET on the right path is 404 as well, because method and path share one check. The last
  // body is 5 MiB of spaces against a limit of 4 MiB and is refused while being read, before its
  // content could be judged as JSON.
  const Case cases[] = {
      {"other path", "POST", "/v1/complete", "{}", 404},
      {"GET", "GET", "/v1/messages", "", 404},
      {"not JSON", "POST", "/v1/messages", "hello", 400},
      {"too large", "POST", "/v1/messages", std::string(5 * 1024 * 1024, ' '), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult result =
        http.send(c.method, base + c.path, {{"Authorization", "Bearer demo-token"}}, c.body, 10);
    EXPECT_EQ(result.status, c.status);
    // The refusals share the API's error shape, the 413 included, which serve_one() builds without
    // calling answer().
    EXPECT_EQ(parse_json(result.body)["type"], "error");
  }
  // The destructor calls stop() again at the end of the scope, which then has no effect.
  server.stop();
  // Puts back each saved value, or removes the variable if it was not set before.
  for (auto& [key, value] : saved) value ? env::set(key, *value) : env::unset(key);
}

TEST(DemoModelServer, AnswersOnlyThisUsersPrograms) {
  if (!orvane::testing::can_switch_users()) GTEST_SKIP() << "switching users needs root";
  DemoModelServer server("demo-token");
  // Content-Length 2 matches the body "{}". An empty object is valid but carries no prompt, so the
  // server answers 200 with an empty triage answer.
  const std::string request =
      "POST /v1/messages HTTP/1.1\r\nAuthorization: Bearer demo-token\r\n"
      "Content-Length: 2\r\n\r\n{}";
  // Without a user id the request is made as the current user, which proves that the request
  // itself is good before the refusal is tested.
  const auto own = orvane::testing::request_as_user(server.port(), std::nullopt, request);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->starts_with("HTTP/1.1 200 OK\r\n")) << *own;
  // The same request with the same valid token is sent under another user id, so only the owner
  // check can refuse it. The expected value is an empty string: the connection opens and closes
  // without a byte of answer. A result without a value would not equal "" and would fail the test.
  EXPECT_EQ(orvane::testing::request_as_user(server.port(), 65534, request), "");
}

}  // namespace
}  // namespace orvane::agent
