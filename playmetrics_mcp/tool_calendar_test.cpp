/*
 * Checks the calendar tools against canned service answers, without a network. Each fixture's
 * SetUp ties a method and path such as "GET /user/calendars" to a JSON answer; a test then calls a
 * tool through client() and compares both the result and the requests that script() recorded.
 * Records are mostly compared as dumps_line text, so key order and the difference between null and
 * a missing key are checked too. Default windows are expected as fixed dates counted from
 * 2025-03-06, which is "today" for these tests.
 */
#include "playmetrics_mcp/tool_calendar.h"

#include <gtest/gtest.h>

#include "playmetrics_mcp/credential_filter.h"
#include "playmetrics_mcp/testing/tool_test_fakes.h"
#include "playmetrics_mcp/tools.h"

namespace orvane {
namespace {

using testing::ToolTest;

// Each entry serves one case of the 1 to 10 March window. Game 3 ends one second before it, game 6
// starts at midnight just after it, and game 4 has no start at all. Practice 10 carries two
// starts: start_time (5 March) must win, since start_datetime (5 April) would put it outside.
// Practice 11 has an empty location, which must not hide its field object. In the second entry the
// inner team has no id or name, so both come from the entry. The two bare strings must be skipped
// without an error.
const char* kFeed = R"([
  {"team": {"id": 999001, "name": "U15 Blue",
    "games": [
      {"id": 1, "start_datetime": "2025-03-08T17:00:00Z", "end_datetime": "2025-03-08T18:30:00Z",
       "arrival_minutes": 45, "is_home": true, "opponent_team_name": "Rangers",
       "extra": {"uniform": "Blue"}, "field_id": 501,
       "field": {"display_name": "Riverside 3", "facility_name": "Riverside Park",
                 "facility_address": "1 River Rd", "facility_map_url": "https://maps.example/1",
                 "identifier": "3", "facility_id": 9, "latitude": 0, "longitude": -93.25},
       "league": {"name": "Metro"}, "my_team_score": -1, "opponent_team_score": 2},
      {"id": 2, "start_datetime": "2025-03-01T02:00:00Z", "canceled_at": "2025-02-20T00:00:00Z",
       "field_name": "Colt A", "opponent_name": "Colts", "extra": {}},
      {"id": 3, "start_datetime": "2025-02-28T23:59:59Z"},
      {"id": 4},
      {"id": 5, "start_time": "2025-03-10T23:00:00Z", "my_team_score": -1, "opponent_team_score": -1},
      {"id": 6, "start": "2025-03-11T00:00:00Z"},
      "not a game"],
    "practices": [
      {"id": 10, "start_time": "2025-03-05T23:00:00Z", "start_datetime": "2025-04-05T23:00:00Z",
       "end_time": "2025-03-06T00:30:00Z", "location": "Gym B"},
      {"id": 11, "start_time": "2025-03-04T23:00:00Z", "field_id": 501, "location": "",
       "field": {"id": 502, "name": "Colt Field", "identifier": 0}}]}},
  {"team_id": 77, "name": "Outer", "team": {"games": [{"id": 20, "begin": "2025-03-02T10:00:00Z"}]}},
  "junk"
])";

// Gives every test the same feed; the scripted answer serves any number of calls, so one test can
// call list_events repeatedly.
class CalendarToolTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    script().on("GET /user/calendars", parse_json(kFeed));
  }
  // Both ends are inclusive: game 2 on 1 March and game 5 on 10 March are both kept.
  json window() const { return {{"start_date", "2025-03-01"}, {"end_date", "2025-03-10"}}; }
  // Keeps the order of the answer, so comparing the ids checks the sort as well as the selection.
  std::vector<int> ids(const json& out) const {
    std::vector<int> v;
    for (const json& e : out["events"]) v.push_back(e["id"].get<int>());
    return v;
  }
};

// The feed holds nine event objects. Games 3 and 6 fall outside the window on either side, which
// leaves the seven counted here.
TEST_F(CalendarToolTest, ListEventsWindowSortAndFeedQuery) {
  const json out = list_events(client(), window());
  // No start first; then by start text; 2 counts as 1 March (UTC) and is kept though canceled.
  EXPECT_EQ(ids(out), (std::vector<int>{4, 2, 20, 11, 10, 1, 5}));
  EXPECT_EQ(out["start_date"], "2025-03-01");
  EXPECT_EQ(out["end_date"], "2025-03-10");
  EXPECT_EQ(out["count"], 7);
  // One feed request is enough: no further call is made per team or per event.
  EXPECT_EQ(script().lines(), (std::vector<std::string>{"GET /user/calendars"}));
  EXPECT_EQ(dumps_line(last().query),
            std::string(R"({"populate": ")") + std::string(CALENDAR_POPULATE) +
                R"(", "calendar_filter": {"start_date": "2025-03-01", "end_date": "2025-03-10", )"
                R"("limit": 100, "offset": 0, "only_my_events": true}})");
}

