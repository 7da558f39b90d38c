/*
 * Checks the team tools and their record functions against a scripted service. Each test sets the
 * account or the answers by path, calls a tool through the fixture's client, and compares the
 * result as a JSON line, which fixes the member order as well as the values. The recorded requests
 * show which sources were tried and in what order. The record functions are also called directly
 * on small JSON texts.
 */
#include "playmetrics_mcp/tool_team.h"

#include <gtest/gtest.h>

#include "playmetrics_mcp/testing/tool_test_fakes.h"

namespace orvane {
namespace {

using testing::ToolTest;

class TeamToolTest : public ToolTest {};

// Most members use an alternative key, such as team_id for id and org_name for club, so the test
// covers the later choices in the lookups of write_team.
TEST_F(TeamToolTest, ListTeamsUsesAccountTeamsFirst) {
  // The string beside the team is there to be skipped: the count below is 1, while the raw result
  // still contains it.
  script().account = {{"teams",
                       {{{"team_id", 7},
                         {"team_name", "U15"},
                         {"age_classification", "U15"},
                         {"gender", "Boys"},
                         {"season", "Fall"},
                         {"org_name", "Demo FC"},
                         {"role_name", "Manager"}},
                        "not a team"}}};
  const json out = list_teams(client(), json::object());
  EXPECT_EQ(dumps_line(out),
            R"({"count": 1, "teams": [{"id": 7, "name": "U15", "age_group": "U15", )"
            R"("gender": "Boys", "season": "Fall", "club": "Demo FC", "role": "Manager"}]})");
  // Teams found in the account must not cause any further GET.
  EXPECT_TRUE(script().requests.empty());
  EXPECT_EQ(list_teams(client(), {{"raw", true}}), script().account["teams"]);
}

// The three cases stop at successive stages: /user/teams answers, only /user/calendars answers,
// and neither does. They also cover an empty, a null and a missing teams member in the account.
TEST_F(TeamToolTest, ListTeamsFallsBackInOrder) {
  // The flags say which paths get a scripted answer; a path without one fails, which is what
  // starts the next fall-back.
  struct Case {
    const char* account;
    bool teams_ok, calendars_ok;
    std::vector<std::string> requests;
    const char* out;
  } cases[] = {
      {R"({"teams": []})",
       true,
       true,
       {"GET /user/teams"},
       R"({"count": 1, "teams": [)"
       R"({"id": 1, "name": "T", "age_group": null, "gender": null, "season": null, "club": null, "role": null}]})"},
      {R"({"teams": null})",
       false,
       true,
       {"GET /user/teams", "GET /user/calendars"},
       R"({"count": 1, "teams": [{"id": 2, "name": null, "age_group": null, "gender": null, "season": null, "club": null, "role": null}]})"},
      {R"({})",
       false,
       false,
       {"GET /user/teams", "GET /user/calendars"},
       R"({"count": 0, "teams": []})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    // Both the script and the client are renewed, so that no account or request from the previous
    // case carries over.
    script() = testing::DemoScript{};
    client_.reset();
    script().account = parse_json(c.account);
    // `data` is not a list, so `results` is the list.
    if (c.teams_ok)
      script().on("GET /user/teams", {{"results", {{{"id", 1}, {"name", "T"}}}}, {"data", "x"}});
    // This answer is a bare array, and its "ID" key is the last choice for a team's id.
    if (c.calendars_ok) script().on("GET /user/calendars", {{{"ID", 2}}});
    EXPECT_EQ(dumps_line(list_teams(client(), json::object())), c.out);
    EXPECT_EQ(script().lines(), c.requests);
    // The fall-back reads are sent without query parameters.
    EXPECT_EQ(script().requests.back().query, json::object());
  }
}

// Begins with no scripted answers, so both reads fail with 404 and the account is returned.
// Answers are then added from the later source to the earlier one, to show that each takes over
// from those behind it.
TEST_F(TeamToolTest, CurrentUserFallsBackToUserGetThenAccount) {
  script().account = {{"first_name", "Dana"}};
  // The fall-back messages are debug output, so the switch has to be on while stderr is captured.
  // It is removed again before the checks, so a failing check doesn't leave it set.
  env::set("PLAYMETRICS_DEBUG", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_current_user(client(), json::object()), script().account);
  const std::string log = ::testing::internal::GetCapturedStderr();
  env::unset("PLAYMETRICS_DEBUG");
  EXPECT_EQ(log,
            "[playmetrics-mcp] get_current_user: GET /auth/status failed (HTTP 404); using GET "
            "/user/get\n"
            "[playmetrics-mcp] get_current_user: GET /user/get failed (HTTP 404); using the "
            "account record\n");
  // Checked before the later calls add their own requests to the list.
  EXPECT_EQ(script().lines(), (std::vector<std::string>{"GET /auth/status", "GET /user/get"}));
  script().on("GET /user/get", {{"id", 3}});
  EXPECT_EQ(get_current_user(client(), json::object()), (json{{"id", 3}}));
  script().on("GET /auth/status", {{"token", "t"}});
  EXPECT_EQ(get_current_user(client(), json::object()), (json{{"token", "t"}}));
}

TEST_F(TeamToolTest, RosterRequestAndRaw) {
  const json team = {{"name", "U15 Blue"}, {"team_players", json::array()}, {"extra", 1}};
  script().on("GET /teams/12", team);
  // The "extra" member survives only in the raw form.
  EXPECT_EQ(get_roster(client(), {{"team_id", 12}, {"raw", true}}), team);
  EXPECT_EQ(last().query, (json{{"populate", std::string(ROSTER_POPULATE)}}));
  // The text id "12" reaches the same scripted path as the number 12 and comes back as text in
  // team_id.
  EXPECT_EQ(dumps_line(get_roster(client(), {{"team_id", "12"}})),
            R"({"team_id": "12", "team_name": "U15 Blue", "player_count": 0, )"
            R"("players": [], "staff": []})");
  // An array in place of a team object is read as an empty team and is not an error.
  script().on("GET /teams/13", json::array({1, 2}));
  EXPECT_EQ(get_roster(client(), {{"team_id", 13}})["team_name"], nullptr);
  EXPECT_THROW(get_roster(client(), json::object()), MissingArgument);
  EXPECT_THROW(get_roster(client(), {{"team_id", "12/../../comm/messages"}}), ApiError);
  // Counts the raw call, the call with "12" and the call for team 13. The two calls that threw
  // sent nothing.
  EXPECT_EQ(script().requests.size(), 3u);
}

TEST_F(TeamToolTest, PlayerRecords) {
  // A null record marks a case where only the rounded age is compared.
  struct Case {
    const char* entry;
    const char* record;
  } cases[] = {
      // Player id and jersey fall back to the player object when the entry's are false.
      {R"({"player_id": 0, "number": "", "position_id": 4, "player": {"id": 55, "first_name": "Ana",
          "last_name": null, "default_number": 9, "birth_date": "2011-02-03", "birth_year": 2011,
          "age": 14.43, "ineligibilities": [{"x": 1}]}})",
       R"({"player_id": 55, "name": "Ana", "jersey": 9, "position_id": 4, "birth_date": "2011-02-03", )"
       R"("birth_year": 2011, "age": 14.4, "ineligible": true, "contacts": []})"},
      // Without a player object the entry is the player; text age passes through.
      {R"({"player_id": 8, "number": 3, "id": 99, "first_name": " Bo ", "last_name": "Li",
          "age": "14", "ineligibilities": {"data": []}})",
       R"({"player_id": 8, "name": "Bo  Li", "jersey": 3, "position_id": null, "birth_date": null, )"
       R"("birth_year": null, "age": "14", "ineligible": false, "contacts": []})"},
      {R"({"player": {"id": 1, "age": 14}})",
       R"({"player_id": 1, "name": "", "jersey": null, "position_id": null, "birth_date": null, )"
       R"("birth_year": null, "age": 14, "ineligible": false, "contacts": []})"},
      {R"({"player": {"id": 1, "age": 14.45}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const json record = player_record(parse_json(c.entry));
    if (c.record) {
      EXPECT_EQ(dumps_line(record), c.record);
    } else {
      EXPECT_EQ(dumps_line(record["age"]), "14.4");  // 14.45 is stored as 14.4499...
    }
  }
}

