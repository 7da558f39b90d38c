/*
 * Checks the message, recipient and notification tools on two levels. The summary tests pass small
 * JSON records straight to message_summary. The others run whole tools through the fixture's
 * client, whose answers are scripted by method and path, so a test registers its answers first,
 * calls the tool, and then compares the result and often the recorded requests. The tests that use
 * answer() with its default path depend on a start_date of 2025-01-30, which is 1738195200 in Unix
 * seconds.
 */
#include "playmetrics_mcp/tool_messages.h"

#include <gtest/gtest.h>

#include "playmetrics_mcp/testing/tool_test_fakes.h"
#include "playmetrics_mcp/tool_time.h"

namespace orvane {
namespace {

using testing::ToolTest;

// Starting from json::array() makes n == 0 an empty list instead of null.
json recipients(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(9000 + i);
  return list;
}

json tags(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(999001 + i);
  return list;
}

// The rows sit on the borders of each rule: 2 recipients are still direct and 3 a group, 40 a
// group and 41 a broadcast; no tags mean direct scope, 5 tags team and 6 club-wide. An automated
// sender or a broadcast gives low priority; otherwise direct gives high and group normal. The
// mixed-case addresses show that the sender match ignores case.
TEST(MessageSummary, ReachAutomationPriorityAndScope) {
  struct Case {
    const char* email;
    int to, tags;
    const char* reach;
    bool automated;
    const char* priority;
    const char* scope;
  } cases[] = {
      {"coach@example.com", 1, 1, "direct", false, "high", "team"},
      {"noreply@club.example", 2, 0, "direct", true, "low", "direct"},
      {"coach@example.com", 3, 5, "group", false, "normal", "team"},
      {"coach@example.com", 40, 6, "group", false, "normal", "club-wide"},
      {"coach@example.com", 41, 1, "broadcast", false, "low", "team"},
      {"Do-Not-Reply@x.example", 3, 1, "group", true, "low", "team"},
      {"club-MARKETING@x.example", 3, 1, "group", true, "low", "team"},
      {"notifications@x.example", 0, 1, "direct", true, "low", "team"},
      {"", 0, 0, "direct", false, "high", "direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " to " + std::to_string(c.to));
    const json m = {{"id", 1},
                    {"sender", {{"name", "S"}, {"email", c.email}}},
                    {"recipient_list", recipients(c.to)},
                    {"extra", {{"team_tags", tags(c.tags)}}}};
    const json s = message_summary(m);
    EXPECT_EQ(s["to_count"], c.to);
    EXPECT_EQ(s["reach"], c.reach);
    EXPECT_EQ(s["looks_automated"], c.automated);
    EXPECT_EQ(s["priority_hint"], c.priority);
    EXPECT_EQ(s["scope"], c.scope);
    EXPECT_EQ(s["team_tag_count"], c.tags);
  }
}

TEST(MessageSummary, WholeRecordAndSenderForms) {
  // Both dates are present so that send_at has to win over created_at, and can_reply is the number
  // 1 so that the summary has to turn it into a boolean.
  const json received = parse_json(R"({"id": 5, "thread_id": 4, "send_at": "2025-03-01T10:00:00Z",
      "created_at": "2025-02-01T00:00:00Z", "subject": "Hi",
      "sender": {"display_name": "Coach K", "email": "k@example.com"},
      "recipient_list": [1], "message_recipient": {"id": 5, "read_at": null}, "can_reply": 1})");
  // Comparing the dumped text rather than the JSON value pins the order of the members as well as
  // their contents.
  EXPECT_EQ(
      dumps_line(message_summary(received)),
      R"({"id": 5, "thread_id": 4, "date": "2025-03-01T10:00:00Z", "sender": "Coach K", )"
      R"("from_email": "k@example.com", "subject": "Hi", "direction": "received", "to_count": 1, )"
      R"("reach": "direct", "looks_automated": false, "priority_hint": "high", "scope": "direct", )"
      R"("team_tag_count": 0, "unread": true, "can_reply": true})");
  // Explicit nulls must act like absent members: a null last_name leaves "Ann" without a trailing
  // space, and a null message_recipient makes the message a sent one, which is never unread.
  const json sent = parse_json(R"({"title": "", "sender": {"first_name": "Ann", "last_name": null},
      "extra": null, "message_recipient": null})");
  const json s = message_summary(sent);
  EXPECT_EQ(s["sender"], "Ann");
  EXPECT_EQ(s["from_email"], nullptr);
  EXPECT_EQ(s["date"], nullptr);
  EXPECT_EQ(s["subject"], "");
  EXPECT_EQ(s["direction"], "sent");
  EXPECT_EQ(s["unread"], false);
  EXPECT_EQ(s["can_reply"], false);
  EXPECT_EQ(message_summary(json{{"sender", "x"}})["sender"], "");
  EXPECT_EQ(message_summary(json{{"message_recipient", {{"read_at", "2025-01-01"}}}})["unread"],
            false);
}

class MessageToolTest : public ToolTest {
 protected:
  // The start time is part of the scripted path, so `seconds` has to match the start_date the test
  // passes to the tool.
  void answer(const json& messages, const std::string& seconds = "1738195200") {
    script().on("GET /comm/messages/updates/" + seconds, {{"new_messages", messages}});
  }
  // Keeps the order of the answer, so one comparison checks both which messages matched and how
  // they were sorted. It needs the normalized answer, since the raw payload holds its list under
  // new_messages.
  std::vector<int> ids(const json& out) {
    std::vector<int> v;
    for (const json& m : out["messages"]) v.push_back(m["id"].get<int>());
    return v;
  }
};

// Each entry covers one rule. Id 3 has no date and an empty message_recipient, which counts as
// unread; id 4 falls one second after the end of 2025-03-06; id 5 is deleted; ids 6 and 7 share a
// time; and the last element is not an object. Ids 4 and 5 and the text must drop out of a
// normalized answer. Changing an entry shifts the expected ids in both tests that use this inbox.
const char* kInbox = R"([
  {"id": 1, "sent_at": "2025-03-02T10:00:00Z", "title": "Field closure", "sender": {"name": "Club Ops"},
   "extra": {"team_tags": [999001]}, "message_recipient": {"read_at": "2025-03-02T11:00:00Z"}},
  {"id": 2, "sent_at": "2025-03-05T10:00:00Z", "title": "Kit color?", "sender": {"name": "Pat Parent"},
   "extra": {"team_tags": [5]}, "message_recipient": {"read_at": null}},
  {"id": 3, "title": "Undated note", "sender": {"name": "Coach"}, "message_recipient": {}},
  {"id": 4, "created_at": "2025-03-07T00:00:01Z", "title": "Future", "sender": {"name": "Coach"}},
  {"id": 5, "sent_at": "2025-03-03T10:00:00Z", "title": "Deleted", "deleted_at": "x", "sender": {"name": "Coach"}},
  {"id": 6, "sent_at": "2025-03-04T10:00:00Z", "title": "Sent by me", "sender": {"name": "Me Manager"},
   "extra": {"team_tags": [999001, 12]}},
  {"id": 7, "sent_at": "2025-03-04T10:00:00Z", "title": "Same time", "sender": {"name": "Coach"}},
  "noise"
])";