// Covers how loosely typed arguments are read. The text "20" becomes 20, 7.9 is cut to 7, and an
// empty end_date counts as not given. For only_my_events a missing key means true but an explicit
// null means false. The default end is 60 days after today, not after start_date: with a start of
// 2025-01-01 it is still 2025-05-05.
TEST_F(CalendarToolTest, ListEventsArguments) {
  struct Case {
    json args;
    const char* filter;
  } cases[] = {
      {json::object(),
       R"({"start_date": "2025-03-06", "end_date": "2025-05-05", "limit": 100, "offset": 0, "only_my_events": true})"},
      {{{"only_my_events", false}, {"limit", "20"}, {"start_date", "2025-01-01"}},
       R"({"start_date": "2025-01-01", "end_date": "2025-05-05", "limit": 20, "offset": 0, "only_my_events": false})"},
      {{{"only_my_events", nullptr}, {"limit", 7.9}, {"end_date", ""}},
       R"({"start_date": "2025-03-06", "end_date": "2025-05-05", "limit": 7, "offset": 0, "only_my_events": false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dumps_line(c.args));
    list_events(client(), c.args);
    EXPECT_EQ(dumps_line(last().query["calendar_filter"]), c.filter);
  }
  // Any truthy raw, here the number 1, returns the feed untouched, including the entries the
  // parser would skip.
  EXPECT_EQ(list_events(client(), {{"raw", 1}}), parse_json(kFeed));
  EXPECT_THROW(list_events(client(), {{"limit", "lots"}}), ApiError);
}

// The filter compares ids as text, so the argument "999001" matches the feed's number 999001. Only
// event 20, of the other team, drops out.
TEST_F(CalendarToolTest, ListEventsTeamFilterByTextForm) {
  json args = window();
  args["team_id"] = "999001";
  EXPECT_EQ(ids(list_events(client(), args)), (std::vector<int>{4, 2, 11, 10, 1, 5}));
  args["team_id"] = 77;  // the entry's own team_id is the fall-back
  const json out = list_events(client(), args);
  ASSERT_EQ(ids(out), (std::vector<int>{20}));
  EXPECT_EQ(out["events"][0]["team"], "Outer");
  EXPECT_EQ(out["events"][0]["team_id"], 77);
  // No team has id 5. An empty result has another shape: the note comes first and start_date and
  // end_date are absent, so callers must not rely on those keys.
  args["team_id"] = 5;
  EXPECT_EQ(dumps_line(list_events(client(), args)),
            R"({"note": "No games/practices parsed. Re-run with raw=true to inspect the )"
            R"(/user/calendars payload.", "count": 0, "events": []})");
}

TEST_F(CalendarToolTest, GameAndPracticeRecords) {
  const json events = list_events(client(), window())["events"];
  // Looks events up by id so that the checks below don't depend on the sort order. An id that
  // isn't there gives a null json, whose text matches none of the expected records.
  auto by_id = [&](int id) {
    for (const json& e : events) {
      if (e["id"] == id) return e;
    }
    return json();
  };
  // Arrival is the start less arrival_minutes: 17:00 less 45 minutes is 16:15. A score of -1 means
  // no score for that side, so "us" is null while "them" stays 2. A latitude of 0 is likewise
  // taken as missing, but -93.25 is kept. The field object has no id of its own, so 501 comes from
  // the game.
  EXPECT_EQ(
      dumps_line(by_id(1)),
      R"({"type": "game", "id": 1, "team": "U15 Blue", "opponent": "Rangers", "home_away": "home", )"
      R"("start": "2025-03-08T17:00:00Z", "end": "2025-03-08T18:30:00Z", "arrival": "2025-03-08T16:15:00Z", )"
      R"("arrival_minutes": 45, "uniform": "Blue", "field": {"name": "Riverside 3", "facility": "Riverside Park", )"
      R"("address": "1 River Rd", "map_url": "https://maps.example/1", "field_id": 501, "facility_id": 9, )"
      R"("pitch": "3", "lat": null, "lng": -93.25}, "league": "Metro", "score": {"us": null, "them": 2}, )"
      R"("canceled": false, "team_id": 999001})");
  // A game with little data: without is_home it counts as away, and with only a field_name the
  // field is plain text instead of an object. Any canceled_at value makes canceled true.
  EXPECT_EQ(
      dumps_line(by_id(2)),
      R"({"type": "game", "id": 2, "team": "U15 Blue", "opponent": "Colts", "home_away": "away", )"
      R"("start": "2025-03-01T02:00:00Z", "end": null, "arrival": null, "arrival_minutes": null, )"
      R"("uniform": null, "field": "Colt A", "league": null, "score": null, "canceled": true, "team_id": 999001})");
  // With -1 on both sides the whole score is null, not an object of two nulls.
  EXPECT_EQ(by_id(5)["score"], nullptr);
  EXPECT_EQ(
      dumps_line(by_id(10)),
      R"({"type": "practice", "id": 10, "team": "U15 Blue", "start": "2025-03-05T23:00:00Z", )"
      R"("end": "2025-03-06T00:30:00Z", "field": "Gym B", "canceled": false, "team_id": 999001})");
  // The field's own id wins over the practice's; a zero identifier is no pitch.
  EXPECT_EQ(by_id(11)["field"]["field_id"], 502);
  EXPECT_EQ(by_id(11)["field"]["pitch"], nullptr);
}

