/*
 * Tests the dashboard refresh at two levels. The first tests call the pure pieces with hand-built
 * JSON and a fixed clock, so window, figures, roster comparison and merge are checked without
 * files. The fixture tests then run the whole build_feed over a demo store kept in a temporary
 * directory: a test edits the store or the stored documents, refreshes, and reads back what was
 * written. Those tests depend on state carried from one refresh to the next, chiefly the roster
 * snapshot and the previous document, so the order of their refreshes matters.
 */
#include "agent/feed.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/env.h"
#include "common/json_util.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/mock_store.h"
#include "tests/support/temp_dir.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

TEST(PercentHalfEven, RoundsHalvesToTheEvenNeighbour) {
  // Each row is part, whole, expected. The exact halves are the rows that tell this rounding from
  // the usual one: 1/8 is 12.5 and goes down to 12, 27/200 is 13.5 and goes up to 14, 1/200 is 0.5
  // and gives 0, and 3/200 is 1.5 and gives 2.
  const long cases[][3] = {{1, 8, 12}, {27, 200, 14}, {1, 3, 33},  {2, 3, 67},
                           {0, 5, 0},  {5, 5, 100},   {1, 200, 0}, {3, 200, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c[0]) + "/" + std::to_string(c[1]));
    EXPECT_EQ(percent_half_even(c[0], c[1]), c[2]);
  }
}

TEST(FeedStats, FiguresOfTheEventList) {
  // An empty list still gives the two counting figures, both zero; coverage and responses are left
  // out because there is no practice and no answer slot to divide by.
  EXPECT_EQ(dumps_line(feed_stats(json::array())),
            "[{\"k\": \"Events, next 35 days\", \"v\": \"0\", \"sub\": \"games & practices\"}, "
            "{\"k\": \"Short of players\", \"v\": \"0\", \"sub\": \"need 13 for a game, 8 for a "
            "practice\"}]");
  EXPECT_EQ(feed_budget(json::array()), (json{{"default_fee", 90}, {"games", json::object()}}));

  // One player available and seven silent make eight slots. That gives a coverage of 1 of 8 and a
  // response rate of 1/8, which is 12.5 and shows as 12% under half-even rounding.
  json practice = {
      {"id", "practice-1"},           {"type", "practice"},
      {"day", "Wed Sep 10"},          {"time", "6:00 PM"},
      {"title", "Practice"},          {"available", {"A"}},
      {"unavailable", json::array()}, {"no_response", {"B", "C", "D", "E", "F", "G", "H"}}};
  // A game with three empty lists adds no answer slots, so it leaves the response rate alone but
  // still counts as an event short of players.
  json game = {{"id", "game-8"},
               {"type", "game"},
               {"available", json::array()},
               {"unavailable", json::array()},
               {"no_response", json::array()}};
  json stats = feed_stats(json{practice, game});
  ASSERT_EQ(stats.size(), 4u);
  EXPECT_EQ(stats[0]["v"], "2");
  // Both events are short: the practice has 1 of the 8 it needs, the game 0 of 13.
  EXPECT_EQ(stats[1]["v"], "2");
  EXPECT_EQ(
      stats[2],
      (json{{"k", "Practice coverage"}, {"v", "1 of 8"}, {"sub", "Wed Sep 10 \u00b7 6:00 PM"}}));
  EXPECT_EQ(
      stats[3],
      (json{{"k", "Availability responses"}, {"v", "12%"}, {"sub", "across the next 35 days"}}));
  // The practice gets no fee entry; the budget is keyed by the ids of games.
  EXPECT_EQ(feed_budget(json{practice, game})["games"],
            (json{{"game-8", {{"kind", "League"}, {"fee", 90}, {"paid", false}}}}));
  // Events without any answer slot: no response figure.
  EXPECT_EQ(feed_stats(json{game}).size(), 3u);
}

