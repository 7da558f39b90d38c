/*
 * Checks the offline store from outside: seeded state, answers to requests, writes, injections and
 * bad files. The tests work on a real file in a temporary folder and a clock that moves only when
 * told, so ids, stamps and counts can be given as exact values. Fixture stores share that file, so
 * a test proves a change was saved by creating a second store and reading it back. Many checks
 * compare dumps_line text rather than parsed values, which pins the order of members as well as
 * their content. Expected numbers build on the seed: seq starts at 70000, with six messages, two
 * games, two practices and fourteen players.
 */
#include "playmetrics_mcp/mock_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "common/atomic_file.h"
#include "common/json_util.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/mock_seed.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Saturday 2026-01-03 12:00:00 UTC.
constexpr double kSaturdayNoon = 1767441600.0;

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and the
// clock back at noon. The first store a test creates therefore seeds the file, unless the test has
// written one beforehand.
class MockStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "mock.json"; }
  // Each call makes another store on the same file, which stands for another client. Stores keep a
  // pointer to clock_, so a later clock_.advance is seen by stores that already exist.
  MockStore store() const { return MockStore(file(), clock_); }

  TempDir dir_;
  // Must outlive the stores of a test, as the store holds only a pointer to it. Stores are locals
  // of the test body, so they are gone before the fixture's members are destroyed.
  FakeClock clock_{kSaturdayNoon};
};

// Turns a stored ISO stamp into epoch seconds so that tests can do arithmetic on it. A text that
// doesn't parse is recorded as a failure and the test goes on; a value that isn't a string makes
// get throw.
int64_t epoch(const json& text) {
  std::int64_t out = 0;
  EXPECT_TRUE(parse_iso(text.get<std::string>(), out)) << text;
  return out;
}

// The message of the ApiError (status 404) that `call` throws.
std::string expect_404(const std::function<void()>& call) {
  // Only ApiError is caught: another exception type passes through and fails the test under its
  // own message.
  try {
    call();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 404);
    return e.what();
  }
  // ADD_FAILURE rather than FAIL, because FAIL returns without a value and can't be used in a
  // function that returns a string. The empty text then fails the caller's comparison too.
  ADD_FAILURE() << "no error";
  return "";
}

TEST(NextWeekday, NeverTodayAlwaysAtTheHourWithinAWeek) {
  // Weekdays count from Monday as 0, so Saturday is 5. Asked on a Saturday for weekday 5 the
  // answer is 7 days ahead and not 0, even though 15:00 is still to come at noon; Sunday (6) is 1
  // day ahead, Monday (0) is 2 and Friday (4) is 6.
  const std::int64_t midnight = 1767398400;  // Saturday 2026-01-03 00:00 UTC
  struct Case {
    int weekday, hour;
    std::int64_t days;
  } cases[] = {{5, 15, 7}, {6, 18, 1}, {0, 0, 2}, {2, 0, 4}, {3, 9, 5}, {4, 23, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE("weekday " + std::to_string(c.weekday));
    EXPECT_EQ(mock::next_weekday(kSaturdayNoon, c.weekday, c.hour),
              midnight + c.days * 86400 + c.hour * 3600);
  }
  // Late on a Friday, Saturday is the next day.
  EXPECT_EQ(mock::next_weekday(midnight - 1, 5, 15), midnight + 15 * 3600);
}

TEST_F(MockStoreTest, SeedsTheFileWholeWithIndentOneAndPrivateMode) {
  MockStore s = store();
  const json& st = s.state();
  // Compares the whole text, so the file must hold exactly what dumps_file makes of the state in
  // memory.
  EXPECT_EQ(read_text(file()), dumps_file(st));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask keeps the nine permission bits: the owner may read and write, nobody else may do
  // either.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::vector<std::string> keys;
  for (const auto& [k, v] : st.items()) keys.push_back(k);
  // The order is part of the check: json keeps members in the order they were added, and "seq"
  // comes first although it would sort last.
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "account", "team", "games", "practices",
                                            "messages", "recipients", "recipient_lists"}));
  EXPECT_EQ(st["seq"], 70000);
  EXPECT_EQ(st["account"]["id"], 9001);
  EXPECT_EQ(st["account"]["teams"][0]["id"], 999001);
  // The club's zone makes the UTC-seeded practices read as evening practices.
  EXPECT_EQ(st["account"]["club"]["timezone"], "America/Chicago");
  EXPECT_EQ(st["team"]["team_players"].size(), 14u);
  EXPECT_EQ(st["team"]["num_players"], 14);

  // Seeded times: Saturday's game a week out (never today), Sunday's a week later.
  const std::int64_t midnight = 1767398400;
  // With now on Saturday 3 January, this is Saturday the 10th at 15:00 UTC; the second game is on
  // Sunday the 11th at 18:00 and lasts 5400 seconds, or 90 minutes.
  EXPECT_EQ(epoch(st["games"][0]["start_datetime"]), midnight + 7 * 86400 + 15 * 3600);
  EXPECT_EQ(epoch(st["games"][1]["start_datetime"]), midnight + 8 * 86400 + 18 * 3600);
  EXPECT_EQ(epoch(st["games"][1]["end_datetime"]) - epoch(st["games"][1]["start_datetime"]), 5400);
  // Midnight UTC on Wednesday 7 January is 18:00 on Tuesday in Chicago, six hours behind in
  // winter. A reader that skips the club's zone would show this practice on the wrong day.
  EXPECT_EQ(epoch(st["practices"][0]["start_time"]), midnight + 4 * 86400);
  EXPECT_EQ(epoch(st["practices"][1]["start_time"]), midnight + 5 * 86400);

  // Availability: game 1 has 9 present, player 10 absent, 11-14 unanswered.
  std::string statuses;
  // Folds the rows into one letter each, so a single comparison covers their number, order and
  // status. A status other than "present" or "absent" becomes '-'.
  for (const auto& row : st["games"][0]["player_availability"]) {
    statuses += row["status"] == "present" ? 'P' : row["status"] == "absent" ? 'A' : '-';
  }
  EXPECT_EQ(statuses, "PPPPPPPPPA----");
}

