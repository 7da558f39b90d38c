/*
 * Runs the snapshot code through a real client object whose backend is replaced by a canned
 * account and calendar. The fixture switches mock mode on, installs a factory for that backend and
 * keeps the query the calendar read received. One test follows calendar data through to the
 * finished snapshot, another checks that nothing is read without a team, and the last calls the
 * title and location helpers alone.
 */
#include "agent/schedule_snapshot.h"

#include <gtest/gtest.h>

#include "agent/agent_error.h"
#include "common/env.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/demo_backend.h"

namespace orvane::agent {
namespace {

// A demo backend with a fixed account that answers the calendar read and
// records its query.
class CalendarStore final : public DemoBackend {
 public:
  // `query` points at a variable of the fixture, which must outlive this object. It is written
  // only on a calendar read, so a null value afterwards shows that no such read took place.
  CalendarStore(json account, json calendar, json* query)
      : account_(std::move(account)), calendar_(std::move(calendar)), query_(query) {}
  json account() override { return account_; }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json&) override {
    // Any other request fails as a 404, so an unexpected call cannot pass unnoticed as an empty
    // answer.
    if (method != "GET" || path != "/user/calendars") throw ApiError("Not found", 404);
    *query_ = query;
    return calendar_;
  }

 private:
  json account_, calendar_;
  json* query_;
};

// Saves the environment variable before changing it and puts it back afterwards, so other tests in
// the same process are not affected.
class ScheduleSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = env::get("PLAYMETRICS_MOCK");
    env::set("PLAYMETRICS_MOCK", "1");
  }
  void TearDown() override {
    // The installed factory holds a pointer to this fixture, so it has to be removed before the
    // fixture is destroyed.
    set_demo_backend_factory(nullptr);
    // A variable that was not set before is unset again, not left as an empty value.
    saved_ ? env::set("PLAYMETRICS_MOCK", *saved_) : env::unset("PLAYMETRICS_MOCK");
  }
  // The factory keeps its own copies of the account and calendar and gives each backend a fresh
  // copy, so the arguments may be temporaries.
  void serve(json account, json calendar) {
    set_demo_backend_factory([this, account, calendar]() -> std::unique_ptr<DemoBackend> {
      return std::make_unique<CalendarStore>(account, calendar, &query_);
    });
  }

  std::optional<std::string> saved_;
  json query_;
  FakeClock clock_{1772463600};  // 2026-03-02T15:00:00Z
};