TEST_F(MessageToolTest, WindowSortAndEnvelope) {
  answer(parse_json(kInbox));
  const json out =
      list_messages(client(), {{"start_date", "2025-01-30"}, {"end_date", "2025-03-06"}});
  EXPECT_EQ(script().lines(), (std::vector<std::string>{"GET /comm/messages/updates/1738195200"}));
  // The end date is not sent to the service: the query stays empty and the tool cuts the window
  // itself.
  EXPECT_EQ(last().query, json::object());
  // Ids 6 and 7 have equal dates and must keep their order from the payload.
  EXPECT_EQ(ids(out), (std::vector<int>{2, 6, 7, 1, 3}));  // newest first, undated last
  EXPECT_EQ(out["start_date"], "2025-01-30");
  EXPECT_EQ(out["end_date"], "2025-03-06");
  EXPECT_EQ(out["returned"], 5);
  EXPECT_EQ(out["matched"], 5);
  EXPECT_EQ(out["truncated"], false);
  EXPECT_EQ(out["hint"], "Use get_message_bodies with the ids to read message text.");
  // A raw answer skips the filtering too, so the deleted, the future and the non-object entries
  // are all still there.
  EXPECT_EQ(list_messages(client(), {{"start_date", "2025-01-30"}, {"raw", true}}),
            (json{{"new_messages", parse_json(kInbox)}}));
}