TEST(DecideFeed, TheWindowTheRosterAndTheBaseline) {
  // Thursday 2025-03-06 12:00 UTC; the club-local window is 03-06 .. 04-10.
  const FakeClock clock(1741262400.0);
  // A team whose id is an empty string counts as no team at all.
  EXPECT_THROW(feed_team({{"teams", {{{"id", ""}}}}}), ApiError);
  const FeedTeam team = feed_team({{"teams", {{{"id", 7}, {"name", ""}}}},
                                   {"club", {{"name", "Riverside"}, {"timezone", "Etc/UTC"}}}});
  EXPECT_EQ(team.name, "My Team");
  // Nobody is available for these practices, so every one that stays in the window is also
  // flagged.
  auto event = [](const std::string& id, const std::string& date) {
    return json{{"id", id},
                {"type", "practice"},
                {"date", date},
                {"title", "Practice"},
                {"available", json::array()},
                {"unavailable", json::array()},
                {"no_response", json::array()}};
  };
  FeedFetched fetched;
  // The dates sit on both sides of each window edge. March 6 plus 35 days is April 10, and both
  // end days belong to the window, so p1 and p2 stay while p0 and p3, one day outside, are
  // dropped.
  fetched.events = {event("p0", "2025-03-05"), event("p1", "2025-03-06"), event("p2", "2025-04-10"),
                    event("p3", "2025-04-11")};
  // The second player has no name on purpose: the snapshot must still hold an entry for id 2,
  // under the name "New player".
  const json roster = {{"player_count", 2},
                       {"players", {{{"player_id", 1}, {"name", "Ana"}}, {{"player_id", 2}}}}};
  // The team id is text here and a number in the account. The new snapshot carries the account's
  // form, the number 7.
  const json stored_roster = {{"team_id", "7"}, {"players", {{"1", "Ana"}, {"3", "Cal"}}}};
  const PassContext context{"scope-hash", false, "/data/dashboard-data.json"};
  struct Case {
    const char* name;
    std::optional<json> roster;
    bool reset;
    json state;
    json document;
    bool roster_written;
    bool state_written;
  } cases[] = {
      {"no roster", std::nullopt, false, json::object(), json::object(), false, false},
      {"roster, same team's document",
       roster,
       false,
       json::object(),
       {{"team_id", 7}, {"actions", {1}}, {"note", "kept"}},
       true,
       false},
      {"reset without a baseline",
       roster,
       true,
       json::object(),
       {{"team_id", 9}, {"note", "x"}},
       true,
       true},
      {"reset with a baseline", std::nullopt, true, {{"last_ts", 5}}, json::object(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the roster differs between the rounds. The struct is passed as a copy below, so the
    // same events serve every case.
    fetched.roster = c.roster;
    // The braces fill FeedPrevious by position: roster snapshot, document, watch state.
    FeedOutcome out =
        decide_feed(team, fetched, {stored_roster, c.document, c.state}, c.reset, context, clock);
    std::vector<std::string> ids;
    for (const json& e : out.document["events"]) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(out.roster_snap.has_value(), c.roster_written);
    if (out.roster_snap) {
      EXPECT_EQ(*out.roster_snap,
                (json{{"team_id", 7}, {"players", {{"1", "Ana"}, {"2", "New player"}}}}));
    }
    // A watch state comes out only for a reset that finds no baseline. The stored last_ts of 5 in
    // the last case is enough to keep the reset from making a new one.
    EXPECT_EQ(out.state.has_value(), c.state_written);
    if (out.state) {
      EXPECT_EQ(
          *out.state,
          (json{{"last_ts", 1741262400}, {"last_run", "2025-03-06T12:00:00Z"}, {"team_id", 7}}));
    }
    // The check for "note" must come first: the document is const, and indexing a const object by
    // a key it lacks is undefined in the JSON library. Two of the cases have an empty document.
    const bool same_team = c.document.contains("note") && c.document["team_id"] == 7;
    EXPECT_EQ(out.document.contains("note"), same_team);
    EXPECT_EQ(out.document["actions"], same_team ? json{1} : json::array());
    EXPECT_EQ(out.document["snapshot"], "2025-03-06");
    EXPECT_EQ(out.document["account_scope"], "scope-hash");
    // The roster size is null, not 0, when the roster could not be read, so a failed read can be
    // told from an empty team.
    EXPECT_EQ(out.result, (json{{"status", "ok"},
                                {"team", "My Team"},
                                {"events", 2},
                                {"flagged", 2},
                                {"roster_size", c.roster ? json(2) : json()},
                                {"data_path", "/data/dashboard-data.json"}}));
  }
}

TEST(RosterChange, OnlyAgainstAStoredRosterOfTheSameTeam) {
  json snap = {{"team_id", 12}, {"players", {{"1", "Ann"}, {"2", "Bo"}, {"3", "Cy"}}}};
  json now = {{"1", "Ann"}, {"4", "Zed"}, {"5", "Al"}};
  // Players are compared by id, while the lists hold names sorted by name: ids 4 and 5 are Zed and
  // Al but come out as Al, Zed. The number 12 and the text "12" are the same team.
  EXPECT_EQ(roster_change(snap, "12", now, false),
            (json{{"added", {"Al", "Zed"}}, {"removed", {"Bo", "Cy"}}}));
  // From here on each call has one reason to give null: same players, a reset, another team, no
  // snapshot, and a snapshot without players.
  EXPECT_EQ(roster_change(snap, "12", snap["players"], false), nullptr);
  EXPECT_EQ(roster_change(snap, "12", now, true), nullptr);
  EXPECT_EQ(roster_change(snap, 13, now, false), nullptr);
  EXPECT_EQ(roster_change(json::object(), 12, now, false), nullptr);
  EXPECT_EQ(roster_change({{"team_id", 12}, {"players", json::object()}}, 12, now, false), nullptr);
}

TEST(MergeDocument, KeepsTheWatchPassKeysOfTheSameTeamOnly) {
  json fields = {{"team", "T"}, {"team_id", 9}, {"events", json::array()}};
  json previous = {{"actions", {{{"id", "a1"}}}}, {"team_id", "9"}, {"custom", 1}, {"team", "Old"}};
  json merged = merge_document(previous, fields);
  // Comparing the text also fixes the member order. Members already in the previous document keep
  // their place and take the new value, as team_id and team do; new ones are appended, and the
  // missing watch lists come last.
  EXPECT_EQ(dumps_line(merged),
            "{\"actions\": [{\"id\": \"a1\"}], \"team_id\": 9, \"custom\": 1, \"team\": \"T\", "
            "\"events\": [], \"fyi\": [], \"filtered\": [], \"tasks\": {\"now\": [], \"week\": [], "
            "\"later\": [], \"done\": []}}");
  // A document without a team_id is treated like another team's: nothing of it is carried over.
  for (const json& other : {json{{"team_id", 7}, {"actions", {1}}}, json{{"actions", {1}}}}) {
    SCOPED_TRACE(dumps_line(other));
    EXPECT_EQ(merge_document(other, fields)["actions"], json::array());
    EXPECT_FALSE(merge_document(other, fields).contains("custom"));
  }
}

// A demo backend that counts requests and can fail chosen paths.
class CountingStore final : public DemoBackend {
 public:
  CountingStore(std::unique_ptr<MockStore> store, std::atomic<int>* count, std::string fail_prefix)
      : store_(std::move(store)), count_(count), fail_prefix_(std::move(fail_prefix)) {}
  // Account reads are neither counted nor made to fail, so a request count of 0 can still include
  // a read of the account.
  json account() override { return store_->account(); }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    // Counted before the failure check, so a request that is made to fail is counted too.
    ++*count_;
    // An empty prefix must be ruled out first, since every path starts with it. The rfind from
    // position 0 is a starts-with test.
    if (!fail_prefix_.empty() && path.rfind(fail_prefix_, 0) == 0)
      throw ApiError("service down", 500);
    return store_->handle(method, path, query, body);
  }

 private:
  std::unique_ptr<MockStore> store_;
  std::atomic<int>* count_;
  std::string fail_prefix_;
};

class DemoFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so the old values, including "not set", are
    // kept for TearDown to put back.
    for (const char* key : {"PLAYMETRICS_MOCK", "PLAYMETRICS_EMAIL", "PLAYMETRICS_ENV_FILE"}) {
      saved_.emplace_back(key, env::get(key));
    }
    env::set("PLAYMETRICS_MOCK", "1");
    env::unset("PLAYMETRICS_EMAIL");
    env::set("PLAYMETRICS_ENV_FILE", (dir_ / "no-settings.env").string());
    mock_ = dir_ / "mock.json";
    MockStore seed(mock_, clock_);  // writes the seeded file
    // The factory reads mock_ and fail_prefix_ when it is called, not here, so a test can change
    // either one between refreshes. Each backend opens a new MockStore on the same path.
    set_demo_backend_factory([this]() -> std::unique_ptr<DemoBackend> {
      return std::make_unique<CountingStore>(std::make_unique<MockStore>(mock_, clock_), &requests_,
                                             fail_prefix_);
    });
  }
  void TearDown() override {
    // The factory holds a pointer to this fixture, so it must be removed before the fixture is
    // destroyed.
    set_demo_backend_factory(nullptr);
    for (auto& [key, value] : saved_) {
      if (value)
        env::set(key, *value);
      else
        env::unset(key);
    }
  }

  json demo_state() { return parse_json(testing::read_text(mock_)); }
  void set_demo_state(const json& state) { testing::write_text(mock_, dumps_file(state)); }
  json refresh(bool reset = false) {
    // Reset first, so that the count covers this refresh alone.
    requests_ = 0;
    return build_feed(reset, clock_, files_);
  }
  json doc() { return load_prev_data(files_); }
  // Returns the texts of the "Player cards" items that start with "Request" or "Off", the two
  // forms in which a roster change shows up in the report. Other items in the block are skipped,
  // and a report without the block gives an empty list.
  json roster_items(const json& document) {
    for (const json& block : document["report"]["daily"]["blocks"]) {
      if (block["h"] == "Player cards") {
        json items = json::array();
        for (const json& item : block["items"]) {
          std::string t = item["t"];
          if (t.rfind("Request", 0) == 0 || t.rfind("Off", 0) == 0) items.push_back(t);
        }
        return items;
      }
    }
    return json::array();
  }

  // Must stay ahead of files_, which is built from its path: members are initialised in the order
  // they are declared.
  testing::TempDir dir_;
  FakeClock clock_{1756746000};  // 2025-09-01T17:00:00Z
  AgentFiles files_ = AgentFiles::under_home(dir_.path());
  fs::path mock_;
  std::atomic<int> requests_{0};
  std::string fail_prefix_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DemoFeed, FreshDocumentKeysResultAndRequests) {
  json result = refresh();
  // One calendar request for availability and details, the roster names for
  // the availability, then the roster: nothing more.
  EXPECT_EQ(requests_, 3);
  json d = doc();
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"team", "team_id", "account_scope", "club", "snapshot",
                                      "demo", "roster_size", "events", "report", "stats", "budget",
                                      "generated_at", "actions", "fyi", "filtered", "tasks"}));
  EXPECT_EQ(d["team"], "U15 Boys Blue");
  EXPECT_EQ(d["team_id"], 999001);
  EXPECT_EQ(d["account_scope"], account_scope());
  EXPECT_EQ(d["snapshot"], "2025-09-01");
  EXPECT_EQ(d["demo"], true);
  EXPECT_EQ(d["roster_size"], 14);
  EXPECT_EQ(d["generated_at"], "2025-09-01T17:00:00Z");
  EXPECT_EQ(d["events"].size(), 4u);
  EXPECT_EQ(d["budget"]["games"].size(), 2u);
  EXPECT_EQ(roster_items(d), json::array());  // the first refresh reports no change
  EXPECT_EQ(dumps_line(result), dumps_line({{"status", "ok"},
                                            {"team", "U15 Boys Blue"},
                                            {"events", 4},
                                            {"flagged", 2},
                                            {"roster_size", 14},
                                            {"data_path", data_path(files_).string()}}));
  EXPECT_EQ(load_roster_snap(files_)["players"].size(), 14u);
  EXPECT_FALSE(fs::exists(state_path(files_)));  // no reset: the watch state is not written
}

