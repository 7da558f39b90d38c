/*
 * Checks the report's exact wording and its selection rules by building small event lists around
 * one fixed Monday. The event helper makes dashboard events, build_report turns them into briefs,
 * and block and titles pick out a single block to compare. One test compares both briefs in full;
 * the others vary one thing at a time: the summaries, the list limits, the player card items and
 * the Wednesday arithmetic. The expected texts are written out by hand, so a change to a template
 * has to be made here as well.
 */
#include "agent/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::agent {
namespace {

// A dashboard event with `available` players named A1..An.
json event(const std::string& type, const std::string& date, int available,
           const std::string& day = "Sat Sep 13", json no_response = json::array(),
           json unavailable = json::array()) {
  json names = json::array();
  for (int i = 1; i <= available; ++i) names.push_back("A" + std::to_string(i));
  // Any type other than "game" is titled "Practice", and the expected texts below depend on both
  // titles.
  std::string title = type == "game" ? "vs Rangers" : "Practice";
  // The day text is not derived from the date: sorting uses "date" while the printed text uses
  // "day", so a test that checks printed days must pass a matching pair. A null end_time makes the
  // report print the start time alone.
  return json{{"id", type + "-" + date},
              {"type", type},
              {"date", date},
              {"time", "10:00 AM"},
              {"end_time", nullptr},
              {"day", day},
              {"title", title},
              {"location", "Riverside 3"},
              {"available", names},
              {"unavailable", unavailable},
              {"no_response", no_response}};
}

// The pointer refers into the brief passed in, so the report must stay alive while it is used.
// Null means the heading was left out, which is how the report treats a block without items.
const json* block(const json& brief, const std::string& heading) {
  for (const json& b : brief["blocks"]) {
    if (b["h"] == heading) return &b;
  }
  return nullptr;
}

// An absent block gives an empty list rather than a failure, so a case can expect no items by
// expecting an empty vector.
std::vector<std::string> titles(const json& brief, const std::string& heading) {
  std::vector<std::string> out;
  if (const json* b = block(brief, heading)) {
    for (const json& i : (*b)["items"]) out.push_back(i["t"]);
  }
  return out;
}

// With this date the week set runs through 2025-09-15 and later events start on the 16th.
const char* kToday = "2025-09-08";  // a Monday

// The game has 12 of the 13 players it needs and the practice 9 of 8, so just the game shows up as
// a gap. The game alone has an end time, which covers both forms of the time range.
TEST(BuildReport, FullTextsOfOneWeek) {
  json game = event("game", "2025-09-13", 12, "Sat Sep 13", {"Cy", "Di"}, {"Ed"});
  game["end_time"] = "11:30 AM";
  json practice = event("practice", "2025-09-10", 9, "Wed Sep 10");
  // The practice on the 10th comes before the game on the 13th because build_report expects start
  // order and takes the first event as the next one.
  json report = build_report(json{practice, game}, kToday,
                             json{{"added", {"Zed Adams"}}, {"removed", {"Old Boy"}}});
  const std::string game_when = "Sat Sep 13 \u00b7 10:00 AM \u2013 11:30 AM \u2014 vs Rangers";
  const std::string practice_when = "Wed Sep 10 \u00b7 10:00 AM \u2014 Practice";
  const std::string note = "needs 13, has 12; hasn't heard from Cy, Di; out: Ed.";
  // These two items close the card block of both briefs. The deadline is Sep 10, the Wednesday
  // before the Saturday game on Sep 13.
  const json cards_roster = {
      {{"t", "Request a card for Zed Adams"},
       {"d",
        "New on the roster. Request a card from the club registrar by the Wednesday before "
        "their first game (Wed Sep 10)."}},
      {{"t", "Off the roster: Old Boy"},
       {"d", "Collect and return their player card to the club office."}}};

  // The item for this week's game comes first and the roster items follow, in the order the report
  // appends them.
  json daily_cards = json::array();
  daily_cards.push_back(
      {{"t", game_when}, {"d", "Bring the player cards - hand them to the referee at check-in."}});
  for (const json& i : cards_roster) daily_cards.push_back(i);
  json daily = {
      {"when", "Monday, Sep 8"},
      {"summary",
       "Next up: Wed Sep 10 10:00 AM Practice. Coverage looks fine \u2014 9 available. 2 events in "
       "the next 35 days, 1 short of players."},
      {"blocks",
       {{{"h", "Coming up"},
         {"items",
          {{{"t", practice_when}, {"d", "Riverside 3. 9 available, 0 out, 0 no response."}},
           {{"t", game_when}, {"d", "Riverside 3. 12 available, 1 out, 2 no response."}}}}},
        {{"h", "Gaps that need you"},
         {"items", {{{"t", "vs Rangers (Sat Sep 13 10:00 AM) is short 1 player"}, {"d", note}}}}},
        {{"h", "Player cards"}, {"items", daily_cards}}}}};
  // Comparing the serialized brief covers everything at once: an extra block, a changed order or a
  // different dash fails the test.
  EXPECT_EQ(dumps_line(report["daily"]), dumps_line(daily));

  json weekly_cards = json::array();
  weekly_cards.push_back({{"t", "1 game needs player cards"},
                          {"d", "Sat - bring the cards, hand them to the referee at check-in."}});
  for (const json& i : cards_roster) weekly_cards.push_back(i);
  // Both events fall within the week, so there is no "Looking ahead" block and the summary has no
  // sentence about later events.
  json weekly = {{"when", "Week of Sep 8 \u2013 Sep 14"},
                 {"summary", "2 events this week, 1 short of players."},
                 {"blocks",
                  {{{"h", "This week's schedule"},
                    {"items",
                     {{{"t", practice_when}, {"d", "Riverside 3"}},
                      {{"t", game_when}, {"d", "Riverside 3"}}}}},
                   {{"h", "Where the team stands"},
                    {"items", {{{"t", "vs Rangers is short 1 player"}, {"d", note}}}}},
                   {{"h", "Player cards"}, {"items", weekly_cards}}}}};
  EXPECT_EQ(dumps_line(report["weekly"]), dumps_line(weekly));
}

// Each case fixes the whole summary sentence of both briefs, including singular and plural forms:
// "1 player" for 12 of 13, "8 players" for 0 of 8, and "0 events" for an empty list.
TEST(BuildReport, Summaries) {
  struct Case {
    const char* name;
    json events;
    const char* daily;
    const char* weekly;
  };
  // The last case sits on the edges of the date rules. Sep 7 is before today and is dropped even
  // though nobody is available, so it adds no gap; Sep 15 is the cutoff and counts as this week;
  // Sep 16 is the first later day.
  const Case cases[] = {
      {"empty", json::array(),
       "Nothing on the schedule in the next few weeks. 0 events in the next 35 days, 0 short of "
       "players.",
       "0 events this week, 0 short of players."},
      {"shortfall of exactly 1",
       {event("game", "2025-09-13", 12)},
       "Next up: Sat Sep 13 10:00 AM vs Rangers. Short 1 player \u2014 12 of 13 needed. 1 event in "
       "the next 35 days, 1 short of players.",
       "1 event this week, 1 short of players."},
      {"practice with nobody available",
       {event("practice", "2025-09-09", 0, "Tue Sep 9")},
       "Next up: Tue Sep 9 10:00 AM Practice. Short 8 players \u2014 0 of 8 needed. 1 event in the "
       "next 35 days, 1 short of players.",
       "1 event this week, 1 short of players."},
      {"past events are ignored; day 7 is this week, day 8 later",
       {event("game", "2025-09-07", 0), event("practice", "2025-09-15", 8, "Mon Sep 15"),
        event("practice", "2025-09-16", 8, "Tue Sep 16")},
       "Next up: Mon Sep 15 10:00 AM Practice. Coverage looks fine \u2014 8 available. 2 events in "
       "the next 35 days, 0 short of players.",
       "1 event this week, 0 short of players. 1 more in the next month."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json report = build_report(c.events, kToday);
    EXPECT_EQ(report["daily"]["summary"], c.daily);
    EXPECT_EQ(report["weekly"]["summary"], c.weekly);
  }
  // With no events and no roster change every block is left out, yet "blocks" is still there as an
  // empty array.
  json empty = build_report(json::array(), kToday);
  EXPECT_EQ(empty["daily"]["blocks"], json::array());
  EXPECT_EQ(empty["weekly"]["blocks"], json::array());
}

TEST(BuildReport, BlocksListFourUpcomingFourLaterAndEveryGap) {
  json events = json::array();
  // Six practices inside the week with one player each, so each is 7 short of the 8 needed. The
  // day is padded by hand for the 9th, since dates are compared as text and "2025-09-9" would sort
  // wrongly.
  for (int d = 9; d <= 14; ++d) {
    events.push_back(event("practice", (d < 10 ? "2025-09-0" : "2025-09-") + std::to_string(d), 1));
  }
  // Six practices after the cutoff with exactly the 8 players needed, so they add to the later
  // events but not to the gaps.
  for (int d = 17; d <= 22; ++d)
    events.push_back(event("practice", "2025-09-" + std::to_string(d), 8));
  json report = build_report(events, kToday);
  // Twelve events are upcoming and four are listed, while all six gaps appear in both briefs.
  EXPECT_EQ(titles(report["daily"], "Coming up").size(), 4u);
  EXPECT_EQ(titles(report["daily"], "Gaps that need you").size(), 6u);
  EXPECT_EQ(titles(report["weekly"], "This week's schedule").size(), 6u);
  EXPECT_EQ(titles(report["weekly"], "Where the team stands").size(), 6u);
  auto ahead = titles(report["weekly"], "Looking ahead");
  // Four of the six later practices are listed; the summary checked next still counts all six.
  ASSERT_EQ(ahead.size(), 4u);
  EXPECT_EQ(report["weekly"]["summary"],
            "6 events this week, 6 short of players. 6 more in the next month.");
  // Practices alone, without a roster change, leave nothing to say about cards, so the block is
  // missing altogether.
  EXPECT_EQ(block(report["daily"], "Player cards"), nullptr);
}

// The daily block is checked by its titles and the weekly one by its details, because that is
// where each brief puts the part that varies: a line per game in the first, the joined weekdays in
// the second.
TEST(BuildReport, PlayerCards) {
  struct Case {
    const char* name;
    json events;
    json change;
    std::vector<std::string> daily;     // item titles ("t") of the daily block
    std::vector<std::string> weekly_d;  // item details ("d") of the weekly block
  };
  const std::string bring = " - bring the cards, hand them to the referee at check-in.";
  const std::string request = "New on the roster. Request a card from the club registrar";
  // The Sep 24 game lies past the cutoff, so the daily block has only the card request while the
  // weekly block also names the next game. Being a Wednesday itself, it puts the deadline on Sep
  // 17. In the last case the Thursday game is listed after the Saturday ones to show that weekdays
  // keep their order of first appearance and are not repeated.
  const Case cases[] = {
      {"added, no game",
       {event("practice", "2025-09-10", 8)},
       {{"added", {"Ann", "Bo"}}, {"removed", json::array()}},
       {"Request a card for Ann", "Request a card for Bo"},
       {request + " before their first game.", request + " before their first game."}},
      {"added, first game on a Wednesday",
       {event("game", "2025-09-24", 13, "Wed Sep 24")},
       {{"added", {"Ann"}}, {"removed", json::array()}},
       {"Request a card for Ann"},
       {"Next game is Wed Sep 24" + bring,
        request + " by the Wednesday before their first game (Wed Sep 17)."}},
      {"two removed",
       json::array(),
       {{"added", json::array()}, {"removed", {"Ann", "Bo"}}},
       {"Off the roster: Ann, Bo"},
       {"Collect and return their player cards to the club office."}},
      {"two week games on one weekday",
       {event("game", "2025-09-13", 13, "Sat Sep 13"),
        event("game", "2025-09-13", 13, "Sat Sep 13"),
        event("game", "2025-09-11", 13, "Thu Sep 11")},
       nullptr,
       {"Sat Sep 13 \u00b7 10:00 AM \u2014 vs Rangers",
        "Sat Sep 13 \u00b7 10:00 AM \u2014 vs Rangers",
        "Thu Sep 11 \u00b7 10:00 AM \u2014 vs Rangers"},
       {"Sat, Thu" + bring}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json report = build_report(c.events, kToday, c.change);
    EXPECT_EQ(titles(report["daily"], "Player cards"), c.daily);
    std::vector<std::string> details;
    // Without the block the list stays empty, and the comparison below then fails if the case
    // expected any details.
    if (const json* b = block(report["weekly"], "Player cards")) {
      for (const json& i : (*b)["items"]) details.push_back(i["d"]);
    }
    EXPECT_EQ(details, c.weekly_d);
  }
  // Two games on different days check the plural title, "2 games need", which the table above does
  // not see because it compares only the weekly details.
  json three = build_report(
      json{event("game", "2025-09-13", 13), event("game", "2025-09-14", 13, "Sun Sep 14")}, kToday);
  EXPECT_EQ(titles(three["weekly"], "Player cards"),
            std::vector<std::string>{"2 games need player cards"});
}

TEST(WedBefore, AlwaysTheWednesdayStrictlyBefore) {
  struct Case {
    const char* date;
    std::optional<std::string> want;
  };
  // Covers each distance the modulo step has to get right: 7 days back from a Wednesday, 1 from
  // Thursday, 6 from Tuesday, 5 from Monday and 4 from Sunday. March 4 is a Tuesday, so six days
  // back crosses into February. The last two do not parse, the first of them because its day has a
  // single digit.
  const Case cases[] = {
      {"2025-09-17", "Wed Sep 10"},  // a Wednesday: the week before
      {"2025-09-18", "Wed Sep 17"},  // Thursday
      {"2025-09-16", "Wed Sep 10"},  // Tuesday
      {"2025-09-15", "Wed Sep 10"},  // Monday
      {"2025-09-14", "Wed Sep 10"},  // Sunday
      {"2025-03-04", "Wed Feb 26"}, {"2025-09-1", std::nullopt}, {"not a date", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(wed_before(c.date), c.want);
  }
}

}  // namespace
}  // namespace orvane::agent