// Text filters ignore case, and several filters must all match. "COACH" finds 7 and 3 but not 4 or
// 5, which the window and the deletion rule remove. team_contains looks for a part of the tag's
// digits, so "9990" matches 999001. An empty or null filter, like unread_only false, filters
// nothing.
TEST_F(MessageToolTest, Filters) {
  answer(parse_json(kInbox));
  struct Case {
    json args;
    std::vector<int> ids;
  } cases[] = {
      {{{"sender_contains", "COACH"}}, {7, 3}},
      {{{"subject_contains", "kit"}}, {2}},
      {{{"keyword", "CLOSURE"}}, {1}},
      {{{"keyword", "Club Ops"}}, {}},  // keyword matches the subject only
      {{{"team_contains", "9990"}}, {6, 1}},
      {{{"team_contains", "12"}}, {6}},
      {{{"unread_only", true}}, {2, 3}},
      {{{"unread_only", false}, {"sender_contains", ""}, {"keyword", nullptr}}, {2, 6, 7, 1, 3}},
      {{{"sender_contains", "coach"}, {"subject_contains", "same"}}, {7}},
  };
  // The reference is not const because the shared window is added to each case's args after the
  // trace has printed the filters alone.
  for (auto& c : cases) {
    SCOPED_TRACE(dumps_line(c.args));
    c.args["start_date"] = "2025-01-30";
    c.args["end_date"] = "2025-03-06";
    EXPECT_EQ(ids(list_messages(client(), c.args)), c.ids);
  }
}