// The same address appears under the entry and under the player, and each of the two lists has a
// contact without e-mail, so both kinds of duplicate occur.
TEST_F(TeamToolTest, ContactsComeFromThreePlacesDeduplicatedByEmail) {
  const json tp = parse_json(R"({
    "users": [{"first_name": "Tp", "email": "a@example.com"}, {"first_name": "NoMail2"},
              {"first_name": "Other", "email": "c@example.com", "mobile_number": "555"}],
    "player": {"id": 1,
      "users": [{"first_name": "Ann", "last_name": "A", "email": "a@example.com", "is_owner": true},
                {"first_name": "NoMail1", "last_name": null}, 7, "x"],
      "primary_contact": {"first_name": "Prim", "email": "p@example.com", "is_owner": 0}}})");
  // The player's users come first, so "Ann A" displaces "Tp", who has the same address, and
  // "NoMail1" displaces "NoMail2". The 7 and the "x" are skipped, and an is_owner of 0 becomes
  // false.
  EXPECT_EQ(
      dumps_line(player_record(tp)["contacts"]),
      R"([{"name": "Ann A", "email": "a@example.com", "phone": null, "account_owner": true}, )"
      R"({"name": "NoMail1", "email": null, "phone": null, "account_owner": false}, )"
      R"({"name": "Other", "email": "c@example.com", "phone": "555", "account_owner": false}, )"
      R"({"name": "Prim", "email": "p@example.com", "phone": null, "account_owner": false}])");
}