TEST(FieldLocation, TheEventsFieldIdOnlyWhenTheFieldHasNone) {
  // The return type is deduced as json by value, so the field is copied out before the temporary
  // record is destroyed.
  const auto field_of = [](json practice) { return shape_practice(practice, "T")["field"]; };
  EXPECT_EQ(field_of({{"field", {{"name", "A"}}}, {"field_id", 501}})["field_id"], 501);
  // The field's own id may be given as field_id, as here, or as id, as in practice 11 of kFeed;
  // either one beats the event's.
  EXPECT_EQ(field_of({{"field", {{"field_id", 7}}}, {"field_id", 501}})["field_id"], 7);
  // A field that is no object gets no location record from the event.
  EXPECT_EQ(field_of({{"field", "Gym"}, {"field_id", 501}}), nullptr);
}

// A practice needs only its own id, while a game's path also needs the team. Ids may be numbers or
// text, since both end up as path text.
TEST_F(CalendarToolTest, GetEventPathsAndErrors) {
  script().on("GET /practices/10", {{"id", 10}});
  script().on("GET /teams/999001/games/1", {{"id", 1}});
  EXPECT_EQ(get_event(client(), {{"event_type", "practice"}, {"event_id", 10}}),
            (json{{"id", 10}}));
  EXPECT_EQ(last().query, (json{{"populate", "assignment,assignment:options"}}));
  EXPECT_EQ(get_event(client(), {{"event_type", "game"}, {"event_id", "1"}, {"team_id", 999001}}),
            (json{{"id", 1}}));
  EXPECT_EQ(last().query, (json{{"populate", "league"}}));
  // Taken after the two good calls and compared at the end, to show that refused arguments never
  // reach the service.
  const std::size_t sent = script().requests.size();

  // A null message means that only the exception type matters. Those two cases hold ids with "/"
  // or "?", which would alter the request's path or query and must be refused instead of being
  // sent.
  struct Case {
    json args;
    const char* message;
  } cases[] = {
      {{{"event_type", "game"}, {"event_id", 1}}, "team_id is required for game events."},
      {{{"event_type", "game"}, {"event_id", 1}, {"team_id", ""}},
       "team_id is required for game events."},
      {{{"event_type", "event"}, {"event_id", 1}}, "event_type must be 'practice' or 'game'."},
      {{{"event_type", "practice"}, {"event_id", "10/../../comm/messages"}}, nullptr},
      {{{"event_type", "game"}, {"event_id", 1}, {"team_id", "1?x=2"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dumps_line(c.args));
    // Written as try and catch, not EXPECT_THROW, because the message has to be read. An exception
    // of another type is not caught here and fails the test.
    try {
      get_event(client(), c.args);
      ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  EXPECT_THROW(get_event(client(), {{"event_type", "practice"}}), MissingArgument);
  EXPECT_EQ(script().requests.size(), sent);
}

// Game 1 lists player 1 twice, present and then ABSENT, and the later row must win; the bare 5 is
// skipped. Practice 10 names its players under "player" and "id" instead of player_id. The second
// entry gives the same team id as text, so it must share the first one's roster. The third has no
// team object and stands as the team itself.
const char* kAttendanceFeed = R"([
  {"team": {"id": 999001, "name": "U15 Blue",
    "games": [
      {"id": 1, "start_datetime": "2025-03-08T17:00:00Z", "opponent_team_name": "Rangers",
       "player_availability": [
         {"player_id": 1, "status": "present"}, {"player_id": "17", "status": "Maybe", "notes": "n"},
         {"player_id": 2, "status": null, "notes": ""}, {"player_id": 1, "status": "ABSENT"}, 5]},
      {"id": 2, "start_datetime": "2025-03-07T17:00:00Z", "canceled_at": "x"},
      {"id": 3, "start_datetime": "2025-04-07T17:00:00Z"}],
    "practices": [{"id": 10, "name": "Skills", "player_availability":
       [{"player": 3, "status": "late"}, {"id": 2, "status": "failed"}]}]}},
  {"team": {"team_id": "999001", "team_name": "Again", "practices": [{"id": 11, "start_time": "2025-03-02T00:00:00Z"}]}},
  {"id": 5, "games": [{"id": 30, "start": "2025-03-03T10:00:00Z",
     "player_availability": [{"player_id": 9, "status": "injured"}]}]}
])";

class AttendanceToolTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    script().on("GET /user/calendars", parse_json(kAttendanceFeed));
    // The roster covers each place an id or name can be: player 3 has no player_id and is known
    // only by the id inside "player".
    script().on("GET /teams/999001", parse_json(R"({"team_players": [
      {"player_id": 1, "player": {"first_name": "Zoe", "last_name": "Z"}},
      {"player_id": 2, "player": {"name": "Al"}},
      {"player": {"id": 3, "first_name": "Cy"}}]})"));
    script().fail("GET /teams/5");
  }
};