TEST_F(DemoFeed, RosterChangeIsReportedByExactlyOneRefresh) {
  refresh();
  json state = demo_state();
  json& players = state["team"]["team_players"];
  // A copy, taken before the erase: players refers into state, and the same record is put back
  // later.
  json gone = players[2];
  std::string gone_name = gone["player"]["first_name"].get<std::string>() + " " +
                          gone["player"]["last_name"].get<std::string>();
  players.erase(2);
  set_demo_state(state);

  refresh();
  // The braces make an array with one string, so this also checks that nothing else was reported.
  EXPECT_EQ(roster_items(doc()), json{"Off the roster: " + gone_name});
  EXPECT_FALSE(load_roster_snap(files_)["players"].contains(id_text(gone["player_id"])));
  // The refresh before this one already stored the shorter roster, so this comparison finds no
  // difference.
  refresh();
  EXPECT_EQ(roster_items(doc()), json::array());

  // A player back on the roster, reported as added.
  players.push_back(gone);
  set_demo_state(state);
  refresh();
  EXPECT_EQ(roster_items(doc()), json{"Request a card for " + gone_name});
}

TEST_F(DemoFeed, ResetRecordsTheRosterSilentlyAndSetsABaselineOnlyOnce) {
  refresh();
  json state = demo_state();
  state["team"]["team_players"].erase(0);
  set_demo_state(state);
  // The removed player is not reported, yet the snapshot drops to 13, so a later refresh will not
  // report the removal either.
  refresh(true);
  EXPECT_EQ(roster_items(doc()), json::array());
  EXPECT_EQ(load_roster_snap(files_)["players"].size(), 13u);
  EXPECT_EQ(
      dumps_line(load_state(files_)),
      "{\"last_ts\": 1756746000, \"last_run\": \"2025-09-01T17:00:00Z\", \"team_id\": 999001}");

  std::string before = testing::read_text(state_path(files_));
  // With the clock an hour on, a rewritten baseline would hold 1756749600 and the file text would
  // differ.
  clock_.advance(3600);
  refresh(true);
  EXPECT_EQ(testing::read_text(state_path(files_)), before);
}