TEST_F(MockStoreTest, CastFollowsTheAddressRules) {
  MockStore s = store();
  const json& st = s.state();
  std::set<std::string> addresses;
  for (const auto& tp : st["team"]["team_players"]) {
    const json& player = tp["player"];
    const json& guardian = player["users"][0];
    // The guardian is stored twice, in users and as primary_contact, and both copies must be
    // equal.
    EXPECT_EQ(guardian, player["primary_contact"]);
    EXPECT_EQ(guardian["first_name"], "Parent");
    EXPECT_EQ(guardian["last_name"], player["last_name"]);
    // Shirt numbers are texts, three above the player id: player 1 wears "4" and player 14 wears
    // "17".
    EXPECT_EQ(tp["number"], std::to_string(tp["player_id"].get<int>() + 3));
    addresses.insert(guardian["email"].get<std::string>());
  }
  // Player 14's last name has a blank: the guardian's address drops it.
  EXPECT_EQ(st["team"]["team_players"][13]["player"]["last_name"], "De Luca");
  EXPECT_EQ(st["team"]["team_players"][13]["player"]["users"][0]["email"],
            "mateo.deluca@example.com");
  EXPECT_EQ(st["team"]["team_players"][0]["player"]["users"][0]["mobile_number"], "+15552001");
  // A set drops duplicates, so a size of 14 proves that no two guardians share an address.
  EXPECT_EQ(addresses.size(), 14u);

  // Tells automated senders by a marker anywhere in the address. The seed has to offer both sorts,
  // so that code which filters such mail has something to drop and something to keep.
  const auto automated = [](const std::string& email) {
    for (const char* marker :
         {"no-reply", "noreply", "donotreply", "do-not-reply", "marketing", "notifications@"}) {
      if (email.find(marker) != std::string::npos) return true;
    }
    return false;
  };
  for (const auto& m : st["messages"]) {
    const std::string name = m["sender"]["name"];
    const std::string email = m["sender"]["email"];
    SCOPED_TRACE(name);
    EXPECT_TRUE(email.find("example") != std::string::npos);
    // Compares two booleans, so it fails both ways: when a person's address carries a marker, and
    // when one of the two automated senders lacks one.
    EXPECT_EQ(automated(email), name == "Club Operations" || name == "Demo FC Marketing");
    if (name == "Demo FC Marketing") {
      // Stricter than the check above, which an address with just "no-reply" would also pass.
      EXPECT_NE(email.find("marketing"), std::string::npos);
    }
    EXPECT_TRUE(m["message_recipient"].is_object());
    // Seeded senders have an id; the injected ones have none, as the inject test checks.
    EXPECT_EQ(m["sender"]["id"], 5000);
  }
  EXPECT_EQ(st["messages"][4]["sender"]["first_name"], "Laura");
  EXPECT_EQ(st["messages"][4]["recipient_list"], json::array({9000}));
  EXPECT_EQ(epoch(st["messages"][0]["sent_at"]),
            static_cast<std::int64_t>(kSaturdayNoon) - 4 * 86400);
  // Written five minutes before it was sent. Injected messages use two minutes instead.
  EXPECT_EQ(epoch(st["messages"][0]["sent_at"]) - epoch(st["messages"][0]["created_at"]), 300);
  EXPECT_EQ(st["recipients"].size(), 16u);
  EXPECT_EQ(st["recipients"][15]["name"], "Laura Brennan");
  EXPECT_EQ(st["recipients"][0]["type"], "team");
  EXPECT_EQ(st["recipients"][1], json::parse(R"({"id": 101, "recipient_id": 101,
      "name": "Ethan Cole", "type": "player", "teams": [{"name": "U15 Boys Blue"}]})"));
}

