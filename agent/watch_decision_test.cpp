// The watch pass's decisions over plain values: no service, no demo store,
// no files.
#include "agent/watch_decision.h"

#include <gtest/gtest.h>

#include "agent/agent_error.h"
#include "common/json_util.h"

namespace orvane::agent {
namespace {

// Thursday 2025-03-06 12:00 UTC.
constexpr long long kNow = 1741262400;
// The clock stands at kNow, so the `now` argument and the Clock argument of a call agree. Noon UTC
// is 6 March in zones from UTC-12 to just below UTC+12, which matters because team7 names no zone
// and the snapshot date expected below is a local one.
const FakeClock kClock{static_cast<double>(kNow)};

// A calendar entry in which the start alone varies, so two entries built here differ in their
// start or not at all.
json game(const std::string& start) {
  return {{"type", "game"},
          {"start", start},
          {"end", ""},
          {"title", "vs Hawks"},
          {"location", "Downs 25"},
          {"loc",
           {{"name", "Downs 25"},
            {"field_id", nullptr},
            {"address", ""},
            {"pitch", ""},
            {"lat", nullptr},
            {"lng", nullptr}}},
          {"canceled", false}};
}

// Built through watch_team rather than by hand, with stray spaces around both names: " Dana" and
// "Whitfield " must become "dana whitfield" for the sender comparison to work.
WatchTeam team7() {
  return watch_team({{"teams", {{{"id", 7}, {"name", "U12 Blue"}}}},
                     {"club", {{"name", "Riverside"}}},
                     {"first_name", " Dana"},
                     {"last_name", "Whitfield "}});
}

// An unseen message from someone other than the manager unless `patch` says otherwise; a patched
// key replaces the default. Messages without a patched date share one, 5 March 10:00.
json message(int id, json patch = json::object()) {
  json m = {{"id", id}, {"date", "2025-03-05T10:00:00Z"}, {"sender", "A Parent"}};
  for (const auto& [k, v] : patch.items()) m[k] = v;
  return m;
}

// Takes records or bare ids and turns both into text, so 2 and "2" compare equal. A record passed
// in must have an id, because the lookup on a const value cannot add a missing one.
std::vector<std::string> ids_of(const json& list) {
  std::vector<std::string> out;
  for (const json& item : list) out.push_back(id_text(item.is_object() ? item["id"] : item));
  return out;
}

TEST(WatchTeam, TheFirstTeamOrNoTeamAtAll) {
  const char* no_team =
      "No team is available on this account. Existing watch history was not changed.";
  // No team list, an empty list, a team that is plain text, an empty id and a missing id: a first
  // team that cannot be identified is refused just like an absent one.
  const json refused[] = {json::object(),
                          {{"teams", json::array()}},
                          {{"teams", {"7"}}},
                          {{"teams", {{{"id", ""}}}}},
                          {{"teams", {{{"name", "x"}}}}}};
  for (const json& account : refused) {
    SCOPED_TRACE(dumps_line(account));
    // Caught by hand because the wording counts too: it promises the user that the watch history
    // is untouched.
    try {
      watch_team(account);
      ADD_FAILURE() << "no error";
    } catch (const AgentError& error) {
      EXPECT_STREQ(error.what(), no_team);
    }
  }
  WatchTeam team = team7();
  EXPECT_EQ(team.id, 7);
  EXPECT_EQ(team.club_name, "Riverside");
  EXPECT_EQ(team.manager_name, "dana whitfield");
  EXPECT_EQ(team_label(team), "U12 Blue");
  EXPECT_EQ(team_label(watch_team({{"teams", {{{"id", 7}}}}})), "(unnamed team)");
}

// A baseline discards what would have been news, so it must come about just on a reset, another
// team's state or a missing last check. A state with no team_id is taken as this team's.
TEST(WatchState, AnotherTeamOrNoLastCheckMeansABaseline) {
  struct Case {
    json state;
    bool reset;
    bool baseline;
  } cases[] = {
      {{{"last_ts", kNow}, {"team_id", "7"}}, false, false},  // 7 and "7" are one team
      {{{"last_ts", kNow}, {"team_id", 7}}, true, true},
      {{{"last_ts", kNow}, {"team_id", 9}}, false, true},
      {{{"last_ts", 0}, {"team_id", 7}}, false, true},
      {{{"last_ts", kNow}}, false, false},
      {json::object(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dumps_line(c.state));
    // The two calls work as a pair: a state of team 9 becomes {} for team 7, {} has no last_ts,
    // and the baseline follows from that.
    EXPECT_EQ(needs_baseline(state_for_team(c.state, 7), c.reset), c.baseline);
  }
  // Fractions are cut off, not rounded: 1741262400.9 gives 1741262400. A number in quotes is not
  // read as one and gives 0.
  EXPECT_EQ(last_check({{"last_ts", 1741262400.9}}), kNow);
  EXPECT_EQ(last_check({{"last_ts", "1741262400"}}), 0);
}

TEST(WatchBaseline, IdsOfThisTeamAndAnEmptiedQueue) {
  // The middle record has no id and must be skipped without ending the list, so "1" and "2"
  // remain.
  json messages = {{"messages", {message(1), {{"no_id", true}}, message(2)}}};
  json notifications = {{"new_notifications",
                         {{{"id", "n1"}},
                          {{"id", "n2"}, {"extra", {{"team_id", "7"}}}},  // a text is not 7
                          {{"id", "n3"}, {"extra", {{"team_id", 7}}}}}}};
  // An untagged notification (n1) belongs to any team, and a tag must equal the team id in type as
  // well as value here. find_news is wider: it takes the tag "7" for team 7.
  CurrentIds ids = current_ids_of(messages, notifications, 7);
  EXPECT_EQ(ids.messages, (json{"1", "2"}));
  EXPECT_EQ(ids.notifications, (json{"n1", "n3"}));
  CurrentIds failed = current_ids_of(std::nullopt, std::nullopt, 7);
  EXPECT_TRUE(failed.messages.empty() && failed.notifications.empty());
  // 900 ids go in and WATCH_SEEN_LIMIT, 800, come out, which keeps the state file from growing
  // with the listing.
  json many = json::array();
  for (int i = 0; i < 900; ++i) many.push_back(message(i));
  EXPECT_EQ(current_ids_of(json{{"messages", many}}, std::nullopt, 7).messages.size(),
            WATCH_SEEN_LIMIT);

  // The events and tasks must survive the baseline, while the one action must go: it was drafted
  // before the point from which the watch now counts.
  json doc = {{"events", {1}}, {"actions", {{{"id", "a"}}}}, {"tasks", {{"now", {"x"}}}}};
  // The start "x" is no date, which is fine here: a baseline stores the snapshot without comparing
  // it to anything.
  WatchOutcome out = baseline_outcome(watch_base(7, kNow), ids, {{"game-1", game("x")}}, doc, kNow);
  EXPECT_EQ(out.state["last_ts"], kNow);
  EXPECT_EQ(out.state["last_run"], "2025-03-06T12:00:00Z");
  EXPECT_EQ(out.state["seen_msg_ids"], ids.messages);
  EXPECT_EQ(out.state["schedule_snap"].size(), 1u);
  ASSERT_TRUE(out.document);
  EXPECT_EQ(*out.document, (json{{"events", {1}},
                                 {"actions", json::array()},
                                 {"tasks", {{"now", {"x"}}}},
                                 {"fyi", json::array()},
                                 {"filtered", json::array()},
                                 {"generated_at", "2025-03-06T12:00:00Z"}}));
  EXPECT_EQ(out.result["status"], "baseline_set");
}

class FindNews : public ::testing::Test {
 protected:
  // The e-mail comes with spaces and capitals to show that find_news normalises it before
  // comparing. The base is that of a pass at kNow, so next_state differs from it by the seen lists
  // and the snapshot.
  WatchNews news(const WatchListings& listings) {
    return find_news(state, team7(), " Dana.Whitfield@Example.com ", listings, watch_base(7, kNow),
                     kClock);
  }
  // One hour has passed since the last check. Message id 1 is stored as a number although
  // next_state writes texts, so the seen test has to compare ids as text.
  json state = {{"last_ts", kNow - 3600},
                {"team_id", 7},
                {"seen_msg_ids", {1}},
                {"seen_notif_ids", {"n1", "old"}}};
};

// Messages 3, 4 and 5 are the manager's, each by a different sign: direction, e-mail, sender name.
// One sign is enough.
TEST_F(FindNews, MessagesUnseenAndNotTheManagers) {
  // Notifications and snapshot stay nullopt, which means failed reads; these add no news, so the
  // outcome rests on the messages alone.
  WatchListings listings;
  listings.messages = {
      {"messages",
       {message(1),  // seen
        message(2, {{"thread_id", "T"}, {"date", "2025-03-06T09:00:00Z"}}),
        message(3, {{"thread_id", "T"}, {"direction", "sent"}}),
        message(4, {{"from_email", "dana.whitfield@example.com"}, {"thread_id", 55}}),
        message(5, {{"sender", " DANA WHITFIELD"}}),
        message(6, {{"thread_id", 55}, {"date", "2025-03-01T00:00:00Z"}}),
        message(7, {{"thread_id", "other"}}),
        {{"subject", "no id"}}}}};
  WatchNews found = news(listings);
  // Message 6 is from 1 March, days before the last check, and still counts as new: what decides
  // is the seen list, not the date. The order by date is 1 March (6), 5 March (7), 6 March (2).
  EXPECT_EQ(ids_of(found.new_messages), (std::vector<std::string>{"6", "7", "2"}));  // by date
  // The flag comes from sharing a thread with one of the manager's messages: 6 shares thread 55
  // with 4, and 2 shares T with 3, while nothing of the manager's is in the thread of 7.
  EXPECT_EQ(found.new_messages[0]["reply_in_your_thread"], true);  // 55 as a number and as text
  EXPECT_EQ(found.new_messages[1]["reply_in_your_thread"], false);
  EXPECT_EQ(found.new_messages[2]["reply_in_your_thread"], true);
  // Kept apart from the news so that answer_outcome can later remove earlier drafts that answer
  // the manager's own messages.
  EXPECT_EQ(found.own_ids, (std::set<std::string>{"3", "4", "5"}));
  // Every listed id is seen next time, the manager's own included.
  EXPECT_EQ(found.next_state["seen_msg_ids"], (json{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(processed_ids(found), (std::vector<std::string>{"6", "7", "2"}));
  EXPECT_FALSE(found.nothing());
}

// In the first case n4 has no send_at and sorts by its created_at, 5 March, ahead of n3 on 6
// March. The seen list instead follows the listing order, then adds stored ids that were not
// listed.
TEST_F(FindNews, NotificationsOfThisTeamAndTheSeenLists) {
  struct Case {
    const char* name;
    // nullopt is a failed listing: it yields no records, but the stored seen ids must stay, or old
    // notifications would return as new after the fault.
    std::optional<json> answer;
    std::vector<std::string> records;
    json seen;
  } cases[] = {
      {"listed",
       json{{"new_notifications",
             {{{"id", "n3"}, {"send_at", "2025-03-06T08:00:00Z"}, {"extra", {{"team_id", "7"}}}},
              {{"id", "n1"}},
              {{"id", "n2"}, {"extra", {{"team_id", 9}}}},  // another team: not even seen
              {{"id", "n4"}, {"created_at", "2025-03-05T08:00:00Z"}}}}},
       {"n4", "n3"},
       {"n3", "n1", "n4", "old"}},
      {"a plain list", json{{{"id", "n5"}}}, {"n5"}, {"n5", "n1", "old"}},
      {"failed", std::nullopt, {}, {"n1", "old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchListings listings;
    listings.notifications = c.answer;
    WatchNews found = news(listings);
    EXPECT_EQ(ids_of(found.notifications), c.records);
    EXPECT_EQ(found.next_state["seen_notif_ids"], c.seen);
  }

  // The seen list keeps the listing first and is cut to its limit.
  json seen = json::array();
  // Worked through: the listing gives 1 and 1005, then the stored ids follow without repeating
  // 1005, so 1000 to 1004 take places 2 to 6 and 1006 takes place 7. Of 901 different ids the last
  // 101, 1799 to 1899, are cut.
  for (int i = 0; i < 900; ++i) seen.push_back(1000 + i);
  state["seen_msg_ids"] = seen;
  WatchListings listings;
  listings.messages = {{"messages", {message(1), message(1005)}}};
  json next = news(listings).next_state["seen_msg_ids"];
  ASSERT_EQ(next.size(), WATCH_SEEN_LIMIT);
  EXPECT_EQ(next[0], "1");
  EXPECT_EQ(next[1], "1005");
  EXPECT_EQ(next[2], "1000");
  EXPECT_EQ(next[7], "1006");
}

// Storing an empty snapshot after an outage would lose changes, since a pass with no previous
// snapshot reports none. That is why an empty or failed read keeps the stored one.
TEST_F(FindNews, ScheduleChangesAgainstTheStoredSnapshot) {
  const json stored = {{"game-1", game("2025-03-08T15:00:00Z")}};
  const json moved = {{"game-1", game("2025-03-08T17:00:00Z")}};
  struct Case {
    const char* name;
    json previous;
    // nullopt is a failed read and an empty object a calendar without entries; the two are told
    // apart here though both keep the stored snapshot.
    std::optional<json> current;
    std::size_t changes;
    json kept;
  } cases[] = {
      {"moved", stored, moved, 1, moved},
      {"unchanged", stored, stored, 0, stored},
      {"no previous snapshot", json::object(), moved, 0, moved},
      {"an empty calendar after a full one", stored, json::object(), 0, stored},
      {"a failed read", stored, std::nullopt, 0, stored},
      {"a failed read without a snapshot", nullptr, std::nullopt, 0, json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state["schedule_snap"] = c.previous;
    WatchListings listings;
    listings.snapshot = c.current;
    WatchNews found = news(listings);
    EXPECT_EQ(found.changes.size(), c.changes);
    EXPECT_EQ(found.current, c.kept);
    EXPECT_EQ(found.next_state["schedule_snap"], c.kept);
    EXPECT_EQ(found.nothing(), c.changes == 0);
  }
}

// The document is handed back just when pruning changed it; without one the caller leaves the file
// as it is. The state is given in each case, so the last check moves on.
TEST(WatchNothingNew, PrunesAndWritesOnlyWhenADraftWasDropped) {
  WatchNews news;
  news.next_state = {{"last_ts", kNow}};
  // Measured from kNow, this draft is a day and a half old and the next one over 33 days, far
  // enough apart that neither sits near the age limit.
  const json young = {{"id", "a"}, {"src_id", 1}, {"drafted_at", "2025-03-05T00:00:00Z"}};
  const json old = {{"id", "b"}, {"src_id", 2}, {"drafted_at", "2025-02-01T00:00:00Z"}};
  struct Case {
    json document;
    bool written;
    int actions;
    int dropped;
  } cases[] = {
      {{{"actions", {young}}}, false, 1, 0},
      {{{"actions", {young, old}}}, true, 1, 1},
      {{{"actions", json::array()}}, false, 0, 0},
      {json::object(), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dumps_line(c.document));
    WatchOutcome out = nothing_new_outcome(news, c.document, kNow);
    EXPECT_EQ(out.state, news.next_state);
    EXPECT_EQ(out.document.has_value(), c.written);
    if (out.document) {
      EXPECT_EQ((*out.document)["actions"], (json{young}));
    }
    EXPECT_EQ(out.result["actions"], c.actions);
    EXPECT_EQ(out.result["stale_dropped"], c.dropped);
    EXPECT_EQ(out.result["new_messages"], 0);
  }
}

TEST(WatchAnswer, StampedActionsAndTheAnswerItself) {
  // Valid JSON is not enough, the reply must be an object; prose in front of the object is
  // accepted.
  EXPECT_THROW(answer_object("[1, 2]"), AgentError);
  EXPECT_EQ(answer_object("Here:\n{\"actions\": []}"), (json{{"actions", json::array()}}));

  WatchNews news;
  news.new_messages = {message(2)};
  // The source "2" is text while the processed message id is the number 2; they match as texts.
  // The last three fields belong to delivery, and a draft that kept them would pass for one
  // already sent.
  json answer = {{"actions",
                  {{{"id", "r"},
                    {"src_id", "2"},
                    {"draft", "Blue kit."},
                    {"category", "question"},
                    {"audience", "individual"},
                    {"to", "Jordan"},
                    {"sent_at", "2025-01-01T00:00:00Z"},
                    {"delivery_state", "sent"},
                    {"auto_sent", true}}}}};
  json fresh = stamped_actions(answer, news, 7, kNow);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]["drafted_at"], "2025-03-06T12:00:00Z");
  EXPECT_EQ(fresh[0]["team_id"], 7);
  for (const char* key : {"sent_at", "delivery_state", "auto_sent"}) {
    EXPECT_FALSE(fresh[0].contains(key)) << key;
  }
  // One unknown source fails the whole answer instead of dropping that action, so a pass stores
  // the complete set or nothing.
  answer["actions"][0]["src_id"] = "3";  // not a processed id
  EXPECT_THROW(stamped_actions(answer, news, 7, kNow), AgentError);
}

// Processed sources are 2 and "game-1", and 3 is the manager's own message. The fresh actions come
// first, then the surviving earlier ones.
TEST(WatchAnswer, TheMergedQueueAndDocument) {
  WatchNews news;
  news.new_messages = {message(2)};
  news.changes = {{{"key", "game-1"}}};
  news.own_ids = {"3"};
  news.next_state = {{"last_ts", kNow}, {"team_id", 7}};
  const json fresh = {{{"id", "new"}, {"src_id", 2}, {"drafted_at", "2025-03-06T12:00:00Z"}}};
  // All but the first entry go, for different reasons: source processed again (as text and as
  // change key), own message, no source, too old, not a record. Just the one dropped for age
  // counts in stale_dropped, hence 1.
  const json earlier = {
      {{"id", "kept"}, {"src_id", 9}, {"drafted_at", "2025-03-05T00:00:00Z"}},
      {{"id", "retriaged"}, {"src_id", "2"}, {"drafted_at", "2025-03-05T00:00:00Z"}},
      {{"id", "change"}, {"src_id", "game-1"}, {"drafted_at", "2025-03-05T00:00:00Z"}},
      {{"id", "own"}, {"src_id", 3}, {"drafted_at", "2025-03-05T00:00:00Z"}},
      {{"id", "no source"}, {"drafted_at", "2025-03-05T00:00:00Z"}},
      {{"id", "stale"}, {"src_id", 8}, {"drafted_at", "2025-02-01T00:00:00Z"}},
      "junk"};
  // The scope, the demo flag and the path come back as account_scope and demo in the document and
  // data_path in the result.
  const PassContext context{"scope-hash", true, "/data/dashboard-data.json"};
  struct Case {
    const char* name;
    json document;
    json answer;
    json tasks;
    std::size_t filtered;
    // The document's own snapshot date wins; without one it is the clock's local date.
    std::string snapshot;
  } cases[] = {
      {"answer with lists",
       {{"actions", earlier},
        {"tasks", {{"now", {"old"}}}},
        {"events", {1}},
        {"snapshot", "2025-03-01"}},
       {{"fyi", {"f"}}, {"filtered", {"a", "b"}}, {"tasks", {{"now", {"new"}}}}},
       {{"now", {"new"}}},
       2,
       "2025-03-01"},
      {"answer without lists, tasks not an object",
       {{"actions", earlier}, {"tasks", {{"now", {"old"}}}}, {"events", {1}}},
       {{"tasks", {"not", "an object"}}},
       {{"now", {"old"}}},
       0,
       "2025-03-06"},
      {"a task the manager ticked stays done",
       {{"actions", earlier},
        {"tasks",
         {{"done",
           {{{"id", "t1"},
             {"title", "Pay refs"},
             {"placed", "done"},
             {"done_at", "2025-03-05T10:00:00Z"}}}}}},
        {"events", {1}}},
       {{"tasks", {{"now", {{{"id", "t1"}, {"title", "Pay refs"}}}}}}},
       {{"now", json::array()},
        {"week", json::array()},
        {"later", json::array()},
        {"done",
         {{{"id", "t1"},
           {"title", "Pay refs"},
           {"placed", "done"},
           {"done_at", "2025-03-05T10:00:00Z"}}}}},
       0,
       "2025-03-06"},
      {"filtered not a list is stored as given",
       {{"actions", earlier}, {"events", {1}}},
       {{"filtered", "none"}},
       nullptr,
       0,
       "2025-03-06"},
  };
  // The queue, the team's fields and the state are the same in each case; the answer's lists and
  // the stored tasks are what vary.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchOutcome out =
        answer_outcome(news, c.document, c.answer, fresh, team7(), context, kNow, kClock);
    ASSERT_TRUE(out.document);
    const json& doc = *out.document;
    EXPECT_EQ(ids_of(doc["actions"]), (std::vector<std::string>{"new", "kept"}));
    EXPECT_EQ(doc["fyi"], c.answer.value("fyi", json::array()));
    // A `filtered` that is text is stored unchanged but counts as 0 in the result, since there are
    // no entries to count.
    EXPECT_EQ(doc["filtered"], c.answer.value("filtered", json::array()));
    // Null stands for a document that has no tasks key: with none stored and none answered, the
    // merge must not invent one.
    EXPECT_EQ(doc.value("tasks", json()), c.tasks);
    EXPECT_EQ(doc["events"], (json{1}));  // the feed's keys stay
    EXPECT_EQ(doc["snapshot"], c.snapshot);
    EXPECT_EQ(doc["team"], "U12 Blue");
    EXPECT_EQ(doc["team_id"], 7);
    EXPECT_EQ(doc["club"], "Riverside");
    EXPECT_EQ(doc["account_scope"], "scope-hash");
    EXPECT_EQ(doc["demo"], true);
    EXPECT_EQ(doc["generated_at"], "2025-03-06T12:00:00Z");
    EXPECT_EQ(out.state, news.next_state);
    EXPECT_EQ(out.result, (json{{"status", "ok"},
                                {"new_messages", 1},
                                {"notifications", 0},
                                {"schedule_changes", 1},
                                {"actions", 2},
                                {"stale_dropped", 1},
                                {"filtered", c.filtered},
                                {"data_path", "/data/dashboard-data.json"}}));
  }
}

TEST(WatchBodies, TextsByIdText) {
  // The text entry is skipped, a null body becomes "" so that the id is still present, and a
  // number becomes its text.
  EXPECT_EQ(body_map(json{{{"id", 2}, {"body", "Hi"}},
                          {{"id", "3"}, {"body", nullptr}},
                          "junk",
                          {{"id", 4}, {"body", 5}}}),
            (json{{"2", "Hi"}, {"3", ""}, {"4", "5"}}));
}

}  // namespace
}  // namespace orvane::agent