TEST_F(DemoFeed, AnotherTeamsDocumentIsReplacedAndTheSameTeamsKeysKept) {
  json drafts = {{{"id", "a1"}, {"src_id", "60001"}}};
  atomic_json(files_.dashboard_data, {{"team_id", 7}, {"actions", drafts}, {"custom", true}},
              files_);
  refresh();
  EXPECT_EQ(doc()["actions"], json::array());
  EXPECT_FALSE(doc().contains("custom"));
  EXPECT_EQ(doc()["tasks"], (json{{"now", json::array()},
                                  {"week", json::array()},
                                  {"later", json::array()},
                                  {"done", json::array()}}));

  // Starting from the document just written gives it the right team_id, which is what lets the
  // added members survive the next refresh.
  json mine = doc();
  mine["actions"] = drafts;
  mine["fyi"] = {"note"};
  mine["custom"] = true;
  atomic_json(files_.dashboard_data, mine, files_);
  refresh();
  EXPECT_EQ(doc()["actions"], drafts);
  EXPECT_EQ(doc()["fyi"], json{"note"});
  EXPECT_EQ(doc()["custom"], true);
}

// The previous document is read without building the members every refresh
// replaces; in every form the readers take, the refresh writes the same
// document, and an unusable one is replaced by a fresh one.
TEST_F(DemoFeed, ThePreviousDocumentInAnyFormGivesTheSameDocument) {
  refresh();
  json previous = doc();
  previous["actions"] = {{{"id", "a1"}, {"src_id", "60001"}}};
  previous["custom"] = {{"kept", true}};
  // A value of the wrong shape under a member that the refresh replaces; it must leave no trace in
  // the new document.
  previous["events"] = {{"old", json::array({1, "two", nullptr})}};
  const fs::path path = data_path(files_);
  testing::write_text(path, dumps_file(previous));
  refresh();
  // The text can be compared whole because the fake clock stands still, so generated_at is the
  // same in every round.
  const std::string expected = testing::read_text(path);
  ASSERT_EQ(parse_json(expected)["custom"], previous["custom"]);

  const std::string deep = std::string(600, '[') + std::string(600, ']');
  json deep_events = previous;
  deep_events["report"] = "placeholder";
  std::string deep_text = dumps_file(deep_events);
  // The 13 characters are the word and its two quotes, so the 600 nested arrays become the
  // member's value and not a string.
  deep_text.replace(deep_text.find("\"placeholder\""), 13, deep);
  const struct {
    const char* name;
    std::string text;
    bool kept;  // the previous document's own members survive
  } cases[] = {
      {"indented", dumps_file(previous), true},
      {"one line", dumps_line(previous), true},
      {"byte order mark", "\xef\xbb\xbf" + dumps_file(previous), true},
      {"nesting deeper than the fast reader reads", deep_text, true},
      {"replaced member not JSON", R"({"team_id":1,"custom":1,"events":[1,]})", false},
      {"not an object", "[1,2]", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own previous document, so none depends on what the case before it left.
    testing::write_text(path, c.text);
    refresh();
    const std::string written = testing::read_text(path);
    if (c.kept) {
      EXPECT_EQ(written, expected);
    } else {
      EXPECT_FALSE(parse_json(written).contains("custom"));
      EXPECT_EQ(parse_json(written)["actions"], json::array());
    }
  }
}

TEST_F(DemoFeed, ClubZoneWindowKeepsItsLastDayAndDropsTheNext) {
  json state = demo_state();
  state["account"]["club"]["timezone"] = "America/Chicago";
  // Chicago is five hours behind UTC on these dates, and the window there runs from September 1 to
  // October 6. By its UTC date this game would fall one day outside.
  state["games"][0]["start_datetime"] = "2025-10-07T01:30:00Z";  // Oct 6, 8:30 PM in Chicago
  state["games"][0]["end_datetime"] = "2025-10-07T03:00:00Z";
  state["games"][1]["start_datetime"] = "2025-10-07T15:00:00Z";  // Oct 7 in Chicago
  state["practices"][0]["start_time"] = "2025-09-01T04:30:00Z";  // Aug 31 in Chicago
  // This practice began before the refresh, which runs at noon in Chicago, but it is kept because
  // the window works in whole days.
  state["practices"][1]["start_time"] = "2025-09-01T05:30:00Z";  // Sep 1, 12:30 AM
  set_demo_state(state);
  refresh();
  json events = doc()["events"];
  std::vector<std::string> seen;
  for (const json& e : events)
    seen.push_back(e["id"].get<std::string>() + " " + e["date"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"practice-7002 2025-09-01", "game-8001 2025-10-06"}));
  EXPECT_EQ(events[1]["time"], "8:30 PM");
  EXPECT_EQ(doc()["snapshot"], "2025-09-01");
}