// Rows come from the roster and the availability list together. In game 1, Al has a null status
// and Cy has no row at all, so both are "none" and no_response is 2. Zoe is absent, and 17, who
// isn't on the roster, is named "player 17". The known statuses are listed in totals even at zero,
// and others such as "maybe" follow them. An empty note becomes null.
TEST_F(AttendanceToolTest, RowsTotalsAndRequests) {
  const json out =
      get_attendance(client(), {{"start_date", "2025-03-01"}, {"end_date", "2025-03-10"}});
  EXPECT_EQ(out["count"], 4);
  std::vector<int> ids;
  for (const json& e : out["events"]) ids.push_back(e["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{10, 11, 30, 1}));  // no start first, canceled and late dropped
  EXPECT_EQ(
      dumps_line(out["events"][3]),
      R"({"type": "game", "id": 1, "team": "U15 Blue", "team_id": 999001, "title": "vs Rangers", )"
      R"("start": "2025-03-08T17:00:00Z", "no_response": 2, "totals": {"present": 0, "absent": 1, )"
      R"("late": 0, "injured": 0, "failed": 0, "none": 2, "maybe": 1}, "responses": [)"
      R"({"player_id": "2", "player": "Al", "status": "none", "note": null}, )"
      R"({"player_id": "3", "player": "Cy", "status": "none", "note": null}, )"
      R"({"player_id": "1", "player": "Zoe Z", "status": "absent", "note": null}, )"
      R"({"player_id": "17", "player": "player 17", "status": "maybe", "note": "n"}]})");
  EXPECT_EQ(out["events"][0]["title"], "Skills");
  // A missing start is given as empty text here, not as null.
  EXPECT_EQ(out["events"][0]["start"], "");
  EXPECT_EQ(out["events"][0]["totals"]["late"], 1);
  EXPECT_EQ(out["events"][0]["totals"]["failed"], 1);
  EXPECT_EQ(out["events"][1]["title"], "Practice");
  EXPECT_EQ(out["events"][1]["team"], "Again");
  // Practice 11 has no availability list, so all three rostered players count as not having
  // answered.
  EXPECT_EQ(out["events"][1]["no_response"], 3);
  // A team whose roster cannot be read still lists its availability rows.
  EXPECT_EQ(out["events"][2]["title"], "Game");
  EXPECT_EQ(out["events"][2]["responses"][0]["player"], "player 9");
  // One feed request and one roster request per distinct team id text.
  EXPECT_EQ(script().lines(),
            (std::vector<std::string>{"GET /user/calendars", "GET /teams/999001", "GET /teams/5"}));
  // Attendance asks for 200 events, not the default 100 of calendar_feed.
  EXPECT_EQ(script().requests[0].query["calendar_filter"]["limit"], 200);
  EXPECT_EQ(script().requests[0].query["calendar_filter"]["only_my_events"], true);
  EXPECT_EQ(script().requests[1].query, (json{{"populate", "team_players,team_players:player"}}));
}

// Each end of the window has its own default counted from today: 6 March plus 21 days is 27 March,
// and less 14 days is 20 February.
TEST_F(AttendanceToolTest, TeamFilterDefaultsRawAndEmpty) {
  json out = get_attendance(client(), {{"team_id", 5}, {"start_date", "2025-03-01"}});
  ASSERT_EQ(out["count"], 1);
  EXPECT_EQ(out["events"][0]["id"], 30);
  EXPECT_EQ(out["end_date"], "2025-03-27");
  out = get_attendance(client(), json::object());
  EXPECT_EQ(out["start_date"], "2025-02-20");
  EXPECT_EQ(get_attendance(client(), {{"raw", true}}), parse_json(kAttendanceFeed));
  EXPECT_EQ(
      dumps_line(get_attendance(client(), {{"team_id", "nope"}})),
      R"({"note": "No events with availability in range. Try raw=true.", "count": 0, "events": []})");
}

// The text form writes most availability rows from pieces made ahead; every
// kind of row must still give the bytes of the tree's text: statuses of each
// case and type (one named like a credential, which hides its total), notes
// of each type (one holding a credential), players the roster lacks, a row
// given twice, and names and ids that need escapes.
TEST_F(ToolTest, AttendanceTextIsTheTreeOfItForEveryKindOfRow) {
  script().on("GET /user/calendars", parse_json(R"([{"team": {"id": 4, "name": "T", "games": [
      {"id": 1, "start_datetime": "2025-03-08T17:00:00Z", "player_availability": [
        {"player_id": 1, "status": "present", "notes": {"text": "ok", "session_token": "s-1"}},
        {"player_id": 2, "status": "NONE"}, {"player_id": 3, "status": 5, "notes": 0.5},
        {"player_id": "17", "status": "Token"}, {"player_id": 18, "status": "token", "notes": "x"},
        {"player_id": 19, "status": ""}, {"player_id": 20, "status": "maybe"},
        {"player_id": "q\"1", "status": "Maybe"}, {"player_id": 22, "status": true},
        {"player_id": 23}, {"player_id": 2, "status": "late", "notes": null},
        {"player_id": 4, "status": "absent", "notes": "\u00e9 \"n\""}]},
      {"id": 2, "start_datetime": "2025-03-09T17:00:00Z"}]}}])"));
  script().on("GET /teams/4", parse_json(R"({"team_players": [
      {"player_id": 1, "player": {"first_name": "Zo\"e", "last_name": "\\ \u00dc \ud83c\udf89"}},
      {"player_id": 2, "player": {"name": "Al"}}, {"player_id": 3, "player": {}},
      {"player_id": 4, "player": {"name": "Bo\tb"}}, {"player_id": 22, "player": {"name": "Al"}}]})"));
  const json args = {{"start_date", "2025-03-01"}, {"end_date", "2025-03-10"}};
  // The tree is the reference. Credentials are hidden in it in place, as a separate step, because
  // get_attendance itself returns them unhidden; the text from write_tool_answer must come with
  // that already done.
  json tree = get_attendance(client(), args);
  hide_credentials(tree);
  std::string text;
  write_tool_answer(client(), *find_tool("get_attendance"), args, text);
  EXPECT_EQ(text, dumps_line(tree));
  EXPECT_EQ(text.find("s-1"), std::string::npos);
  const json& first = tree["events"][0];
  // Traced from the rows: player 2 is first NONE and then late, so only late counts. The two
  // "none" are player 19 with an empty status and 23 with no status. The number 5 and the value
  // true are counted under their text forms. The raw string needs the x delimiter because
  // "(hidden)" ends in a parenthesis and a quote, which would close a plain one.
  EXPECT_EQ(dumps_line(first["totals"]),
            R"({"present": 1, "absent": 1, "late": 1, "injured": 0, "failed": 0, "none": 2, )"
            R"x("true": 1, "token": "(hidden)", "maybe": 2, "5": 1})x");
  // Twelve rows are given, but player 2 appears twice and gets a single response.
  EXPECT_EQ(first["responses"].size(), 11);
  // The second game has no rows, so each of the five rostered players is a "none", including the
  // two who share the name Al: players are told apart by id.
  EXPECT_EQ(tree["events"][1]["no_response"], 5);
}

// Inputs are written as JSON text so that null can stand in the same table as the strings. "Maybe"
// is the case outside the known statuses: it is only lower-cased.
TEST(AvailabilityStatus, Table) {
  struct Case {
    const char* status;
    const char* out;
  } cases[] = {{"\"present\"", "present"}, {"\"Absent\"", "absent"}, {"\"LATE\"", "late"},
               {"\"injured\"", "injured"}, {"\"failed\"", "failed"}, {"\"\"", "none"},
               {"null", "none"},           {"\"Maybe\"", "maybe"},   {"\"none\"", "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(availability_status(parse_json(c.status)), c.out);
  }
}

}  // namespace
}  // namespace orvane