TEST_F(MessageToolTest, LimitAndTruncation) {
  json many = json::array();
  // The days repeat after 28 messages, so the index is appended to the date text to make each one
  // distinct. Day 28 comes from i = 27 and i = 55, and "...Z55" sorts above "...Z27", which makes
  // 55 the first message expected below.
  for (int i = 0; i < 60; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2025-02-%02dT08:00:00Z", 1 + i % 28);
    many.push_back({{"id", i}, {"sent_at", std::string(date) + std::to_string(i)}});
  }
  answer(many);
  struct Case {
    json limit;
    int returned;
    bool truncated;
  } cases[] = {
      {nullptr, 50, true}, {60, 60, false}, {"70", 60, false}, {0, 0, true}, {-5, 0, true}};
  // A null limit is left out of the args to reach the default of 50. The text "70" works as a
  // number, and zero or a negative limit returns no messages while matched still counts all 60.
  for (const auto& c : cases) {
    SCOPED_TRACE(dumps_line(c.limit));
    json args = {{"start_date", "2025-01-30"}, {"end_date", "2025-03-06"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const json out = list_messages(client(), args);
    EXPECT_EQ(out["returned"], c.returned);
    EXPECT_EQ(out["matched"], 60);
    EXPECT_EQ(out["truncated"], c.truncated);
    ASSERT_EQ(out["messages"].size(), static_cast<std::size_t>(c.returned));
    if (c.returned) {
      EXPECT_EQ(out["messages"][0]["date"], "2025-02-28T08:00:00Z55");
    }
  }
}

TEST_F(MessageToolTest, StartSecondsAndDefaults) {
  struct Case {
    json start;
    std::string seconds;
  } cases[] = {{"2025-03-01", "1740787200"},
               {"2025-03-01T02:00:00Z", "1740794400"},
               {"March 1st", "0"},  // unreadable: every message since 1970
               {nullptr, std::to_string(date_to_unix(date_plus(-30, clock_)))}};
  // The scripted message has no date, so it passes any window and matched stays 1 whichever start
  // is used. The default start is computed from the fixture's clock_, which keeps the test
  // independent of the real date.
  for (const auto& c : cases) {
    SCOPED_TRACE(dumps_line(c.start));
    json args = json::object();
    if (!c.start.is_null()) args["start_date"] = c.start;
    script().on("GET /comm/messages/updates/" + c.seconds, json::array({{{"id", 1}}}));
    const json out = list_messages(client(), args);
    EXPECT_EQ(last().path, "/comm/messages/updates/" + c.seconds);
    EXPECT_EQ(out["matched"], 1);  // a bare list answer is taken as the messages
    EXPECT_EQ(out["end_date"], today(clock_));
  }
}

TEST_F(MessageToolTest, ReadOnlyRequests) {
  script().on("GET /comm/messages/60001", {{"id", 60001}});
  script().on("GET /comm/messages/populate", json::array());
  script().on("GET /comm/recipient_lists", json::array());
  script().on("GET /comm/notifications/updates/1700000000", {{"new_notifications", json::array()}});
  script().on("GET /comm/notifications/updates/1740657600", json::object());
  get_message(client(), {{"message_id", 60001}});
  get_message_bodies(client(), {{"message_ids", {1, "a7"}}});
  EXPECT_EQ(last().query, (json{{"ids", "1,a7"}, {"populate", "body"}}));
  list_recipient_lists(client(), json::object());
  list_notifications(client(), {{"since", "1700000000"}});
  list_notifications(client(), json::object());  // now - 7 days
  // The ids of the bodies request travel in the query, so its recorded line shows the path alone.
  EXPECT_EQ(script().lines(),
            (std::vector<std::string>{"GET /comm/messages/60001", "GET /comm/messages/populate",
                                      "GET /comm/recipient_lists",
                                      "GET /comm/notifications/updates/1700000000",
                                      "GET /comm/notifications/updates/1740657600"}));
  EXPECT_THROW(get_message(client(), {{"message_id", "../recipients"}}), ApiError);
  EXPECT_THROW(list_notifications(client(), {{"since", "1/../../x"}}), ApiError);
  EXPECT_THROW(get_message_bodies(client(), json::object()), MissingArgument);
  // Still the five requests from above: the three rejected calls threw before anything was sent.
  EXPECT_EQ(script().requests.size(), 5u);
}

TEST_F(MessageToolTest, Recipients) {
  // The j delimiter is needed because the text contains )" after "whole team", which would end a
  // plain raw string.
  const json answer = parse_json(R"j({"data": [
    {"id": 1, "name": "U15 Boys Blue (whole team)", "type": "team", "teams": [{"name": "U15 Boys Blue"}, 3]},
    {"recipient_id": 101, "id": 5, "first_name": "Ana", "last_name": "Ruiz", "recipient_type": "player"},
    {"id": 7, "label": "Custom group"}, "x"]})j");
  script().on("GET /comm/recipients", answer);
  // The count covers the three kept records, not the stray "x". A recipient_id wins over id, the
  // name falls back to first and last name or to the label, and the team entry 3 is dropped
  // because it has no name.
  EXPECT_EQ(
      dumps_line(list_recipients(client(), json::object())),
      R"({"count": 3, "recipients": [)"
      R"j({"recipient_id": 1, "name": "U15 Boys Blue (whole team)", "type": "team", "teams": ["U15 Boys Blue"]}, )j"
      R"({"recipient_id": 101, "name": "Ana Ruiz", "type": "player", "teams": []}, )"
      R"({"recipient_id": 7, "name": "Custom group", "type": null, "teams": []}]})");
  EXPECT_EQ(list_recipients(client(), {{"raw", true}}), answer);
}

}  // namespace
}  // namespace orvane
