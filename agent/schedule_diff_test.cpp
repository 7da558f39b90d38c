/*
 * Checks the schedule comparison against a clock fixed at kNow, so distances in days and local
 * labels come out the same on every run. Small builders make snapshot entries and whole snapshots,
 * and the fixture passes pairs of them to diff_schedule with a Chicago time zone. The tests cover
 * which removals are believed, how moves and venue changes are told apart, and which records
 * deserve a team message. The last ones call the label, distance and start comparison functions
 * directly.
 */
#include "agent/schedule_diff.h"

#include <gtest/gtest.h>

#include "agent/schedule_snapshot.h"
#include "common/time_util.h"

namespace orvane::agent {
namespace {

// This is 9:00 AM in Chicago, and a start at 15:00 UTC on March 7 is exactly 5.0 days away.
constexpr double kNow = 1772463600;  // 2026-03-02T15:00:00Z

// Gives a start as text relative to kNow; a negative offset lies in the past.
std::string at(double seconds_from_now) { return iso(kNow + seconds_from_now); }

// Has the same members as the entries snapshot_from_events builds. The location text is also used
// as the name inside `loc`, so both change together unless a test edits one of them.
json entry(const std::string& start, const std::string& location = "Downs 25",
           bool canceled = false) {
  return {{"type", "game"},
          {"start", start},
          {"end", ""},
          {"title", "vs Hawks"},
          {"location", location},
          {"loc",
           {{"name", location},
            {"field_id", nullptr},
            {"address", ""},
            {"pitch", ""},
            {"lat", nullptr},
            {"lng", nullptr}}},
          {"canceled", canceled}};
}

// A snapshot of `count` games a day apart from tomorrow on.
json games(int count) {
  json snap = json::object();
  // The offset starts at one day, so each game has a readable start in the future.
  for (int i = 0; i < count; ++i) snap["game-" + std::to_string(i)] = entry(at(86400.0 * (i + 1)));
  return snap;
}

// Keeps the order of the records, so a comparison with the result also checks that order.
std::vector<std::string> kinds(const json& changes) {
  std::vector<std::string> out;
  for (const json& change : changes)
    out.push_back(change["change"].get<std::string>() + " " + change["key"].get<std::string>());
  return out;
}

// The clock and the zone are the only inputs besides the two snapshots; fixing both here makes the
// expected labels and distances constant.
class ScheduleDiff : public ::testing::Test {
 protected:
  json diff(const json& prev, const json& cur) { return diff_schedule(prev, cur, tz_, clock_); }
  FakeClock clock_{kNow};
  TimeZone tz_ = resolve_tz("America/Chicago");
};

// Covers both ways a removal is believed: at most 4 missing, or fewer than 0.34 times the previous
// size.
TEST_F(ScheduleDiff, RemovedEventsAreTrustedOnlyWhenFewAreMissing) {
  struct Case {
    const char* name;
    int previous, missing;
    std::size_t removed;
  };
  const std::vector<Case> cases = {
      {"7 of 20 missing: a partial fetch", 20, 7, 0},
      {"6 of 20 missing: below 6.8", 20, 6, 6},
      {"3 of 3 missing: at most 4", 3, 3, 3},
      {"5 of 5 missing", 5, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json prev = games(c.previous);
    json cur = json::object();
    // Drops the first `missing` games by copying only the later ones: with 7 of 20 missing, game-7
    // to game-19 remain.
    for (int i = c.missing; i < c.previous; ++i) {
      cur["game-" + std::to_string(i)] = prev["game-" + std::to_string(i)];
    }
    // When every game is missing, an unrelated practice keeps the current snapshot from being
    // empty. It yields an "added" record of its own, which is why the loop below counts only
    // "removed".
    if (cur.empty()) cur["practice-9"] = entry(at(86400 * 3));
    std::size_t removed = 0;
    for (const json& change : diff(prev, cur)) removed += change["change"] == "removed";
    EXPECT_EQ(removed, c.removed);
  }
  // Only entries whose start can be read are reported.
  json prev = games(2);
  // Two keys are missing, game-1 and game-x, which is few enough to be believed. Only game-1 is
  // reported, because "soon" cannot be read as a start.
  prev["game-x"] = entry("soon");
  EXPECT_EQ(kinds(diff(prev, json{{"game-0", prev["game-0"]}})),
            (std::vector<std::string>{"removed game-1"}));
}

// Compares whole records as one line of JSON, so the order of the members and the absence of
// low_confidence are checked along with the values.
TEST_F(ScheduleDiff, StartMovesBeyondTwoMinutesAndVenueChanges) {
  const std::string start = "2026-03-07T15:00:00Z";  // Sat Mar 7, 9:00 AM in Chicago
  struct Case {
    const char* name;
    json old_entry, new_entry;
    std::string expected;  // one-line JSON of the records
  };
  // The 3-minute move is 5.002 days away and rounds to 5.0. In the case with both changes, 15:00
  // UTC reads as 10:00 AM instead of 9:00 AM because daylight saving time starts in Chicago on
  // March 8, 2026.
  const std::vector<Case> cases = {
      {"90 seconds later", entry(start), entry("2026-03-07T15:01:30Z"), "[]"},
      {"3 minutes later", entry(start), entry("2026-03-07T15:03:00Z"),
       "[{\"key\": \"game-1\", \"change\": \"moved\", \"type\": \"game\", \"title\": \"vs Hawks\", "
       "\"when\": \"Sat Mar 7, 9:03 AM\", \"days_away\": 5.0, \"location\": \"Downs 25\", "
       "\"detail\": \"was Sat Mar 7, 9:00 AM\"}]"},
      {"time and venue: reported once as moved", entry(start),
       entry("2026-03-08T15:00:00Z", "Riverside 4"),
       "[{\"key\": \"game-1\", \"change\": \"moved\", \"type\": \"game\", \"title\": \"vs Hawks\", "
       "\"when\": \"Sun Mar 8, 10:00 AM\", \"days_away\": 6.0, \"location\": \"Riverside 4\", "
       "\"detail\": \"was Sat Mar 7, 9:00 AM\"}]"},
      {"same field, longer label", entry(start),
       entry(start, "Williamson County Soccer Complex (Downs) West 25"), "[]"},
      {"another field", entry(start, "Riverside 3"), entry(start, "Riverside 4"),
       "[{\"key\": \"game-1\", \"change\": \"moved_venue\", \"type\": \"game\", \"title\": \"vs "
       "Hawks\", \"when\": \"Sat Mar 7, 9:00 AM\", \"days_away\": 5.0, \"location\": \"Riverside "
       "4\", \"detail\": \"was Riverside 3\"}]"},
      {"unreadable starts compare as text", entry("TBD soon"), entry("TBD later"),
       "[{\"key\": \"game-1\", \"change\": \"moved\", \"type\": \"game\", \"title\": \"vs Hawks\", "
       "\"when\": \"TBD later\", \"days_away\": null, \"location\": \"Downs 25\", \"detail\": "
       "\"was TBD soon\"}]"},
      {"a start that appears", entry(""), entry(start), "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dumps_line(diff({{"game-1", c.old_entry}}, {{"game-1", c.new_entry}})), c.expected);
  }

  // From here the location text and `loc` are set apart, to reach the blank location check and the
  // unknown venue relation separately.
  json unknown_old = entry(start, "Downs 25");
  json unknown_new = entry(start, "Crockett 2");
  unknown_old["loc"]["name"] = "";
  // A single space trims to nothing, so the comparison stops before it asks for the venue
  // relation.
  unknown_old["location"] = " ";
  EXPECT_EQ(diff({{"game-1", unknown_old}}, {{"game-1", unknown_new}}), json::array())
      << "a blank old location is no venue change";
  unknown_old["location"] = "Downs 25";
  // With no `loc` on the old side and a blank name on the new one, the relation comes out as
  // unknown although both location texts are present and differ.
  unknown_old.erase("loc");
  unknown_new["loc"]["name"] = "  ";
  const json low = diff({{"game-1", unknown_old}}, {{"game-1", unknown_new}});
  // Stops the test here if there is no record, because the next lines index the first one.
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0]["change"], "moved_venue");
  EXPECT_EQ(low[0]["low_confidence"], true);
}

// Follows each change from the two snapshots to the decision on a message, so the rounding of
// days_away is tested together with the limits that use it.
TEST_F(ScheduleDiff, CancellationsAdditionsAndWhatIsWorthAMessage) {
  struct Case {
    const char* name;
    json prev, cur;
    std::string change;  // "" = no record
    json days_away;
    bool worthy;
  };
  // The distances are rounded before they are judged: -8 hours is -0.33 and becomes -0.3, -13
  // hours is -0.54 and becomes -0.5, and -15 hours is -0.625 and becomes -0.6, just past the
  // limit. The last case moves by 900 seconds to exactly 0.25 days, a tie that goes to 0.2. The
  // pair canceled on both sides also changes time and venue, to show that neither is reported.
  const std::vector<Case> cases = {
      {"canceled 8 hours after it started",
       {{"game-1", entry(at(-8 * 3600))}},
       {{"game-1", entry(at(-8 * 3600), "Downs 25", true)}},
       "canceled",
       -0.3,
       true},
      {"canceled 13 hours after",
       {{"game-1", entry(at(-13 * 3600))}},
       {{"game-1", entry(at(-13 * 3600), "Downs 25", true)}},
       "canceled",
       -0.5,
       true},
      {"canceled 15 hours after",
       {{"game-1", entry(at(-15 * 3600))}},
       {{"game-1", entry(at(-15 * 3600), "Downs 25", true)}},
       "canceled",
       -0.6,
       false},
      {"reinstated",
       {{"game-1", entry(at(86400), "Downs 25", true)}},
       {{"game-1", entry(at(86400))}},
       "reinstated",
       1.0,
       true},
      {"canceled in both",
       {{"game-1", entry(at(86400), "Downs 25", true)}},
       {{"game-1", entry(at(900000), "Riverside 4", true)}},
       "",
       nullptr,
       false},
      {"added 10 days ahead",
       {{"game-1", entry(at(86400))}},
       {{"game-1", entry(at(86400))}, {"game-2", entry(at(10 * 86400))}},
       "added",
       10.0,
       true},
      {"added 20 days ahead",
       {{"game-1", entry(at(86400))}},
       {{"game-1", entry(at(86400))}, {"game-2", entry(at(20 * 86400))}},
       "added",
       20.0,
       false},
      {"added already canceled",
       {{"game-1", entry(at(86400))}},
       {{"game-1", entry(at(86400))}, {"game-2", entry(at(86400), "Downs 25", true)}},
       "",
       nullptr,
       false},
      {"moved 50 days ahead",
       {{"game-1", entry(at(49 * 86400))}},
       {{"game-1", entry(at(50 * 86400))}},
       "moved",
       50.0,
       false},
      {"moved 6 hours ahead ties to even",
       {{"game-1", entry(at(21600 + 900))}},
       {{"game-1", entry(at(21600))}},
       "moved",
       0.2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json changes = diff(c.prev, c.cur);
    // A case without a record has nothing to index or judge, so it ends here.
    if (c.change.empty()) {
      EXPECT_EQ(changes, json::array());
      continue;
    }
    ASSERT_EQ(changes.size(), 1u) << dumps_line(changes);
    EXPECT_EQ(changes[0]["change"], c.change);
    // Exact equality works because the rounded value is the double nearest to the decimal, the
    // same one the literal gives.
    EXPECT_EQ(changes[0]["days_away"], c.days_away);
    EXPECT_EQ(worth_telling_the_team(changes[0]), c.worthy);
  }
}

// Uses handmade records to reach the limits directly. Exactly 16.0 days still passes for "added"
// and 16.1 does not; 5 days is too far for an uncertain venue change but fine for a certain one.
TEST(SchedTeamworthy, LowConfidenceVenueChangesOnlyWhenClose) {
  struct Case {
    json record;
    bool worthy;
  };
  const std::vector<Case> cases = {
      {{{"change", "moved_venue"}, {"days_away", 5.0}, {"low_confidence", true}}, false},
      {{{"change", "moved_venue"}, {"days_away", 3.0}, {"low_confidence", true}}, true},
      {{{"change", "moved_venue"}, {"days_away", 5.0}}, true},
      {{{"change", "removed"}, {"days_away", 45.0}}, true},
      {{{"change", "added"}, {"days_away", 16.0}}, true},
      {{{"change", "added"}, {"days_away", 16.1}}, false},
      {{{"change", "moved"}, {"days_away", nullptr}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dumps_line(c.record));
    EXPECT_EQ(worth_telling_the_team(c.record), c.worthy);
  }
}

TEST(ScheduleLabels, WhenLabelAndDaysAway) {
  const TimeZone chicago = resolve_tz("America/Chicago");
  EXPECT_EQ(when_label("2026-03-07T15:00:00Z", chicago), "Sat Mar 7, 9:00 AM");
  // The form with a space and no zone mark is read as UTC too.
  EXPECT_EQ(when_label("2026-03-07 15:00:00", resolve_tz("UTC")), "Sat Mar 7, 3:00 PM");
  EXPECT_EQ(when_label("next week", chicago), "next week");
  EXPECT_EQ(when_label("", chicago), "TBD");
  EXPECT_EQ(when_label(nullptr, chicago), "TBD");
  FakeClock clock(kNow);
  EXPECT_DOUBLE_EQ(*days_away(at(3 * 3600), clock), 0.125);
  // February 30 has the right shape but is no real date, so it counts as unreadable.
  EXPECT_FALSE(days_away("2026-02-30T10:00:00Z", clock).has_value());
  // An empty old start has no text to compare, so a start that is filled in later is not a move.
  EXPECT_FALSE(start_changed("", "2026-03-07T15:00:00Z"));
}

// A start is moved only when it shifts by more than START_TOLERANCE_SECONDS.
TEST(ScheduleLabels, StartChangedOnlyBeyondTheTolerance) {
  // Covers both directions, since the size of the shift counts and not its sign. 15:02:00 is 120
  // seconds away and stays the same start; 15:02:01 is 121 and moves. One row mixes two text
  // forms, which must compare as times and not as text.
  const struct {
    const char* before;
    const char* after;
    bool moved;
  } rows[] = {
      {"2026-03-07T15:00:00Z", "2026-03-07T15:00:00Z", false},
      {"2026-03-07T15:00:00Z", "2026-03-07T15:02:00Z", false},  // exactly 120 s later
      {"2026-03-07T15:02:00Z", "2026-03-07T15:00:00Z", false},  // exactly 120 s earlier
      {"2026-03-07T15:00:00Z", "2026-03-07T15:02:01Z", true},
      {"2026-03-07T15:00:00Z", "2026-03-07 15:02:01", true},
      {"2026-03-07T15:02:01Z", "2026-03-07T15:00:00Z", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.before) + " -> " + r.after);
    EXPECT_EQ(start_changed(r.before, r.after), r.moved);
  }
}

}  // namespace
}  // namespace orvane::agent