// Passes no team, so the account's first team, 77, must be picked. The calendar also holds a game
// of team 78, which must not appear in the result.
TEST_F(ScheduleSnapshotTest, EntriesFromTheCalendarOfTheAccountsFirstTeam) {
  const json games = {
      {{"id", 8842},
       {"opponent_team_name", "Hawks"},
       {"start_datetime", "2026-03-07T15:00:00Z"},
       {"end_datetime", "2026-03-07T16:30:00Z"},
       {"field_id", 0},
       {"field",
        {{"display_name", " Downs 25 "},
         {"facility_name", "Williamson County"},
         {"facility_address", " 100 Main St "},
         {"id", 0},
         {"identifier", "25"},
         {"latitude", 36.0},
         {"longitude", -86.8}}}},
      {{"id", "9"},
       {"is_home", true},
       {"start_datetime", "2026-03-09T15:00:00Z"},
       {"field_name", "  Riverside 3 "},
       {"canceled_at", "2026-03-01T00:00:00Z"}},
      {{"start_datetime", "2026-03-10T15:00:00Z"}},  // no id: left out
  };
  // Both practices have the key practice-1234. The second one wins, so the expected entry starts
  // on March 5 and has no location.
  const json practices = {
      {{"id", 1234}, {"start_time", "2026-03-04T23:00:00Z"}, {"location", "Crockett 2"}},
      {{"id", 1234}, {"start_time", "2026-03-05T23:00:00Z"}},  // same key: replaces
  };
  serve({{"teams", {{{"id", 77}, {"name", "U12 Girls"}}}}},
        json::array(
            {{{"team",
               {{"id", 77}, {"name", "U12 Girls"}, {"games", games}, {"practices", practices}}}},
             {{"team", {{"id", 78}, {"games", {{{"id", 1}}}}}}}}));
  PlayMetricsClient client;
  const json snapshot = schedule_snapshot(client, nullptr, clock_);

  // Two days before March 2, 2026 is February 28, and 120 days after it is June 30.
  EXPECT_EQ(query_["calendar_filter"]["start_date"], "2026-02-28");
  EXPECT_EQ(query_["calendar_filter"]["end_date"], "2026-06-30");
  // The text comparison also checks the order: the practice on March 5 comes before the game on
  // March 7 although games are listed first. Field id 0 appears as null, and the game without an
  // opponent is titled "Game".
  EXPECT_EQ(
      dumps_line(snapshot),
      "{\"practice-1234\": {\"type\": \"practice\", \"start\": \"2026-03-05T23:00:00Z\", "
      "\"end\": \"\", \"title\": \"Practice\", \"location\": \"\", \"loc\": {\"name\": \"\", "
      "\"field_id\": null, \"address\": \"\", \"pitch\": \"\", \"lat\": null, \"lng\": null}, "
      "\"canceled\": false}, "
      "\"game-8842\": {\"type\": \"game\", \"start\": \"2026-03-07T15:00:00Z\", \"end\": "
      "\"2026-03-07T16:30:00Z\", \"title\": \"at Hawks\", \"location\": \"Downs 25\", "
      "\"loc\": {\"name\": \"Downs 25\", \"field_id\": null, \"address\": \"100 Main St\", "
      "\"pitch\": \"25\", \"lat\": 36.0, \"lng\": -86.8}, \"canceled\": false}, "
      "\"game-9\": {\"type\": \"game\", \"start\": \"2026-03-09T15:00:00Z\", \"end\": \"\", "
      "\"title\": \"Game\", \"location\": \"Riverside 3\", \"loc\": {\"name\": \"Riverside "
      "3\", \"field_id\": null, \"address\": \"\", \"pitch\": \"\", \"lat\": null, \"lng\": "
      "null}, \"canceled\": true}}");
  EXPECT_EQ(parse_json(dumps_file(snapshot)), snapshot) << "reads back unchanged";
}

// Tries an account with no team list, one with an empty list and one whose first entry is not an
// object.
TEST_F(ScheduleSnapshotTest, WithoutATeamNothingIsRead) {
  for (const json& account :
       {json::object(), json{{"teams", json::array()}}, json{{"teams", {"not an object"}}}}) {
    SCOPED_TRACE(dumps_line(account));
    serve(account, json::array());
    PlayMetricsClient client;
    try {
      schedule_snapshot(client, nullptr, clock_);
      ADD_FAILURE() << "no error";
    } catch (const AgentError& error) {
      EXPECT_STREQ(error.what(), "Select a team before watching its schedule.");
    }
    // Still null, so the error came before any calendar request.
    EXPECT_TRUE(query_.is_null());
  }
}

// "scrimmage" shows that a kind other than "game" ignores its opponent, and the blank name shows
// the fallback to the facility.
TEST(EventTitle, GamesNameTheirOpponent) {
  EXPECT_EQ(event_title("game", {{"opponent", "Hawks"}, {"home_away", "away"}}), "at Hawks");
  EXPECT_EQ(event_title("game", {{"opponent", "Hawks"}, {"home_away", "home"}}), "vs Hawks");
  EXPECT_EQ(event_title("game", {{"opponent", ""}}), "Game");
  EXPECT_EQ(event_title("scrimmage", {{"opponent", "Hawks"}}), "Practice");
  EXPECT_EQ(location_name({{"name", ""}, {"facility", " Park "}}), "Park");
  EXPECT_EQ(location_signature({{"name", "A"}, {"field_id", "501"}})["field_id"], "501");
}

}  // namespace
}  // namespace orvane::agent
