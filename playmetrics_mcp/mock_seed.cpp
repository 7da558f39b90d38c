// The demo club's seed. Member order follows the live service's records, since
// ordered JSON keeps it all the way to the tool results and the file.
#include "playmetrics_mcp/mock_seed.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/time_util.h"

namespace orvane::mock {
namespace {

// The cast. Automated senders carry "no-reply" (marketing also "marketing");
// people and league offices carry none of the automated markers.
const Person kManager{"Dana Whitfield", "dana.whitfield@example.com"};
const Person kCoManager{"Sam Okafor", "sam.okafor@example.com"};
const Person kDirector{"Priya Raman", "director.raman@example.org"};
const Person kCoach{"Marco Reyes", "coach.reyes@example.org"};
const Person kParent{"Laura Brennan", "laura.brennan@example.net"};
const Person kOperations{"Club Operations", "operations-no-reply@demofc.example"};
const Person kMarketing{"Demo FC Marketing", "marketing-no-reply@demofc.example"};
const Person kScheduling{"League Scheduling", "scheduling@metroleague.example"};
const Person kRegistrar{"League Registrar", "registrar@metroleague.example"};
// Stored as the team's own address in the team record; no seeded or injected message is sent from
// it.
constexpr const char* kTeamEmail = "u15-boys-blue@demofc.example";
constexpr const char* kClubName = "Demo Football Club";
// The demo club plays in the US Central zone, so its UTC-seeded evening
// practices read as evening practices on any machine.
constexpr const char* kClubTimeZone = "America/Chicago";

// Player 5's family is the parent who writes to the manager.
const std::vector<std::string> kPlayers = {
    "Ethan Cole",     "Noah Patel",  "Liam Novak",    "Mason Reid",    "Leo Brennan",
    "Lucas Ferreira", "Owen Price",  "Caleb Nguyen",  "Henry Walsh",   "Aiden Kowalski",
    "Isaac Moreno",   "Julian Hart", "Gabriel Stone", "Mateo De Luca",
};

// Seconds in one UTC day; the unit for message ages and for the weekday arithmetic in
// next_weekday.
constexpr std::int64_t kDay = 86400;
// Ninety minutes in seconds, added to the start of games and practices alike: a 15:00 start ends
// at 16:30.
constexpr std::int64_t kEventLength = 5400;

// Drops spaces only, so dots and other characters stay: "Mateo.De Luca" becomes "mateo.deluca".
std::string lower_no_blanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The last member's key is itself an argument: coaches and directors pass "head_coach", managers
// pass "can_admin". The key must differ from the fixed ones above it, since an object holds each
// key once.
json staff(int id, const Person& person, const std::string& mobile, const std::string& title,
           const char* flag, bool flag_value) {
  const auto [first, last] = split_name(person.name);
  return {{"id", id},          {"name", person.name},   {"first_name", first},
          {"last_name", last}, {"email", person.email}, {"mobile_number", mobile},
          {"title", title},    {flag, flag_value}};
}

json role(const char* id, const char* type) {
  return {{"id", id}, {"type", type}, {"name", kClubName}, {"club_id", 1}};
}

// The login route answers this record, and send_message takes the sender's first name, last name
// and email from it. The email must therefore stay the manager's own, as seeded_message compares
// against the same address to tell sent from received. current_role_id must also name the role
// stored in current_role.
json account_record() {
  const auto [first, last] = split_name(kManager.name);
  return {
      {"id", 9001},
      {"club_id", 1},
      {"email", kManager.email},
      {"first_name", first},
      {"last_name", last},
      {"title", "Team Manager"},
      {"mobile_number", "+15550111"},
      {"image_url", ""},
      {"is_admin", false},
      {"access_key", kAccessKey},
      {"client_type", "desktop"},
      {"current_role_id", "Manager_1"},
      {"current_role", role("Manager_1", "Manager")},
      {"roles", json::array({role("Manager_1", "Manager"), role("Parent_1", "Parent")})},
      {"club", {{"id", 1}, {"name", kClubName}, {"timezone", kClubTimeZone}}},
      {"teams",
       json::array(
           {{{"id", kTeamId}, {"name", kTeamName}, {"club_id", 1}, {"title", "Team Manager"}}})},
      {"num_teams", 1}};
}

json guardian(int i, const std::string& first, const std::string& last) {
  const std::string mobile = "+1555" + std::to_string(2000 + i);  // i is 1..14
  return {
      {"id", 1000 + i},          {"first_name", "Parent"},
      {"last_name", last},       {"email", lower_no_blanks(first + "." + last) + "@example.com"},
      {"mobile_number", mobile}, {"is_owner", true}};
}

// i counts from 1, so the roster entry is i - 1; passing 0 would wrap to a huge index. Shirt
// numbers are i + 3, giving "4" for player 1 and "17" for player 14, as text. The one guardian
// record is stored twice, under users and as primary_contact. Birth year and age are constants
// that do not follow the seed time.
json team_player(int i) {
  const auto [first, last] = split_name(kPlayers[static_cast<std::size_t>(i - 1)]);
  const json parent = guardian(i, first, last);
  const std::string number = std::to_string(i + 3);
  return {{"team_id", kTeamId},
          {"player_id", i},
          {"number", number},
          {"position_id", 0},
          {"player",
           {{"id", i},
            {"first_name", first},
            {"last_name", last},
            {"gender", "M"},
            {"birth_date", nullptr},
            {"birth_year", 2011},
            {"age", 14.4},
            {"default_number", number},
            {"image_url", ""},
            {"users", json::array({parent})},
            {"primary_contact", parent},
            {"ineligibilities", json::array()}}}};
}

// The lists here (coaches, managers, directors, team_players) are what GET /teams/<id> leaves out
// when a populate list does not name them; the plain members are answered either way. A new list
// or object member therefore becomes a relation that such callers must ask for by name.
json team_record() {
  const auto [coach_first, coach_last] = split_name(kCoach.name);
  json players = json::array();
  // Roster order sets the player ids 1 to 14, which the availability rows and the recipient list
  // count through in the same way.
  for (int i = 1; i <= static_cast<int>(kPlayers.size()); ++i) players.push_back(team_player(i));
  return {{"id", kTeamId},
          {"club_id", 1},
          {"season_id", 1},
          {"sport", "Soccer"},
          {"name", kTeamName},
          {"email", kTeamEmail},
          {"gender", "M"},
          {"coach_first_name", coach_first},
          {"coach_last_name", coach_last},
          {"coach_email", kCoach.email},
          {"coach_mobile_number", "+15550100"},
          {"coaches", json::array({staff(11, kCoach, "+15550100", "", "head_coach", true)})},
          {"managers",
           json::array({staff(12, kManager, "+15550111", "Team Manager", "can_admin", true),
                        staff(13, kCoManager, "+15550112", "Co-Manager", "can_admin", true)})},
          {"directors", json::array({staff(14, kDirector, "+15550113", "", "head_coach", false)})},
          {"team_players", players},
          {"num_players", static_cast<int>(kPlayers.size())}};
}

json field(int id, const char* name, const char* facility, const char* address) {
  return {{"id", id},
          {"name", name},
          {"display_name", name},
          {"facility_name", facility},
          {"facility_address", address},
          {"facility_map_url", ""},
          {"closures", json::array()}};
}

// practice() writes this field's id 501 as a literal, so the two must change together.
json home_field() {
  return field(501, "Riverside 3", "Riverside Park", "400 Riverside Dr, Springfield");
}
json away_field() {
  return field(502, "Colt Field A", "City Sportsplex", "88 Sportsplex Way, Rivertown");
}

// One row per player in roster order; `status_of(i)` gives player i's answer.
template <typename StatusOf>
json availability(const std::string& stamp, StatusOf status_of) {
  // Players who have not answered still get a row, with an empty status. set_availability then
  // finds the row by player_id and updates it in place, and appends a new one only for a player
  // without a row.
  json rows = json::array();
  for (int i = 1; i <= static_cast<int>(kPlayers.size()); ++i) {
    rows.push_back(
        {{"player_id", i}, {"status", status_of(i)}, {"notes", ""}, {"updated_at", stamp}});
  }
  return rows;
}

// start is in epoch seconds. The field's id and name are copied out of place, so they cannot
// disagree with the embedded field record. Lookups by path use id; team_game_id is a separate
// number.
json game(int id, int team_game_id, std::int64_t start, const json& place, bool is_home,
          const char* opponent, int arrival, const char* uniform, json player_availability) {
  return {{"id", id},
          {"team_game_id", team_game_id},
          {"team_id", kTeamId},
          {"club_id", 1},
          {"start_datetime", iso(static_cast<double>(start))},
          {"end_datetime", iso(static_cast<double>(start + kEventLength))},
          {"field_id", place["id"]},
          {"field_name", place["name"]},
          {"field", place},
          {"is_home", is_home},
          {"opponent_team_name", opponent},
          {"my_team_score", -1},
          {"opponent_team_score", -1},
          {"arrival_minutes", arrival},
          {"canceled_at", nullptr},
          {"archived_at", nullptr},
          {"league", {{"name", "Metro U15 Division 2"}}},
          {"extra", {{"game_type", "League"}, {"uniform", uniform}}},
          {"player_availability", std::move(player_availability)},
          {"starters", nullptr},
          {"guest_team_players", json::array()}};
}

// Practices name their times start_time and end_time, where games use start_datetime and
// end_datetime; code that reads both kinds must pick the key by kind.
json practice(int id, std::int64_t start, json player_availability) {
  return {{"id", id},
          {"team_id", kTeamId},
          {"start_time", iso(static_cast<double>(start))},
          {"end_time", iso(static_cast<double>(start + kEventLength))},
          {"field_id", 501},
          {"location", ""},
          {"field", home_field()},
          {"canceled_at", nullptr},
          {"extra", {{"reminders", ""}}},
          {"practice_drills", json::array()},
          {"player_availability", std::move(player_availability)}};
}

// Each message starts its own thread, since thread_id equals id. All seeded senders share the
// sender id 5000, so the email is what tells them apart.
json seeded_message(int id, double now, int days_ago, const Person& from, const char* title,
                    const char* body, int reach) {
  const auto [first, last] = split_name(from.name);
  // Whole days are subtracted from now, so messages with the same days_ago get exactly the same
  // sent_at.
  const double sent = now - days_ago * static_cast<double>(kDay);
  // A received message carries a message_recipient object with a null read_at, and a sent one
  // carries null. send_message and inject follow the same convention when they add messages.
  const bool received = from.email != kManager.email;
  return {{"id", id},
          {"thread_id", id},
          {"sent_at", iso(sent)},
          {"created_at", iso(sent - 300)},
          {"title", title},
          {"body", body},
          {"sender",
           {{"id", 5000},
            {"first_name", first},
            {"last_name", last},
            {"name", from.name},
            {"display_name", from.name},
            {"email", from.email}}},
          {"recipient_list", recipient_numbers(reach)},
          {"recipients", json::array()},
          {"cc_list", json::array()},
          {"bcc_list", json::array()},
          {"extra", {{"team_tags", json::array({kTeamId})}}},
          {"message_recipient", received ? json{{"id", id}, {"read_at", nullptr}} : json(nullptr)},
          {"read_at", nullptr},
          {"deleted_at", nullptr},
          {"can_reply", true},
          {"type", ""}};
}

// Ids 60001 to 60006 stay below kFirstSeq, so the ids that next_seq hands out, from 70001 on,
// cannot collide with them. The list runs from oldest to newest, and messages 60003 and 60004,
// like 60005 and 60006, share a send time. The weekdays in the texts are fixed words and do not
// follow now.
json seeded_messages(double now) {
  return json::array(
      {seeded_message(60001, now, 4, kCoach, "Welcome to the season",
                      "Great to have everyone back. Training plan attached.", 18),
       seeded_message(60002, now, 3, kOperations, "Field closure - Tuesday",
                      "Grass fields closed Tuesday for aeration. Turf open.", 130),
       seeded_message(60003, now, 2, kCoach, "Mark availability for Saturday",
                      "Please mark yourselves for Saturday's home game vs Rangers.", 18),
       seeded_message(60004, now, 2, kMarketing, "Holiday store is open - team gear 20% off",
                      "Shop the Demo FC holiday store. Hoodies, scarves, more. 20% off through "
                      "Sunday.",
                      240),
       seeded_message(60005, now, 1, kParent, "Kit color for Saturday?",
                      "Quick question - which kit color for Saturday's home game?", 1),
       seeded_message(60006, now, 1, kRegistrar, "Roster lock reminder",
                      "Rosters lock Friday 5pm. Ensure all players are approved.", 22)});
}

// The ids fall in separate ranges so that one number names one recipient: 1 for the whole team,
// 101 to 114 for the players, 205 for the parent. A roster of more than 104 players would run into
// 205.
json recipients() {
  // The brace depth matters: this gives [{"name": "U15 Boys Blue"}], while one pair of braces
  // fewer would give a list holding the two-element list ["name", "U15 Boys Blue"].
  const json teams = json::array({{{"name", kTeamName}}});
  json out = json::array({{{"id", 1},
                           {"recipient_id", 1},
                           {"name", std::string(kTeamName) + " (whole team)"},
                           {"type", "team"},
                           {"teams", teams}}});
  for (int i = 1; i <= static_cast<int>(kPlayers.size()); ++i) {
    out.push_back({{"id", 100 + i},
                   {"recipient_id", 100 + i},
                   {"name", kPlayers[static_cast<std::size_t>(i - 1)]},
                   {"type", "player"},
                   {"teams", teams}});
  }
  // The parent who writes to the manager can be answered directly.
  out.push_back({{"id", 205},
                 {"recipient_id", 205},
                 {"name", kParent.name},
                 {"email", kParent.email},
                 {"type", "guardian"},
                 {"teams", teams}});
  return out;
}

}  // namespace

// This and players() return references to objects built during program start-up, so static
// initialisers in other source files must not call them: the order between files is not fixed.
const Person& manager() { return kManager; }

const std::vector<std::string>& players() { return kPlayers; }

// "Mateo De Luca" gives {"Mateo", "De Luca"}. A name that begins with a blank gets an empty first
// part.
std::pair<std::string, std::string> split_name(const std::string& name) {
  const auto blank = name.find(' ');
  // Without this check blank + 1 would wrap round to 0, and a one-word name would come back as
  // both first and last name.
  if (blank == std::string::npos) return {name, ""};
  return {name.substr(0, blank), name.substr(blank + 1)};
}

json recipient_numbers(int reach) {
  json out = json::array();
  // A reach of 18 gives 9000 to 9017; zero or a negative reach still gives [9000].
  for (int n = 0; n < std::max(reach, 1); ++n) out.push_back(9000 + n);
  return out;
}

// Works on whole UTC days counted from 1970-01-01 and adds the hour last. With epoch 0, weekday 5
// and hour 15, today is 3 and days is 2, giving 2 * 86400 + 54000 = 226800, the Saturday at 15:00.
// Neither weekday nor hour is range-checked.
std::int64_t next_weekday(double epoch, int weekday, int hour) {
  const auto t = static_cast<std::int64_t>(std::floor(epoch));
  // Integer division truncates toward zero, so times before 1970 need the shifted form to round
  // down: t = -1 gives day -1, where a plain division would give 0.
  const std::int64_t day = t >= 0 ? t / kDay : (t - kDay + 1) / kDay;
  // Day 0 must give 3, Thursday when Monday is 0. Adding 7 before the second remainder keeps the
  // result in 0 to 6 for negative days too.
  const int today = static_cast<int>(((day + 3) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  // The difference may be negative: from Saturday (5) to Monday (0) it is -5, which becomes 2 days
  // ahead.
  int days = ((weekday - today) % 7 + 7) % 7;
  // On the asked weekday itself the result moves a full week on, even when the hour has not yet
  // come, so a seeded event is never on the day of the seeding.
  if (days == 0) days = 7;
  return day * kDay + days * kDay + static_cast<std::int64_t>(hour) * 3600;
}

json demo_state(double now) {
  // The first game is 1 to 7 days ahead and the second 8 to 14, so they keep their order whatever
  // day the state is seeded.
  const std::int64_t sat = next_weekday(now, 5, 15);
  const std::int64_t sun_next = next_weekday(now, 6, 18) + 7 * kDay;
  // Midnight UTC is 18:00 or 19:00 the day before in the club's zone, so this practice falls on
  // Tuesday evening there and the next one on Wednesday evening. When seeded on a Wednesday UTC,
  // this one is 7 days off and the Thursday one only 1, so store order is not always date order.
  const std::int64_t wed = next_weekday(now, 2, 0);
  const std::int64_t thu = next_weekday(now, 3, 0);
  const std::string stamp = iso(now);

  // The first game has nine players present, one absent and four without an answer; the second has
  // all fourteen present.
  json games = json::array(
      {game(
           8001, 90001, sat, home_field(), true, "Rangers United", 45, "Blue",
           availability(stamp, [](int i) { return i <= 9    ? "present"
                                                  : i == 10 ? "absent"
                                                            : ""; })),
       game(8002, 90002, sun_next, away_field(), false, "City Colts", 60, "White",
            availability(stamp, [](int) { return "present"; }))});
  // The first practice has eleven present and three without an answer; nobody has answered for the
  // second.
  json practices = json::array(
      {practice(7001, wed, availability(stamp, [](int i) { return i <= 11 ? "present" : ""; })),
       practice(7002, thu, availability(stamp, [](int) { return ""; }))});

  // next_seq adds one before it hands out an id, so kFirstSeq itself is never given to a message.
  // The other keys are the names under which the routes look up their part of the state, so a
  // renamed key must change there too.
  return {{"seq", kFirstSeq},
          {"account", account_record()},
          {"team", team_record()},
          {"games", std::move(games)},
          {"practices", std::move(practices)},
          {"messages", seeded_messages(now)},
          {"recipients", recipients()},
          {"recipient_lists", json::array()}};
}

// Built once at the first call, which the language makes thread-safe, and kept until exit, so
// callers may hold the reference. inject takes the first entry whose kind matches, so kinds must
// be unique.
const std::vector<InjectTemplate>& inject_templates() {
  static const std::vector<InjectTemplate> templates = [] {
    // Taken from the roster so that the parent's question follows a change of player 5's name;
    // today the title reads "What time should Leo arrive Saturday?".
    const std::string player5 = split_name(kPlayers[4]).first;
    std::vector<InjectTemplate> out = {
        {"avail", kCoach, "Short for the tournament - check availability", 18,
         "Team - we only have 8 players marked available for the weekend tournament and no guest "
         "players lined up. Please have everyone update PlayMetrics tonight so we know if we can "
         "field a team."},
        {"change", kScheduling, "Time change - Saturday U15 Boys Blue vs Rangers United", 6,
         "The Saturday home game against Rangers United has moved from 10:00 AM to 12:30 PM to "
         "free up referees. Please update your team calendar and let families know. Arrival 45 "
         "min prior."},
        {"deadline", kRegistrar, "Guest player requests due Thursday 12:00 PM", 22,
         "Reminder to all team managers: guest player requests for this weekend must be "
         "submitted through the portal by Thursday 12:00 PM. Late requests will not be "
         "processed."},
        {"question", kParent, "What time should " + player5 + " arrive Saturday?", 1,
         "Hi - sorry if I missed this. What's the arrival time for Saturday's home game, and "
         "which color kit? Thanks!"},
        {"spam", kMarketing, "Winter camp registration is OPEN - save 15% this week!", 240,
         "Give your player a head start this winter! Demo FC Winter Camp runs Dec 27-30. "
         "Register by Sunday for 15% off. Limited spots. Click here to sign up. Go Demo FC!"},
        {"weather", kOperations, "Field closure - all grass fields CLOSED today", 130,
         "Due to heavy overnight rain, ALL grass fields are CLOSED today. Turf sessions may "
         "proceed. Coaches and managers, please notify your groups. - Demo FC Operations"},
    };
    return out;
  }();
  return templates;
}

std::vector<std::string> inject_kinds() {
  std::vector<std::string> kinds;
  for (const auto& t : inject_templates()) kinds.push_back(t.kind);
  // Sorts the returned copy, so the choices listed in the unknown-kind error stay in order even if
  // a template is added out of place.
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

}  // namespace orvane::mock
