// The dashboard event list: the team's games and practices with club-local
// date and time and the roster split by availability, plus the time and text
// helpers the other assistant modules share.
//
// A time zone is a `const ZoneRules*` (agent/zone_lookup.h); nullptr means the computer's own
// zone (localtime_r, so TZ is honoured). All functions are pure except
// build_events (service calls) and date_window (reads the clock).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane {
class PlayMetricsClient;
}

namespace orvane::agent {

class ZoneRules;
using TimeZone = const ZoneRules*;

inline constexpr int GAME_MIN = 13;
inline constexpr int PRACTICE_MIN = 8;

// 13 for "game", 8 for any other kind.
int event_min(std::string_view kind);

// A broken-down wall-clock time. weekday: 0 = Monday ... 6 = Sunday.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, weekday = 3;
};

// The named IANA zone, or nullptr (computer's zone) when the name is not a
// non-empty text, is unknown, or no zone database is available. Never throws.
TimeZone resolve_tz(const json& name);

// (today, today + days) as "YYYY-MM-DD", today being the date in `tz` now.
std::pair<std::string, std::string> date_window(TimeZone tz, int days = 35,
                                                const Clock& clock = system_clock());

// A UTC time written exactly as YYYY-MM-DDTHH:MM:SSZ, YYYY-MM-DDTHH:MM:SS or
// YYYY-MM-DD HH:MM:SS (whole text; no fractions, no offsets). nullopt for
// anything else, including non-text values and impossible dates.
std::optional<CivilTime> parse_dt(const json& value);

// parse_dt, then the same instant on the wall clock of `tz`.
std::optional<CivilTime> localize(const json& value, TimeZone tz);

// A calendar date written exactly "YYYY-MM-DD", at midnight with its weekday;
// nullopt for anything else.
std::optional<CivilTime> parse_date(const std::string& text);

// The calendar date `days` (may be negative) after the date of `t`, at midnight.
CivilTime add_days(const CivilTime& t, int days);

std::string fmt_date(const CivilTime& t);   // 2025-09-12
std::string fmt_clock(const CivilTime& t);  // 7:30 PM, 12:05 AM
std::string fmt_day(const CivilTime& t);    // Fri Sep 12

// Location text from a detail record's `field` and `home_away`: the field's
// name, else its facility, else "Field TBD"; " · Home" / " · Away" appended
// for games marked so.
std::string location_str(const json& field, const json& home_away);

// One event's availability as the dashboard shows it: the kind ("game" or
// "practice"), the event's id as text, its UTC start text and the player
// names split by answer, each list in the attendance grid's player order.
struct EventAnswers {
  std::string kind;
  std::string id;
  std::string start;
  json available = json::array();
  json unavailable = json::array();
  json no_response = json::array();

  // Files `name` under the list of its attendance status: present and late
  // are available; absent, injured and failed unavailable; anything else
  // (none included) no response.
  void add(std::string name, const std::string& status);
};

// The detail records (list_events records) by (type, id as text).
using EventDetails = std::map<std::pair<std::string, std::string>, json>;

// The dashboard events of `answers` in start order (a stable sort on the
// start text; an empty or unparseable start drops the event), each joined
// with its detail record under (kind, id) when there is one. After
// `location`, where the detail record has them: `arrival_time` (club clock),
// `uniform`, `address` and `map_url` (the service's link, only an http(s)
// address); each member is left out when the data lacks it.
json join_events(std::vector<EventAnswers> answers, const EventDetails& details, TimeZone tz);

// join_events over a get_attendance answer and a list_events answer (objects
// with an `events` list).
json events_from_records(const json& attendance, const json& listed, TimeZone tz);

// The team's dashboard events between the dates (both included, UTC dates)
// from one calendar feed request and one roster request: the events and
// answers get_attendance gives for the window, joined with the detail records
// list_events gives for it (the feed's first 100 events, as list_events'
// limit has it). ApiError passes through.
json build_events(PlayMetricsClient& client, const json& team_id, const std::string& start_date,
                  const std::string& end_date, TimeZone tz);

}  // namespace orvane::agent