// Mixes duplicates by e-mail in different case, by name where the e-mail is empty, and blank
// records that must all stay.
TEST_F(TeamToolTest, StaffOrderAndDeduplication) {
  const json team = parse_json(R"({
    "coach_first_name": "Sam", "coach_last_name": null, "coach_email": "Sam@Example.com",
    "coach_mobile_number": "111",
    "coaches": [{"first_name": "Sam", "last_name": "S", "email": "sam@example.com", "can_admin": true},
                {"display_name": "Assistant", "title": "Assistant Coach"}, {}, {"name": ""}, "x"],
    "directors": [{"name": "Dir", "email": "d@example.com", "can_admin": 1}, {}],
    "managers": [{"name": "ASSISTANT", "email": ""}, {"name": "Mo", "email": "D@example.com"}]})");
  // Sam under coaches is dropped in favour of the head coach, although only the dropped record has
  // can_admin. "ASSISTANT" matches "Assistant" by name, and Mo's address matches that of Dir.
  // Three records with neither name nor e-mail remain, each with the role of its group.
  EXPECT_EQ(
      dumps_line(staff_records(team)),
      R"([{"name": "Sam", "role": "Head Coach", "email": "Sam@Example.com", "phone": "111", "is_admin": false}, )"
      R"({"name": "Assistant", "role": "Assistant Coach", "email": null, "phone": null, "is_admin": false}, )"
      R"({"name": "", "role": "Coach", "email": null, "phone": null, "is_admin": false}, )"
      R"({"name": "", "role": "Coach", "email": null, "phone": null, "is_admin": false}, )"
      R"({"name": "Dir", "role": "Director", "email": "d@example.com", "phone": null, "is_admin": true}, )"
      R"({"name": "", "role": "Director", "email": null, "phone": null, "is_admin": false}])");
  // An empty and a null coach name together make no head coach record.
  EXPECT_TRUE(staff_records(json{{"coach_first_name", ""}, {"coach_last_name", nullptr}}).empty());
}

// Two players are called "Zed", with ids 2 and 4, and must keep that order after sorting.
TEST_F(TeamToolTest, PlayersSortedByNameStable) {
  const json team = parse_json(R"({"team_players": [
    {"player_id": 1, "player": {"first_name": "bea"}},
    {"player_id": 2, "player": {"first_name": "Zed"}},
    {"player_id": 3, "player": {"first_name": "Al"}},
    {"player_id": 4, "player": {"first_name": "Zed"}}, "skip"]})");
  const json roster = roster_record(team, 5);
  // The "skip" string is not an object and is left out of the count.
  EXPECT_EQ(roster["player_count"], 4);
  std::vector<int> ids;
  for (const json& p : roster["players"]) ids.push_back(p["player_id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{3, 2, 4, 1}));  // by character code: upper case first
}

}  // namespace
}  // namespace orvane