TEST_F(DemoFeed, FailuresBeforeTheWriteLeaveEveryFileAlone) {
  json state = demo_state();
  state["account"]["teams"] = json::array();
  set_demo_state(state);
  try {
    refresh();
    FAIL() << "no ApiError";
  } catch (const ApiError& error) {
    EXPECT_STREQ(
        error.what(),
        "No team is available on this account. Existing dashboard records were not changed.");
  }
  // The missing team is found from the account alone, before any calendar or roster request.
  EXPECT_EQ(requests_, 0);
  EXPECT_FALSE(fs::exists(data_path(files_)));

  // The first store now has no teams, so a fresh one is seeded. The assignment inside the call
  // also points the factory at the new file.
  MockStore reseed(mock_ = dir_ / "mock2.json", clock_);
  fail_prefix_ = "/user/calendars";
  EXPECT_THROW(refresh(), ApiError);
  EXPECT_FALSE(fs::exists(data_path(files_)));
  EXPECT_FALSE(fs::exists(roster_path(files_)));
}

TEST_F(DemoFeed, UnreadableRosterLeavesTheSnapshotAndNullSize) {
  refresh();
  std::string snap = testing::read_text(roster_path(files_));
  // Unlike a calendar failure, a failed roster read does not stop the refresh: the document is
  // still written, with a null size, and the stored snapshot stays as the base for the next
  // comparison.
  fail_prefix_ = "/teams/";
  json result = refresh();
  EXPECT_EQ(result["roster_size"], nullptr);
  EXPECT_EQ(doc()["roster_size"], nullptr);
  EXPECT_EQ(testing::read_text(roster_path(files_)), snap);
}

}  // namespace
}  // namespace orvane::agent
