/*
 * Checks the time helpers, the location text and the join of attendance with event details on
 * hand-written JSON, without a client or a store. A UTC text is parsed, moved to a zone and read
 * back as date, clock and day text; the join cases then hand events_from_records one document of
 * responses and one of details and look at the events it builds. A null zone stands for the
 * computer's own, so the MachineZone fixture sets TZ for the whole process and puts it back
 * afterwards.
 */
#include "agent/events.h"

#include <gtest/gtest.h>

#include <ctime>

#include "common/env.h"

namespace orvane::agent {
namespace {

// Input that is not text must give an empty optional, not an exception. The number 1757723405 is
// the same moment as the accepted texts, 00:30:05 UTC on Sep 13, and is still refused because only
// text counts.
TEST(ParseDt, AcceptsExactlyTheThreeWholeForms) {
  struct Case {
    json input;
    bool ok;
  };
  const Case cases[] = {
      {"2025-09-13T00:30:05Z", true},
      {"2025-09-13T00:30:05", true},
      {"2025-09-13 00:30:05", true},
      {"2025-09-13T00:30:05.250Z", false},   // fractions of seconds
      {"2025-09-13T00:30:05+00:00", false},  // offset
      {"2025-09-13T00:30:05z", false},
      {"2025-09-13 00:30:05Z", false},
      {"2025-09-13T00:30", false},
      {"2025-09-13", false},
      {" 2025-09-13T00:30:05Z", false},
      {"2025-9-13T00:30:05Z", false},
      {"2025-02-30T00:00:00Z", false},
      {"2025-09-13T24:00:00Z", false},
      {"2025-09-13T23:60:00Z", false},
      {"", false},
      {nullptr, false},
      {1757723405, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dumps_line(c.input));
    auto t = parse_dt(c.input);
    // Stops the test on a mismatch, so an empty result is never dereferenced below.
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      // The accepted forms spell one moment, so a single set of expected values serves them.
      EXPECT_EQ(fmt_date(*t), "2025-09-13");
      EXPECT_EQ(t->hour, 0);
      EXPECT_EQ(t->minute, 30);
      EXPECT_EQ(t->second, 5);
      EXPECT_EQ(fmt_day(*t), "Sat Sep 13");
    }
  }
}

// Hour 0 prints as 12 AM and hour 12 as 12 PM, while 13:07 becomes 1:07 PM. Minutes keep their
// leading zero; the hour and the day of the month have none. The zone is UTC, so nothing shifts.
TEST(TextForms, ClockAndDay) {
  struct Case {
    const char* utc;
    const char* clock;
    const char* day;
  };
  const Case cases[] = {
      {"2025-09-08T00:05:00Z", "12:05 AM", "Mon Sep 8"},
      {"2025-09-09T12:00:00Z", "12:00 PM", "Tue Sep 9"},
      {"2025-09-10T11:59:00Z", "11:59 AM", "Wed Sep 10"},
      {"2025-12-31T13:07:00Z", "1:07 PM", "Wed Dec 31"},
      {"2024-02-29T23:00:00Z", "11:00 PM", "Thu Feb 29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc);
    auto t = localize(c.utc, resolve_tz("UTC"));
    ASSERT_TRUE(t);
    EXPECT_EQ(fmt_clock(*t), c.clock);
    EXPECT_EQ(fmt_day(*t), c.day);
  }
}

TEST(Localize, NamedZoneMovesAnEveningStartToThePreviousDate) {
  TimeZone chicago = resolve_tz("America/Chicago");
  // A null zone would mean the computer's zone, and on a machine set to Chicago time the checks
  // below would pass without the named zone being used.
  ASSERT_NE(chicago, nullptr);
  // September is summer time, five hours behind UTC, so 00:30 on the 13th is 19:30 on the 12th.
  auto t = localize("2025-09-13T00:30:00Z", chicago);
  ASSERT_TRUE(t);
  EXPECT_EQ(fmt_date(*t), "2025-09-12");
  EXPECT_EQ(fmt_clock(*t), "7:30 PM");
  EXPECT_EQ(fmt_day(*t), "Fri Sep 12");
  // Winter time: six hours behind.
  EXPECT_EQ(fmt_clock(*localize("2025-01-10T06:00:00Z", chicago)), "12:00 AM");
  // localize refuses fractions of a second just as parse_dt does, giving an empty result instead
  // of a rounded time.
  EXPECT_FALSE(localize("2025-09-13T00:30:00.5Z", chicago));
}

// Null is a result callers can go on with: localize and date_window read it as the computer's
// zone. Values that are not text, and names that look like paths, get the same answer as an
// unknown name.
TEST(ResolveTz, UnusableNamesMeanTheComputersZone) {
  EXPECT_NE(resolve_tz("America/Chicago"), nullptr);
  for (const json& name :
       {json(""), json("Mars/Olympus_Mons"), json(nullptr), json(42), json("../../etc/passwd")}) {
    SCOPED_TRACE(dumps_line(name));
    EXPECT_EQ(resolve_tz(name), nullptr);
  }
}

// TZ is honoured for the computer's zone (localtime_r), unlike date::current_zone.
class MachineZone : public ::testing::Test {
 protected:
  // The old value must be read before TZ is overwritten. tzset makes the C library take up the new
  // value, which localtime_r need not do by itself.
  void SetUp() override {
    saved_ = env::get("TZ");
    env::set("TZ", "America/Chicago");
    tzset();
  }
  // TZ belongs to the whole process, so later tests would run on Chicago time without this. A
  // variable that was not set is removed again, since an empty TZ is not the same as none.
  void TearDown() override {
    if (saved_)
      env::set("TZ", *saved_);
    else
      env::unset("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(MachineZone, NoUsableZoneFallsBackToTheComputersZone) {
  TimeZone none = resolve_tz("Not/AZone");
  auto t = localize("2025-09-13T00:30:00Z", none);
  ASSERT_TRUE(t);
  EXPECT_EQ(fmt_date(*t), "2025-09-12");
  EXPECT_EQ(fmt_clock(*t), "7:30 PM");

  FakeClock clock(1757730600);  // 2025-09-13T02:30:00Z = Sep 12, 9:30 PM in Chicago
  // The window starts at the local date and ends 35 days later: Sep 12 plus 18 days is Sep 30, and
  // 17 more give Oct 17. The same instant is already Sep 13 in UTC, so that window lies one day
  // later.
  EXPECT_EQ(date_window(none, 35, clock),
            std::make_pair(std::string("2025-09-12"), std::string("2025-10-17")));
  EXPECT_EQ(date_window(resolve_tz("UTC"), 35, clock),
            std::make_pair(std::string("2025-09-13"), std::string("2025-10-18")));
}

// The name wins over the facility, and null or empty text counts as missing. Only "home" and
// "away" add a mark, which also follows "Field TBD"; "neutral" adds none.
TEST(LocationStr, FieldNameFacilityAndMarks) {
  struct Case {
    json field;
    json home_away;
    const char* want;
  };
  const Case cases[] = {
      {{{"name", "Riverside 3"}, {"facility", "Riverside Park"}},
       "home",
       "Riverside 3 \u00b7 Home"},
      {{{"name", nullptr}, {"facility", "City Sportsplex"}}, "away", "City Sportsplex \u00b7 Away"},
      {{{"name", ""}, {"facility", ""}}, nullptr, "Field TBD"},
      {"Gym B", "home", "Field TBD \u00b7 Home"},
      {nullptr, "neutral", "Field TBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dumps_line(c.field));
    EXPECT_EQ(location_str(c.field, c.home_away), c.want);
  }
}

// A null argument leaves its key out, so row(nullptr, nullptr) is an empty object. The join must
// still count it, as "Player" with no response.
json row(json player, json status) {
  json r = json::object();
  if (!player.is_null()) r["player"] = player;
  if (!status.is_null()) r["status"] = status;
  return r;
}

TEST(EventsFromRecords, JoinsAttendanceWithDetailsInStartOrder) {
  // Seven entries go in and four events come out: the start with a fraction, the empty start and
  // the plain text are dropped. Among the responses, "late" counts as available, "injured" and
  // "failed" as unavailable, and unknown statuses as no response.
  json attendance = {
      {"events",
       {
           {{"type", "practice"},
            {"id", 7001},
            {"start", "2025-09-10T23:00:00Z"},
            {"responses",
             {row("Ann", "present"), row("Bo", "late"), row("Cy", "injured"), row("Di", "failed"),
              row("Ed", "absent"), row("Fay", "maybe"), row("Gus", "none"), row(nullptr, nullptr),
              "not a row"}}},
           {{"type", "game"},
            {"id", "8001"},
            {"start", "2025-09-13T00:30:00Z"},
            {"responses", json::array()}},
           {{"type", "game"}, {"id", 8002}, {"start", "2025-09-10T23:00:00Z"}},
           {{"type", "game"}, {"id", 8003}, {"start", "2025-09-14T15:00:00.000Z"}},
           {{"type", "game"}, {"id", 8004}, {"start", ""}},
           {{"id", 9}, {"start", "2025-09-15T15:00:00Z"}},
           "not a record",
       }},
  };
  // Ids are written as a number on one side and as text on the other for 7001 and 8001, so the
  // join has to match them by their text.
  json listed = {
      {"events",
       {
           {{"type", "game"},
            {"id", 8001},
            {"opponent", "Rangers United"},
            {"home_away", "away"},
            {"end", "2025-09-13T02:00:00Z"},
            {"field", {{"name", nullptr}, {"facility", "City Sportsplex"}}}},
           {{"type", "game"}, {"id", 8002}, {"opponent", "Old"}, {"home_away", "home"}},
           {{"type", "game"},
            {"id", 8002},
            {"opponent", ""},
            {"home_away", "home"},
            {"end", "2025-09-11T00:30:00+00:00"},
            {"field", "Main St"}},
           {{"type", "practice"},
            {"id", "7001"},
            {"end", "2025-09-11T00:30:00Z"},
            {"field", {{"name", "Riverside 3"}}}},
       }},
  };
  json events = events_from_records(attendance, listed, resolve_tz("America/Chicago"));
  ASSERT_EQ(events.size(), 4u);

  // Equal starts keep the tool's order: the practice came before game 8002.
  EXPECT_EQ(dumps_line(events[0]),
            "{\"id\": \"practice-7001\", \"type\": \"practice\", \"date\": \"2025-09-10\", "
            "\"time\": \"6:00 PM\", \"end_time\": \"7:30 PM\", \"day\": \"Wed Sep 10\", "
            "\"title\": \"Practice\", \"location\": \"Riverside 3\", "
            "\"available\": [\"Ann\", \"Bo\"], \"unavailable\": [\"Cy\", \"Di\", \"Ed\"], "
            "\"no_response\": [\"Fay\", \"Gus\", \"Player\"]}");

  // The later duplicate detail replaces the earlier one; an end with an offset
  // does not parse; a plain-text field is "Field TBD".
  EXPECT_EQ(events[1]["id"], "game-8002");
  // The replacing detail has an empty opponent, so the title falls back to "Game" and "Old" must
  // not show through.
  EXPECT_EQ(events[1]["title"], "Game");
  EXPECT_EQ(events[1]["end_time"], nullptr);
  EXPECT_EQ(events[1]["location"], "Field TBD \u00b7 Home");

  EXPECT_EQ(events[2]["id"], "game-8001");
  EXPECT_EQ(events[2]["date"], "2025-09-12");
  EXPECT_EQ(events[2]["title"], "at Rangers United");
  // The end is localized like the start: 02:00 UTC on the 13th is 9:00 PM on the 12th in Chicago.
  EXPECT_EQ(events[2]["end_time"], "9:00 PM");
  EXPECT_EQ(events[2]["location"], "City Sportsplex \u00b7 Away");

  // No type means a practice; no detail record means the plain defaults.
  EXPECT_EQ(events[3]["id"], "practice-9");
  EXPECT_EQ(events[3]["title"], "Practice");
  EXPECT_EQ(events[3]["location"], "Field TBD");
  EXPECT_EQ(events[3]["end_time"], nullptr);
  // A record without responses still carries an empty list.
  EXPECT_EQ(events[3]["available"], json::array());
}

// Only "away" gives "at"; a missing mark reads as "vs". Without an opponent the mark has no effect
// on the title.
TEST(EventsFromRecords, GameTitles) {
  struct Case {
    json detail;
    const char* title;
  };
  const Case cases[] = {
      {{{"opponent", "City Colts"}}, "vs City Colts"},
      {{{"opponent", "City Colts"}, {"home_away", "home"}}, "vs City Colts"},
      {{{"opponent", "City Colts"}, {"home_away", "away"}}, "at City Colts"},
      {{{"opponent", nullptr}, {"home_away", "away"}}, "Game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dumps_line(c.detail));
    json detail = c.detail;
    // The type and id must equal those of the attendance record below, or the detail would not be
    // joined to it.
    detail["type"] = "game";
    detail["id"] = 1;
    json attendance = {
        {"events", {{{"type", "game"}, {"id", 1}, {"start", "2025-09-13T15:00:00Z"}}}}};
    json events = events_from_records(attendance, {{"events", {detail}}}, resolve_tz("UTC"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["title"], c.title);
  }
  // A game with an opponent and no mark has no location suffix.
  json attendance = {
      {"events", {{{"type", "game"}, {"id", 1}, {"start", "2025-09-13T15:00:00Z"}}}}};
  json listed = {{"events", {{{"type", "game"}, {"id", 1}, {"opponent", "X"}}}}};
  EXPECT_EQ(events_from_records(attendance, listed, nullptr)[0]["location"], "Field TBD");
}

// Arrival, kit, address and map link come through where the data has them,
// on the club's clock; anything missing, empty or unsafe is left out.
TEST(EventsFromRecords, GettingThereWhereTheDataHasIt) {
  struct Case {
    const char* name;
    json detail;
    json expected;  // the getting-there members the event must carry, exactly
  };
  const json field = {{"name", "Riverside 3"},
                      {"address", "400 Riverside Dr, Springfield"},
                      {"map_url", "https://maps.example/riverside"}};
  // The arrival 14:15 UTC is 9:15 AM in Chicago. Each member stands alone: a refused link leaves
  // the address in place, and a plain-text field does not cost the event its uniform. A uniform of
  // blanks counts as empty.
  const Case cases[] = {
      {"everything",
       {{"arrival", "2025-09-13T14:15:00Z"}, {"uniform", "Blue"}, {"field", field}},
       {{"arrival_time", "9:15 AM"},
        {"uniform", "Blue"},
        {"address", "400 Riverside Dr, Springfield"},
        {"map_url", "https://maps.example/riverside"}}},
      {"nothing", json::object(), json::object()},
      {"empty and null values",
       {{"arrival", nullptr},
        {"uniform", "  "},
        {"field", {{"name", "X"}, {"address", ""}, {"map_url", nullptr}}}},
       json::object()},
      {"arrival that does not parse", {{"arrival", "2025-09-13T14:15:00.5Z"}}, json::object()},
      {"a link that is not a web address",
       {{"field", {{"address", "1 Main St"}, {"map_url", "javascript:alert(1)"}}}},
       {{"address", "1 Main St"}}},
      {"a plain-text field", {{"field", "Main St"}, {"uniform", "White"}}, {{"uniform", "White"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json detail = c.detail;
    detail["type"] = "game";
    detail["id"] = 1;
    json attendance = {
        {"events", {{{"type", "game"}, {"id", 1}, {"start", "2025-09-13T15:00:00Z"}}}}};
    json events =
        events_from_records(attendance, {{"events", {detail}}}, resolve_tz("America/Chicago"));
    ASSERT_EQ(events.size(), 1u);
    json got = json::object();
    // The comparison is on text, so the keys are collected in the order in which the expected
    // objects write them.
    for (const char* key : {"arrival_time", "uniform", "address", "map_url"}) {
      if (events[0].contains(key)) got[key] = events[0][key];
    }
    EXPECT_EQ(dumps_line(got), dumps_line(c.expected));
    // A missing or unreadable arrival must not disturb the start, 15:00 UTC.
    EXPECT_EQ(events[0]["time"], "10:00 AM");
  }
}

}  // namespace
}  // namespace orvane::agent