TEST_F(MockStoreTest, ReadRoutesAnswerTheLiveShapes) {
  MockStore s = store();
  // A copy, not a reference: state() is valid only until the store's next call, and this value is
  // compared after every case below. The lambdas capture it by reference, so it has to outlive the
  // table.
  const json st = s.state();
  // The requests vary in form on purpose: lower-case method, no leading slash, doubled slashes, a
  // query on the path. The team id in the path isn't checked, so /teams/12345 and /teams/1 both
  // answer the one team. Without a populate query the team comes whole.
  struct Case {
    const char* method;
    const char* path;
    json query;
    // Returns void, which lets the checks use ASSERT_EQ: on failure it returns from the lambda at
    // once, before an index into a list that is too short.
    std::function<void(const json&)> check;
  } cases[] = {
      {"post", "/auth/login", nullptr,
       [](const json& a) { EXPECT_EQ(dumps_line(a), R"({"status": "ok"})"); }},
      {"POST", "firebase/user/login", nullptr, [&](const json& a) { EXPECT_EQ(a, st["account"]); }},
      {"GET", "/auth/status", nullptr, [](const json& a) { EXPECT_TRUE(a["token"].is_string()); }},
      {"GET", "/comm/fb_unread_counts", nullptr,
       [](const json& a) {
         EXPECT_EQ(dumps_line(a),
                   R"({"messages": 6, "notifications": 0, "messages_since_last_read": 0})");
       }},
      {"GET", "/teams/999001?populate=x", nullptr,
       [&](const json& a) { EXPECT_EQ(a, st["team"]); }},
      {"GET", "/teams/12345", nullptr, [&](const json& a) { EXPECT_EQ(a, st["team"]); }},
      {"GET", "/teams/1", json{{"populate", "team_players:player,coaches,team_players"}},
       [&](const json& a) {
         // Only the named relations come along; the team's own members all do.
         json want = st["team"];
         // What remains of the team is its plain members plus team_players and coaches, the two
         // relations that were asked for.
         want.erase("managers");
         want.erase("directors");
         EXPECT_EQ(dumps_line(a), dumps_line(want));
       }},
      {"GET", "/teams/1", json{{"populate", ""}},
       [&](const json& a) {
         // A blank populate is not the same as none: it names no relation, so the plain members
         // stay and the relations go.
         EXPECT_EQ(a["name"], st["team"]["name"]);
         EXPECT_FALSE(a.contains("team_players"));
       }},
      {"GET", "//teams//1//", nullptr, [&](const json& a) { EXPECT_EQ(a, st["team"]); }},
      {"GET", "/teams/1/games/8002", nullptr, [&](const json& a) { EXPECT_EQ(a, st["games"][1]); }},
      {"GET", "/practices/7001", nullptr, [&](const json& a) { EXPECT_EQ(a, st["practices"][0]); }},
      {"GET", "/comm/messages/60003", nullptr,
       [&](const json& a) { EXPECT_EQ(a, st["messages"][2]); }},
      {"GET", "/comm/recipients", nullptr, [&](const json& a) { EXPECT_EQ(a, st["recipients"]); }},
      {"GET", "/comm/recipient_lists", nullptr, [](const json& a) { EXPECT_EQ(a, json::array()); }},
      {"GET", "/comm/notifications/updates/0", nullptr,
       [](const json& a) {
         // The time is the clock's now, not a stamp from the state, and is given as a number.
         EXPECT_EQ(dumps_line(a), R"({"new_notifications": [], "time_last": 1767441600})");
       }},
      {"GET", "/comm/messages/all", nullptr,
       [&](const json& a) {
         // The folders come in a fixed order and are read by index here and in later tests: 0 is
         // Inbox, 1 is Sent, 3 is Deleted.
         ASSERT_EQ(a.size(), 4u);
         EXPECT_EQ(a[0]["name"], "Inbox");
         EXPECT_EQ(a[0]["messages"], st["messages"]);
         EXPECT_EQ(a[1], json({{"name", "Sent"}, {"messages", json::array()}}));
         EXPECT_EQ(a[3]["name"], "Deleted");
       }},
      {"GET", "/comm/messages/populate", json{{"ids", " 60002, ,60005,99,"}, {"populate", "body"}},
       [](const json& a) {
         // From " 60002, ,60005,99," come two records: blanks around an id are trimmed, empty
         // entries are skipped and the unknown 99 is left out without an error. The id comes along
         // although only body was asked for.
         EXPECT_EQ(dumps_line(a),
                   R"([{"id": 60002, "body": "Grass fields closed Tuesday for aeration. Turf )"
                   R"(open."}, {"id": 60005, "body": "Quick question - which kit color for )"
                   R"(Saturday's home game?"}])");
       }},
      {"GET", "/comm/messages/updates/abc", nullptr,
       [](const json& a) {
         // A time that isn't a number counts as 0, so every message is newer and all six come
         // back.
         EXPECT_EQ(a["time_param"], 0);
         std::vector<int> ids;
         for (const auto& m : a["new_messages"]) ids.push_back(m["id"]);
         // Newest first; equal stamps keep store order.
         EXPECT_EQ(ids, (std::vector<int>{60005, 60006, 60003, 60004, 60002, 60001}));
       }},
      {"GET", "/comm/messages/updates/1767268800", nullptr,  // two days before now
       [](const json& a) {
         EXPECT_EQ(a["time_param"], 1767268800);
         // The cutoff is 1767441600 - 2 * 86400 = 1767268800, and two of the six messages are
         // recent enough.
         EXPECT_EQ(a["new_messages"].size(), 2u);
       }},
      {"GET", "/user/calendars", json{{"calendar_ids", "x"}},
       [&](const json& a) {
         // The value of calendar_ids plays no part: "x" matches nothing and the one calendar still
         // comes back.
         ASSERT_EQ(a.size(), 1u);
         const json& cal = a[0];
         EXPECT_EQ(cal["name"], "U15 Boys Blue");
         EXPECT_EQ(cal["title"], "U15 Boys Blue");
         EXPECT_EQ(cal["team"]["games"], st["games"]);
         EXPECT_EQ(cal["team"]["practices"], st["practices"]);
         EXPECT_EQ(cal["team"]["players"].size(), 14u);
         EXPECT_EQ(cal["team"]["players"][3]["id"], 4);
         EXPECT_EQ(cal["team"]["players"][3]["first_name"], "Mason");
         // Two games and then two practices, so the last index, 3, is the second practice.
         ASSERT_EQ(cal["events"].size(), 4u);
         EXPECT_EQ(dumps_line(cal["events"][0]),
                   dumps_line(json{{"type", "Game"},
                                   {"id", 8001},
                                   {"team_id", 999001},
                                   {"team_name", "U15 Boys Blue"},
                                   {"summary", "vs Rangers United"},
                                   {"start_datetime", st["games"][0]["start_datetime"]},
                                   {"end_datetime", st["games"][0]["end_datetime"]}}));
         EXPECT_EQ(cal["events"][3]["type"], "Practice");
         // Practices keep their start in start_time, games in start_datetime. The events list
         // gives both under start_datetime, so a reader of events needs one name only.
         EXPECT_EQ(cal["events"][3]["start_datetime"], st["practices"][1]["start_time"]);
         EXPECT_EQ(cal["color"], "#2f6df0");
         EXPECT_EQ(cal["is_guest"], false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    c.check(s.handle(c.method, c.path, c.query, nullptr));
  }
  // Runs after all cases: no read route may have altered the state.
  EXPECT_EQ(s.state(), st);
}

TEST_F(MockStoreTest, CalendarAnswersOnlyTheAskedWindowUpToItsLimit) {
  // Seeded on Saturday 2026-01-03: practices on the 7th and 8th, games on the
  // 10th (8001) and 11th (8002).
  const auto ids = [](const json& list) {
    std::vector<std::int64_t> out;
    for (const json& item : list) out.push_back(item["id"].get<std::int64_t>());
    return out;
  };
  // Both dates belong to the window, and the end date counts to the end of its day: 8 to 10
  // January takes in the practice at 00:00 on the 8th and the game at 15:00 on the 10th. The
  // filter may be an object or the same object as JSON text. A limit covers games and practices
  // together, games first: a limit of 3 gives both games and one practice.
  struct Case {
    json filter;
    std::vector<std::int64_t> games, practices;
  } cases[] = {
      {json::object(), {8001, 8002}, {7001, 7002}},
      {{{"start_date", "2026-01-08"}, {"end_date", "2026-01-10"}}, {8001}, {7002}},
      {"{\"start_date\": \"2026-01-08\", \"end_date\": \"2026-01-10\"}", {8001}, {7002}},
      {{{"start_date", "2026-02-01"}, {"end_date", "2026-03-01"}}, {}, {}},
      {{{"start_date", "2026-01-01"}, {"end_date", "2026-12-31"}, {"limit", 3}},
       {8001, 8002},
       {7001}},
  };
  MockStore s = store();
  for (const auto& c : cases) {
    SCOPED_TRACE(dumps_line(c.filter));
    const json answer = s.handle("GET", "/user/calendars", {{"calendar_filter", c.filter}}, {});
    const json& team = answer[0]["team"];
    EXPECT_EQ(ids(team["games"]), c.games);
    EXPECT_EQ(ids(team["practices"]), c.practices);
    EXPECT_EQ(answer[0]["events"].size(), c.games.size() + c.practices.size());
    // The calendar's team has a lighter players list in place of team_players, and its entries
    // carry no guardians.
    EXPECT_FALSE(team.contains("team_players"));
    ASSERT_EQ(team["players"].size(), mock::players().size());
    EXPECT_FALSE(team["players"][0].contains("users"));
  }
}

TEST_F(MockStoreTest, CalendarKeepsStoreOrderAndListsEventsWithoutAStart) {
  // Stored out of date order, one game without a start and one that is not
  // even an object: a window answers in store order, undated ones included.
  json state = mock::demo_state(kSaturdayNoon);
  // Id 2 starts one second before the end of its day and id 4 has a date without a time. Id 5
  // holds a number where a text belongs, so it counts as having no start, like id 3 and the plain
  // string.
  state["games"] = json::array({{{"id", 1}, {"start_datetime", "2026-02-05T10:00:00Z"}},
                                {{"id", 2}, {"start_datetime", "2026-02-01T23:59:59Z"}},
                                {{"id", 3}},
                                "not an event",
                                {{"id", 4}, {"start_datetime", "2026-02-03"}},
                                {{"id", 5}, {"start_datetime", 20260202}}});
  state["practices"] = json::array({{{"id", 6}, {"start_time", "2026-02-04T00:00:00Z"}},
                                    {{"id", 7}, {"start_time", "2026-01-31T00:00:00Z"}}});
  write_text(file(), dumps_file(state));
  const auto ids = [](const json& list) {
    std::vector<std::string> out;
    // json_member is used because one item is a plain string, on which item["id"] would throw.
    // That item yields an empty text, the "" in the expected lists.
    for (const json& item : list) out.push_back(id_text(json_member(item, "id")));
    return out;
  };
  // For 1 to 4 February, game 1 (the 5th) and practice 7 (31 January) fall outside, while practice
  // 6 at 00:00 on the 4th is inside. A missing start or end date leaves that side open. Items
  // without a start pass every window and use up the limit: a limit of 2 gives "2" and "3", a
  // limit of 5 is filled by games so that practice 6 drops out, and a limit of 0 gives nothing.
  struct Case {
    json filter;
    std::vector<std::string> games, practices;
  } cases[] = {
      {{{"start_date", "2026-02-01"}, {"end_date", "2026-02-04"}}, {"2", "3", "", "4", "5"}, {"6"}},
      {{{"start_date", "2026-02-02"}}, {"1", "3", "", "4", "5"}, {"6"}},
      {{{"end_date", "2026-01-31"}}, {"3", "", "5"}, {"7"}},
      {{{"start_date", "2026-02-01"}, {"end_date", "2026-02-04"}, {"limit", 2}}, {"2", "3"}, {}},
      {{{"start_date", "2026-02-01"}, {"end_date", "2026-02-04"}, {"limit", 5}},
       {"2", "3", "", "4", "5"},
       {}},
      {{{"limit", 0}}, {}, {}},
  };
  MockStore s = store();
  for (const auto& c : cases) {
    SCOPED_TRACE(dumps_line(c.filter));
    const json answer = s.handle("GET", "/user/calendars", {{"calendar_filter", c.filter}}, {});
    const json& team = answer[0]["team"];
    EXPECT_EQ(ids(team["games"]), c.games);
    EXPECT_EQ(ids(team["practices"]), c.practices);
    // Events are the chosen games followed by the chosen practices, not merged by date.
    std::vector<std::string> events = c.games;
    events.insert(events.end(), c.practices.begin(), c.practices.end());
    EXPECT_EQ(ids(answer[0]["events"]), events);
  }
}

TEST_F(MockStoreTest, EveryCallSeesTheFileAsItIsNow) {
  MockStore writer = store();
  MockStore reader = store();  // another client of the same process, made before the write
  // Takes id 70001, the first after the seeded seq. The ids further down in this test count on
  // from it.
  const json sent = writer.handle("POST", "/comm/messages", {}, {{"title", "Hi"}});
  const std::string path = "/comm/messages/" + id_text(sent["id"]);
  EXPECT_EQ(reader.handle("GET", path, {}, {})["title"], "Hi");
  EXPECT_EQ(writer.handle("GET", "/comm/messages/all", {}, {})[1]["messages"].size(), 1u);

  // An injection by another process is answered at the next call.
  const pid_t child = ::fork();
  // ASSERT stops the test when fork fails, before waitpid is given -1, which would mean any child.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A real second process, so nothing it does can reach the parent's stores through shared
    // memory; the file is the only way.
    MockStore(file(), clock_).inject("weather");
    ::_exit(0);
  }
  int status = -1;
  // Waiting until the child has ended makes sure its write is complete before the parent's next
  // call looks at the file.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  const json injected = reader.handle("GET", "/comm/messages/70002", {}, {});
  EXPECT_EQ(injected["title"], "Field closure - all grass fields CLOSED today");
  // The id shows that a write starts from the file's present state: had the writer gone on from
  // its own older copy, it would give out 70002 again and overwrite the injected message.
  EXPECT_EQ(writer.handle("POST", "/comm/messages", {}, {})["id"], 70003);
  // Six seeded messages, one injected and two sent: the count takes in sent messages too. This
  // call also brings 70003 into the reader before the file is spoiled, and the checks below rely
  // on that.
  EXPECT_EQ(reader.handle("GET", "/comm/fb_unread_counts", {}, {})["messages"], 9);

  // A file spoiled since keeps the last good state, and a read writes nothing.
  write_text(file(), "not json");
  EXPECT_EQ(reader.handle("GET", "/comm/messages/70003", {}, {})["id"], 70003);
  EXPECT_EQ(reader.account()["id"], 9001);
  EXPECT_EQ(read_text(file()), "not json");
}

