// Every text here is a fixed template; the dashes and dots are the typographic
// characters the dashboard shows (U+2013, U+2014, U+00B7), except the plain
// hyphens of the three "bring the cards" lines.
#include "agent/report.h"

#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

#include "agent/events.h"

namespace orvane::agent {
namespace {

// Indexed by CivilTime::weekday, which counts from Monday as 0. wed_before relies on the same
// numbering when it takes 2 as Wednesday, so the order here and the arithmetic there must agree.
constexpr const char* kFullWeekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                         "Friday", "Saturday", "Sunday"};
// Indexed by month - 1, because CivilTime::month runs from 1 to 12. A month of 0 would read before
// the array.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kEnDash = " \u2013 ";
constexpr const char* kEmDash = " \u2014 ";
constexpr const char* kMiddleDot = " \u00b7 ";

// A missing key, a null and a value of another type all read as an empty string. Callers lean on
// this: a null end_time drops out of the time range, and an event without a date sorts before
// today and is skipped.
std::string text(const json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : "";
}

// Anything but an array counts as 0, so an event with no "available" list is short by its whole
// minimum.
std::size_t count(const json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_array() ? it->size() : 0;
}

// An entry that is not a string keeps its place as an empty name, so the result has as many
// entries as count() reports for the same key.
std::vector<std::string> names(const json& event, const char* key) {
  std::vector<std::string> out;
  auto it = event.find(key);
  if (it == event.end() || !it->is_array()) return out;
  for (const json& name : *it) out.push_back(name.is_string() ? name.get<std::string>() : "");
  return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

// Zero takes the plural too: "0 events", "1 event", "2 events".
const char* plural(long n) { return n == 1 ? "" : "s"; }

std::string month_day(const CivilTime& t) {
  return std::string(kMonths[t.month - 1]) + " " + std::to_string(t.day);
}

// Gives "10:00 AM – 11:30 AM" when there is an end time, and the start alone when end_time is null
// or missing.
std::string time_range(const json& event) {
  std::string range = text(event, "time");
  std::string end = text(event, "end_time");
  if (!end.empty()) range += kEnDash + end;
  return range;
}

std::string when_str(const json& event) {
  return text(event, "day") + kMiddleDot + time_range(event) + kEmDash + text(event, "title");
}

// Builds the parts that apply and joins them with semicolons. A game with 12 available, Cy and Di
// silent and Ed out gives "needs 13, has 12; hasn't heard from Cy, Di; out: Ed." The first part is
// present even when both name lists are empty.
std::string gap_note(const json& event) {
  std::vector<std::string> parts = {"needs " + std::to_string(event_min(text(event, "type"))) +
                                    ", has " + std::to_string(count(event, "available"))};
  auto waiting = names(event, "no_response");
  if (!waiting.empty()) parts.push_back("hasn't heard from " + join(waiting, ", "));
  auto out = names(event, "unavailable");
  if (!out.empty()) parts.push_back("out: " + join(out, ", "));
  return join(parts, "; ") + ".";
}

json item(std::string t, std::string d) { return json{{"t", std::move(t)}, {"d", std::move(d)}}; }

// Dropping a heading without items here lets the brief builders pass whatever they collected
// without checking it first. With no events and no roster change, "blocks" is therefore an empty
// array.
void add_block(json& blocks, const char* heading, json items) {
  if (!items.empty()) blocks.push_back(json{{"h", heading}, {"items", std::move(items)}});
}

json brief(std::string when, std::string summary, json blocks) {
  return json{
      {"when", std::move(when)}, {"summary", std::move(summary)}, {"blocks", std::move(blocks)}};
}

// Events of the list, by reference: the sets share the list's events.
using EventRefs = std::vector<std::reference_wrapper<const json>>;

// The event sets every block is built from.
struct Schedule {
  // The entries refer into the array given to sort_events, so that array must outlive the Schedule
  // and stay unmodified while it is used. One event can sit in several sets: a short game this
  // week is in upcoming, week, games, week_games, gaps and week_gaps.
  EventRefs upcoming, week, later, games, week_games, gaps, week_gaps;
};

// One pass fills every set and keeps the input order; nothing is sorted by date here. The front()
// of upcoming and of games is the next one only because the caller passes events in start order.
Schedule sort_events(const json& events, const std::string& today, const std::string& cutoff) {
  Schedule s;
  if (!events.is_array()) return s;
  for (const json& event : events) {
    if (!event.is_object()) continue;
    std::string date = text(event, "date");
    // Dates are compared as text, which matches calendar order because YYYY-MM-DD is zero-padded
    // with the year first. An event dated today stays in.
    if (date < today) continue;
    // The cutoff day itself belongs to this week. With today 2025-09-08 the cutoff is 2025-09-15,
    // so an event on the 15th goes to week and one on the 16th to later.
    bool this_week = date <= cutoff;
    bool short_of_players = event_short(event) > 0;
    s.upcoming.push_back(event);
    (this_week ? s.week : s.later).push_back(event);
    if (text(event, "type") == "game") {
      s.games.push_back(event);
      if (this_week) s.week_games.push_back(event);
    }
    if (short_of_players) {
      s.gaps.push_back(event);
      if (this_week) s.week_gaps.push_back(event);
    }
  }
  return s;
}

// Takes all upcoming games, not just this week's, since the card deadline hangs on the first game
// however far off it is. A null change gives an empty array.
json roster_items(const json& change, const EventRefs& games) {
  json items = json::array();
  if (!change.is_object()) return items;
  std::optional<std::string> wednesday;
  // Stays empty when there is no game or its date does not parse; the request then says only
  // "before their first game."
  if (!games.empty()) wednesday = wed_before(text(games.front(), "date"));
  for (const std::string& name : names(change, "added")) {
    std::string detail = "New on the roster. Request a card from the club registrar";
    detail += wednesday ? " by the Wednesday before their first game (" + *wednesday + ")."
                        : std::string(" before their first game.");
    items.push_back(item("Request a card for " + name, detail));
  }
  // Added players get an item each, while removed players share one, with "card" or "cards" chosen
  // by how many left.
  auto removed = names(change, "removed");
  if (!removed.empty()) {
    items.push_back(item("Off the roster: " + join(removed, ", "),
                         std::string("Collect and return their player card") +
                             plural(static_cast<long>(removed.size())) + " to the club office."));
  }
  return items;
}

json daily_card_items(const Schedule& s, const json& roster) {
  json items = json::array();
  for (const json& game : s.week_games) {
    items.push_back(
        item(when_str(game), "Bring the player cards - hand them to the referee at check-in."));
  }
  for (const json& entry : roster) items.push_back(entry);
  return items;
}

// Folds the week's games into one item, where the daily brief has one per game. With no game this
// week it points to the next later game instead, and with no game at all only the roster items
// remain.
json weekly_card_items(const Schedule& s, const json& roster) {
  json items = json::array();
  if (!s.week_games.empty()) {
    std::vector<std::string> weekdays;
    std::set<std::string> seen;
    for (const json& game : s.week_games) {
      std::string day = text(game, "day");
      // Takes "Sat" from "Sat Sep 13". Without a space, find returns npos and substr keeps the
      // whole text.
      std::string weekday = day.substr(0, day.find(' '));
      // The set only detects repeats; the vector keeps the order of first appearance, so games on
      // Sat, Sat and Thu read "Sat, Thu" rather than being alphabetized by the set.
      if (seen.insert(weekday).second) weekdays.push_back(weekday);
    }
    long n = static_cast<long>(s.week_games.size());
    items.push_back(item(
        std::to_string(n) + " game" + plural(n) + (n == 1 ? " needs" : " need") + " player cards",
        join(weekdays, ", ") + " - bring the cards, hand them to the referee at check-in."));
  } else if (!s.games.empty()) {
    items.push_back(item("Player cards for the next game",
                         "Next game is " + text(s.games.front(), "day") +
                             " - bring the cards, hand them to the referee at check-in."));
  }
  for (const json& entry : roster) items.push_back(entry);
  return items;
}

json daily_brief(const Schedule& s, const CivilTime& today, const json& roster) {
  json coming = json::array();
  // Only the list of coming events stops at four. The gaps below and the counts in the summary
  // cover every upcoming event.
  for (std::size_t i = 0; i < s.upcoming.size() && i < 4; ++i) {
    const json& e = s.upcoming[i];
    coming.push_back(
        item(when_str(e), text(e, "location") + ". " + std::to_string(count(e, "available")) +
                              " available, " + std::to_string(count(e, "unavailable")) + " out, " +
                              std::to_string(count(e, "no_response")) + " no response."));
  }
  json gaps = json::array();
  for (const json& e : s.gaps) {
    int shortfall = event_short(e);
    gaps.push_back(item(text(e, "title") + " (" + text(e, "day") + " " + text(e, "time") +
                            ") is short " + std::to_string(shortfall) + " player" +
                            plural(shortfall),
                        gap_note(e)));
  }
  json blocks = json::array();
  add_block(blocks, "Coming up", std::move(coming));
  add_block(blocks, "Gaps that need you", std::move(gaps));
  add_block(blocks, "Player cards", daily_card_items(s, roster));

  std::string summary;
  if (!s.upcoming.empty()) {
    const json& next = s.upcoming.front();
    int shortfall = event_short(next);
    std::size_t available = count(next, "available");
    summary =
        "Next up: " + text(next, "day") + " " + time_range(next) + " " + text(next, "title") + ". ";
    if (shortfall > 0) {
      summary += "Short " + std::to_string(shortfall) + " player" + plural(shortfall) + kEmDash +
                 std::to_string(available) + " of " +
                 std::to_string(event_min(text(next, "type"))) + " needed.";
    } else {
      summary +=
          std::string("Coverage looks fine") + kEmDash + std::to_string(available) + " available.";
    }
  } else {
    summary = "Nothing on the schedule in the next few weeks.";
  }
  // Counts all of s.upcoming. No upper date limit is applied in this code, so the 35 days in the
  // sentence hold only if the caller's events stay within them.
  long n = static_cast<long>(s.upcoming.size());
  summary += " " + std::to_string(n) + " event" + plural(n) + " in the next 35 days, " +
             std::to_string(s.gaps.size()) + " short of players.";

  std::string when = std::string(kFullWeekdays[today.weekday]) + ", " + month_day(today);
  return brief(std::move(when), std::move(summary), std::move(blocks));
}

json weekly_brief(const Schedule& s, const CivilTime& today, const json& roster) {
  json week = json::array();
  for (const json& e : s.week) week.push_back(item(when_str(e), text(e, "location")));
  json stands = json::array();
  for (const json& e : s.week_gaps) {
    int shortfall = event_short(e);
    stands.push_back(item(
        text(e, "title") + " is short " + std::to_string(shortfall) + " player" + plural(shortfall),
        gap_note(e)));
  }
  // Draws from later alone, so nothing listed under this week's schedule appears again here. It
  // stops at four, while the summary gives the full number.
  json ahead = json::array();
  for (std::size_t i = 0; i < s.later.size() && i < 4; ++i) {
    ahead.push_back(item(when_str(s.later[i]), text(s.later[i], "location")));
  }
  json blocks = json::array();
  add_block(blocks, "This week's schedule", std::move(week));
  add_block(blocks, "Where the team stands", std::move(stands));
  add_block(blocks, "Looking ahead", std::move(ahead));
  add_block(blocks, "Player cards", weekly_card_items(s, roster));

  long n = static_cast<long>(s.week.size());
  std::string summary = std::to_string(n) + " event" + plural(n) + " this week, " +
                        std::to_string(s.week_gaps.size()) + " short of players.";
  if (!s.later.empty())
    summary += " " + std::to_string(s.later.size()) + " more in the next month.";

  // Today and the six days after it: Sep 8 gives "Week of Sep 8 – Sep 14". The end goes through
  // add_days so that it carries into the next month.
  std::string when = "Week of " + month_day(today) + kEnDash + month_day(add_days(today, 6));
  return brief(std::move(when), std::move(summary), std::move(blocks));
}

}  // namespace

int event_short(const json& event) {
  // The count is cast to a signed type before subtracting, because an unsigned result would wrap
  // to a huge number when more players are available than needed. With 15 available for a game
  // that needs 13 this gives -2, returned as 0.
  long shortfall = event_min(text(event, "type")) - static_cast<long>(count(event, "available"));
  return shortfall > 0 ? static_cast<int>(shortfall) : 0;
}

std::optional<std::string> wed_before(const std::string& date_text) {
  auto date = parse_date(date_text);
  if (!date) return std::nullopt;
  // Days back to the latest Wednesday, from 0 to 6. The extra + 7 is needed because % keeps the
  // sign in C++: Tuesday gives (1 - 2) % 7 = -1, then 6. A result of 0 means the date is itself a
  // Wednesday, and the next line goes back a full week to stay strictly before it.
  int back = ((date->weekday - 2) % 7 + 7) % 7;
  return fmt_day(add_days(*date, back == 0 ? -7 : -back));
}

json build_report(const json& events, const std::string& today, const json& roster_change) {
  auto day = parse_date(today);
  // Checked before sorting, since the text comparison in sort_events and the cutoff both need a
  // well-formed date.
  if (!day) throw std::invalid_argument("build_report: today must be a YYYY-MM-DD date");
  Schedule s = sort_events(events, today, fmt_date(add_days(*day, 7)));
  // Built once and given to both briefs, so the daily and weekly card blocks end with the same
  // roster items.
  json roster = roster_items(roster_change, s.games);
  return json{{"daily", daily_brief(s, *day, roster)}, {"weekly", weekly_brief(s, *day, roster)}};
}

}  // namespace orvane::agent