TEST_F(MockStoreTest, SharedAnswersAreTheSameAnswersAndFollowTheState) {
  MockStore s = store();
  const json calendar = {{"calendar_filter", {{"start_date", "2026-01-08"}, {"limit", 200}}}};
  struct Case {
    const char* method;
    const char* path;
    json query;
    bool kept;  // the same answer is given again while nothing changed
  } cases[] = {
      {"POST", "/auth/login", nullptr, true},
      {"post", "firebase/user/login", nullptr, true},
      {"GET", "/auth/status", nullptr, true},
      {"GET", "/comm/fb_unread_counts", nullptr, true},
      {"GET", "/user/calendars", calendar, true},
      {"GET", "/user/calendars", nullptr, true},
      {"GET", "/teams/1", {{"populate", "team_players,team_players:player"}}, true},
      {"GET", "/teams/1", {{"populate", "team_players:player,coaches,managers,directors"}}, true},
      {"GET", "/teams/1", {{"populate", "coaches,managers,directors"}}, true},
      {"GET", "/teams/1?x=1", nullptr, true},
      {"GET", "/teams/1/games/8002", nullptr, true},
      {"GET", "/practices/7001", nullptr, true},
      {"GET", "/comm/messages/all", nullptr, true},
      {"GET", "/comm/messages/populate", {{"ids", "60002,60005"}}, true},
      {"GET", "/comm/messages/60003", nullptr, true},
      {"GET", "/comm/recipients", nullptr, true},
      {"GET", "/comm/recipient_lists", nullptr, true},
      {"GET", "/comm/messages/updates/0", nullptr, false},
      {"GET", "/comm/notifications/updates/0", nullptr, false},
      {"POST", "/comm/messages", {{"title", "Sent"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The query is passed as the body as well, so the POST case gets its title from the same
    // column.
    const auto shared = s.handle_shared(c.method, c.path, c.query, c.query);
    const json copied = s.handle(c.method, c.path, c.query, c.query);
    if (std::string(c.path) != "/comm/messages") {  // each post sends a message of its own
      // The two update feeds can be compared as well, since the clock stands still between the
      // calls.
      EXPECT_EQ(dumps_line(*shared), dumps_line(copied));
    }
    // Compares pointers, not content: true means the very same answer object was handed out again.
    // For the POST case this is the third message sent, after the two calls above.
    EXPECT_EQ(s.handle_shared(c.method, c.path, c.query, c.query) == shared, c.kept);
  }
  // The time in the update feeds is the time of each call.
  clock_.advance(60);
  EXPECT_EQ((*s.handle_shared("GET", "/comm/notifications/updates/0", {}, {}))["time_last"],
            1767441660);

  // A write, and a change of the file by anyone, give new answers.
  const auto folders = s.handle_shared("GET", "/comm/messages/all", {}, {});
  EXPECT_EQ((*folders)[1]["messages"].size(), 3u);  // the three posts above
  s.handle("POST", "/comm/messages", {}, {});
  EXPECT_EQ((*s.handle_shared("GET", "/comm/messages/all", {}, {}))[1]["messages"].size(), 4u);
  // The caller's pointer keeps the old answer alive, and the write must not reach into it.
  EXPECT_EQ((*folders)[1]["messages"].size(), 3u);  // an answer given stays as it was
  // Changes the file behind the store's back, the way another process would. The next call has to
  // drop the answers it kept for the old content.
  json changed = parse_json(read_text(file()));
  changed["recipients"] = json::array({{{"id", 1}}});
  write_text(file(), dumps_file(changed));
  EXPECT_EQ(*s.handle_shared("GET", "/comm/recipients", {}, {}), json::array({{{"id", 1}}}));

  // Answers that are parts of the state as they are (a record by id, the
  // whole team) stay as they were when a write changes the state.
  const auto game = s.handle_shared("GET", "/teams/1/games/8002", {}, {});
  const auto team = s.handle_shared("GET", "/teams/1", {}, {});
  // The text is taken before the write. Comparing the shared objects only with each other
  // afterwards would not show that both had changed.
  const std::string game_text = dumps_line(*game);
  const std::string team_text = dumps_line(*team);
  s.handle("POST", "/teams/1/games/8002", {}, {{"uniform", "Away kit"}});
  EXPECT_EQ((*s.handle_shared("GET", "/teams/1/games/8002", {}, {}))["uniform"], "Away kit");
  EXPECT_EQ(dumps_line(*game), game_text);
  EXPECT_EQ(dumps_line(*team), team_text);

  EXPECT_EQ(expect_404([&] { s.handle_shared("GET", "/comm/messages/1", {}, {}); }),
            "mock: message 1 not found");
  EXPECT_EQ(expect_404([&] { s.handle_shared("GET", "/practices/x", {}, {}); }),
            "mock: practice x not found");
  EXPECT_EQ(expect_404([&] { s.handle_shared("GET", "/nowhere", {}, {}); }),
            "mock: no handler for GET /nowhere");
}

TEST_F(MockStoreTest, FailuresAre404AndChangeNothing) {
  MockStore s = store();
  const std::string before = read_text(file());
  const json st = s.state();
  // Ids are looked up within their own kind: 7001 is a practice, so it isn't found under games. An
  // id that isn't a number is reported as not found, with its text as given. For an unknown route
  // the message shows the method in upper case and the path without its query.
  struct Case {
    const char* method;
    const char* path;
    const char* message;
  } cases[] = {
      {"GET", "/teams/1/games/9999", "mock: game 9999 not found"},
      {"GET", "/teams/1/games/abc", "mock: game abc not found"},
      {"GET", "/practices/7003", "mock: practice 7003 not found"},
      {"GET", "/comm/messages/x1", "mock: message x1 not found"},
      {"POST", "/games/9/availability/1", "mock: event 9 not found"},
      {"POST", "/games/7001/availability/1", "mock: event 7001 not found"},
      {"POST", "/practices/7001/availability/p5", "mock: player p5 not found"},
      {"POST", "/teams/1/games/7001", "mock: games 7001 not found"},
      {"POST", "/teams/1/practices/x", "mock: practices x not found"},
      {"POST", "/teams/1/fields/501", "mock: no handler for POST /teams/1/fields/501"},
      {"delete", "/comm/messages?x=1", "mock: no handler for DELETE /comm/messages"},
      {"GET", "/teams", "mock: no handler for GET /teams"},
      {"GET", "/comm/messages", "mock: no handler for GET /comm/messages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    try {
      // The body has members that the write routes would store, so a route that wrote before it
      // failed would show up in the checks below.
      s.handle(c.method, c.path, nullptr, json{{"status", "absent"}, {"title", "t"}});
      ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.status(), 404);
    }
  }
  // Memory and file are checked separately, because a change could reach one without the other.
  EXPECT_EQ(s.state(), st);
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(MockStoreTest, AvailabilityUpdatesTheRowOrAppendsOneAndPersists) {
  {
    MockStore s = store();
    // Moves the clock after seeding, so that updated_at (12:01) can only come from the write and
    // not from the seed at 12:00.
    clock_.advance(60);
    EXPECT_EQ(dumps_line(s.handle("POST", "/games/8001/availability/10", nullptr,
                                  json{{"status", "present"}, {"notes", "back"}})),
              R"({"ok": true, "player_id": 10, "status": "present"})");
    // An unknown player number is accepted and gets a row of its own, whereas "p5" in the failure
    // test gives a 404. Without a body, status and notes become empty texts.
    EXPECT_EQ(dumps_line(s.handle("POST", "/practices/7002/availability/77", nullptr, nullptr)),
              R"({"ok": true, "player_id": 77, "status": ""})");
    EXPECT_EQ(read_text(file()), dumps_file(s.state()));
  }
  MockStore reread = store();  // what another client sees next
  // Index 9 is player 10, seeded as absent: the row is changed in place and keeps its position.
  const json& row = reread.state()["games"][0]["player_availability"][9];
  EXPECT_EQ(dumps_line(row), R"({"player_id": 10, "status": "present", "notes": "back", )"
                             R"("updated_at": "2026-01-03T12:01:00Z"})");
  const json& rows = reread.state()["practices"][1]["player_availability"];
  // The fourteen seeded rows plus the one for player 77, which goes to the end. ASSERT guards the
  // index 14 used next.
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(dumps_line(rows[14]), R"({"player_id": 77, "status": "", "notes": "", )"
                                  R"("updated_at": "2026-01-03T12:01:00Z"})");
}

TEST_F(MockStoreTest, UpdateEventCopiesMembersButNotAvailability) {
  MockStore s = store();
  // Copied before the write, which ends the validity of what state() returned.
  const json rows = s.state()["practices"][0]["player_availability"];
  const json answer = s.handle("POST", "/teams/999001/practices/7001", nullptr,
                               json{{"location", "Gym"},
                                    {"player_availability", json::array()},
                                    {"canceled_at", "2026-01-07T00:00:00Z"},
                                    {"new_member", 1}});
  EXPECT_EQ(answer["location"], "Gym");
  EXPECT_EQ(answer["canceled_at"], "2026-01-07T00:00:00Z");
  EXPECT_EQ(answer["new_member"], 1);
  // The body held an empty list under this name. Had it been copied like the other members, it
  // would have wiped the answers of the whole team.
  EXPECT_EQ(answer["player_availability"], rows);
  EXPECT_EQ(answer, s.state()["practices"][0]);
  EXPECT_EQ(MockStore(file(), clock_).state()["practices"][0], answer);
  // A body that isn't an object changes nothing but still answers the event.
  const json game = s.state()["games"][1];
  // The body here is a JSON string, valid but without members to copy.
  EXPECT_EQ(s.handle("POST", "/teams/1/games/8002", nullptr, "x"), game);
  EXPECT_EQ(s.state()["games"][1], game);
}

TEST_F(MockStoreTest, SentMessageLandsInSentAsTheManagersOwn) {
  MockStore s = store();
  const json answer =
      s.handle("POST", "/comm/messages", nullptr,
               json{{"title", "Saturday"}, {"body", "Blue kit"}, {"recipient_list", {1}}});
  // The new message starts its own thread, so thread_id equals id; 70001 is the seeded seq plus
  // one.
  EXPECT_EQ(dumps_line(answer),
            R"({"id": 70001, "thread_id": 70001, "sent_at": "2026-01-03T12:00:00Z"})");
  // Asked of a new store, so the message has to have come through the file.
  const json folders = MockStore(file(), clock_).handle("GET", "/comm/messages/all", {}, {});
  ASSERT_EQ(folders[1]["messages"].size(), 1u);
  const json& sent = folders[1]["messages"][0];
  EXPECT_EQ(dumps_line(sent["sender"]),
            R"({"name": "Dana Whitfield", "display_name": "Dana Whitfield", )"
            R"("first_name": "Dana", "last_name": "Whitfield", )"
            R"("email": "dana.whitfield@example.com"})");
  EXPECT_EQ(sent["sender"]["email"], s.account()["email"]);
  // Received messages have an object here, with read_at; a sent one has null.
  EXPECT_TRUE(sent["message_recipient"].is_null());
  EXPECT_EQ(sent["recipient_list"], json::array({1}));
  EXPECT_EQ(sent["cc_list"], json::array());
  EXPECT_EQ(sent["extra"], json::object());
  EXPECT_EQ(folders[0]["messages"].size(), 6u);
  // Without a body, or with null members: empty texts and lists, and the next id.
  EXPECT_EQ(s.handle("POST", "/comm/messages", nullptr, nullptr)["id"], 70002);
  EXPECT_EQ(s.state()["messages"].back()["title"], "");
  s.handle("POST", "/comm/messages", nullptr, json{{"title", nullptr}, {"cc_list", nullptr}});
  EXPECT_EQ(s.state()["messages"].back()["title"], "");
  EXPECT_EQ(s.state()["messages"].back()["cc_list"], json::array());
  // Three posts from 70000. The last id handed out is kept in the state, so it goes on from there
  // in other stores and later runs.
  EXPECT_EQ(s.state()["seq"], 70003);
}

TEST_F(MockStoreTest, InjectAddsAReceivedMessageOfEachKind) {
  struct Case {
    const char* kind;
    const char* sender;
    std::size_t reach;
    const char* title;
  } cases[] = {
      {"weather", "Club Operations", 130, "Field closure - all grass fields CLOSED today"},
      {"change", "League Scheduling", 6, "Time change - Saturday U15 Boys Blue vs Rangers United"},
      {"avail", "Marco Reyes", 18, "Short for the tournament - check availability"},
      {"spam", "Demo FC Marketing", 240, "Winter camp registration is OPEN - save 15% this week!"},
      {"question", "Laura Brennan", 1, "What time should Leo arrive Saturday?"},
      {"deadline", "League Registrar", 22, "Guest player requests due Thursday 12:00 PM"},
  };
  std::int64_t expected_id = 70000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // A new store for each kind, so the ids run on from 70001 to 70006 only if each injection was
    // written to the file.
    const json m = MockStore(file(), clock_).inject(c.kind);
    EXPECT_EQ(m["id"], ++expected_id);
    EXPECT_EQ(m["thread_id"], m["id"]);
    EXPECT_EQ(m["sender"]["name"], c.sender);
    EXPECT_FALSE(m["sender"].contains("id"));
    EXPECT_FALSE(m.contains("recipients"));
    EXPECT_EQ(m["title"], c.title);
    EXPECT_EQ(m["recipient_list"].size(), c.reach);
    // The recipients are numbered upwards from 9000, as many as the message reaches: a reach of 6
    // gives 9000 to 9005, a reach of 130 ends at 9129.
    EXPECT_EQ(m["recipient_list"].back(), 9000 + static_cast<int>(c.reach) - 1);
    EXPECT_EQ(dumps_line(m["message_recipient"]),
              "{\"id\": " + std::to_string(expected_id) + ", \"read_at\": null}");
    EXPECT_EQ(m["sent_at"], "2026-01-03T12:00:00Z");
    // Two minutes before it was sent, both taken from the fake clock.
    EXPECT_EQ(m["created_at"], "2026-01-03T11:58:00Z");
    EXPECT_EQ(m["extra"], json::parse(R"({"team_tags": [999001]})"));
  }
  const MockStore s = store();
  EXPECT_EQ(s.state()["seq"], 70006);
  EXPECT_EQ(s.state()["messages"].size(), 12u);
  EXPECT_EQ(s.state()["messages"].back()["sender"]["last_name"], "Registrar");
  // rfind with position 0 tests for a prefix. This ties the question's title to the roster:
  // renaming the fifth player without changing that text fails here.
  EXPECT_EQ(mock::players()[4].rfind("Leo ", 0), 0u);  // the parent asks about player 5
}

TEST_F(MockStoreTest, UnknownInjectKindNamesTheChoicesAndChangesNothing) {
  MockStore s = store();
  const std::string before = read_text(file());
  try {
    s.inject("hail");
    ADD_FAILURE() << "no error";
  } catch (const UnknownInjectKind& e) {
    // The choices are listed in alphabetical order, so a new kind changes this text at its sorted
    // place.
    EXPECT_STREQ(e.what(),
                 "unknown inject kind 'hail'; choose from: avail, change, deadline, question, "
                 "spam, weather");
  }
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(MockStoreTest, UnusableFilesAreReseededAndGoodOnesKept) {
  // The samples cover text that isn't JSON, valid JSON that isn't an object, a byte that is not
  // valid UTF-8, and an empty file.
  for (const char* content : {"not json", "[1, 2]", "\"text\"", "{\"seq\": \xff}", ""}) {
    SCOPED_TRACE(content);
    write_text(file(), content);
    MockStore s = store();
    EXPECT_EQ(s.state()["seq"], 70000);
    EXPECT_EQ(read_text(file()), dumps_file(s.state()));
  }
  // A file that parses is used as it is, whatever it lacks.
  write_text(file(), R"({"seq": 5, "team": {"name": "Other"}})");
  MockStore s = store();
  // The seed must not be mixed into a file that parses: this team has a name and nothing else. The
  // parts the file lacks read as empty lists or objects below.
  EXPECT_EQ(s.handle("GET", "/teams/1", {}, {}), json({{"name", "Other"}}));
  EXPECT_EQ(s.handle("GET", "/comm/messages/all", {}, {})[0]["messages"], json::array());
  EXPECT_EQ(s.handle("GET", "/user/calendars", {}, {})[0]["events"], json::array());
  EXPECT_EQ(s.account(), json::object());
  // Counts on from the file's own seq of 5, and works although the file has no messages list and
  // no account.
  EXPECT_EQ(s.handle("POST", "/comm/messages", {}, {})["id"], 6);
}

TEST_F(MockStoreTest, UnwritableFileKeepsChangesInMemory) {
  const auto missing_dir = dir_ / "no" / "such" / "mock.json";
  // The parent folders don't exist and the store doesn't create them, so both the write of the
  // seed and that of the injection fail.
  MockStore s(missing_dir, clock_);
  EXPECT_EQ(s.state()["seq"], 70000);
  EXPECT_EQ(s.inject("spam")["id"], 70001);
  // Six seeded plus the injected one: the next call still sees the change, although no file holds
  // it.
  EXPECT_EQ(s.handle("GET", "/comm/fb_unread_counts", {}, {})["messages"], 7);
  EXPECT_FALSE(std::filesystem::exists(missing_dir));
}

TEST_F(MockStoreTest, AFailedWriteKeepsTheChangeOverTheFile) {
  MockStore s = store();
  // A folder with something in it where the file was: no rename can replace it.
  std::filesystem::remove(file());
  std::filesystem::create_directories(file() / "inside");
  // The path is now a folder, which can't be read as a state, so the store goes on from the one it
  // has. The failed write doesn't throw; the caller gets the new message as usual.
  EXPECT_EQ(s.inject("spam")["id"], 70001);
  // The change lives in this store only, whatever the file holds later.
  std::filesystem::remove_all(file());
  write_text(file(), R"({"seq": 5})");
  // The file is readable again and differs from what was read, which would normally be taken over.
  // After a failed write the store stops following it, as its own change would be lost.
  EXPECT_EQ(s.handle("GET", "/comm/messages/70001", {}, {})["id"], 70001);
  EXPECT_EQ(s.state()["seq"], 70001);
  // A new store has no such past and reads the file as it stands.
  EXPECT_EQ(MockStore(file(), clock_).state()["seq"], 5);
}

}  // namespace
}  // namespace orvane
