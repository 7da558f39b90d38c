// Times from PlayMetrics are UTC texts; the dashboard shows them on the club's
// wall clock. Named zones go through date/tz; the computer's zone goes through
// localtime_r because date::current_zone() ignores TZ.
#include "agent/events.h"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>

#include "agent/schedule_snapshot.h"
#include "agent/zone_lookup.h"
#include "common/json_util.h"
#include "common/text.h"

namespace orvane::agent {
namespace {

// Indexed by CivilTime::weekday, where 0 is Monday, so the order of the names must match
// weekday_of and wall_clock.
constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Monday-based weekday of a civil date.
int weekday_of(const date::year_month_day& ymd) {
  // iso_encoding runs from 1 for Monday to 7 for Sunday; taking one off gives the 0 to 6 that
  // CivilTime holds.
  return static_cast<int>(date::weekday(date::sys_days(ymd)).iso_encoding()) - 1;
}

// Splits a zone-free time into its fields without shifting it, so the caller decides whose clock
// the digits belong to. wall_clock passes time already moved into a zone, while parse_dt,
// parse_date and add_days pass UTC or plain dates rewrapped as local.
CivilTime civil_from_local(date::local_seconds t) {
  // Rounding down rather than towards zero keeps the time of day non-negative before 1970: one
  // second before the epoch becomes 1969-12-31 with 23:59:59 left over.
  auto day = date::floor<date::days>(t);
  date::year_month_day ymd(day);
  date::hh_mm_ss<std::chrono::seconds> hms(t - day);
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  c.weekday = weekday_of(ymd);
  return c;
}

// The wall clock of an instant in `tz` (nullptr: the computer's zone).
CivilTime wall_clock(date::sys_seconds instant, TimeZone tz) {
  if (tz != nullptr) {
    return civil_from_local(tz->to_local(instant));
  }
  std::time_t t = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm tm{};
  localtime_r(&t, &tm);
  CivilTime c;
  // std::tm counts years from 1900 and months from 0, while CivilTime holds the calendar numbers.
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  // tm_wday starts at 0 for Sunday, so Sunday gives (0 + 6) % 7 = 6 and Monday gives (1 + 6) % 7 =
  // 0.
  c.weekday = (tm.tm_wday + 6) % 7;
  return c;
}

// Reads exactly `count` digits at `pos`; -1 when any is not a digit.
int digits(const std::string& text, std::size_t pos, std::size_t count) {
  // There is no length check here: callers must first make sure that the text reaches pos + count.
  // Signs and blanks count as non-digits, so "-5" gives -1 rather than a negative number.
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// One of the three accepted forms, whole text, as a UTC instant.
std::optional<date::sys_seconds> parse_utc(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // YYYY-MM-DDTHH:MM:SSZ, YYYY-MM-DDTHH:MM:SS, YYYY-MM-DD HH:MM:SS
  bool with_z = text.size() == 20 && text[10] == 'T' && text[19] == 'Z';
  bool plain_t = text.size() == 19 && text[10] == 'T';
  bool plain_blank = text.size() == 19 && text[10] == ' ';
  // This must come before the separator checks, because the accepted lengths are what make the
  // fixed positions below valid. A blank separator together with a final Z is refused.
  if (!with_z && !plain_t && !plain_blank) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  // A -1 from digits has to be caught before the casts to unsigned below. Year 0000 and a leap
  // second written as 60 are refused too; months and days that are too large are left to ymd.ok().
  if (y < 1 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                           date::day(static_cast<unsigned>(d))};
  // Checks the day against the length of its month, leap years included: 2024-02-29 passes and
  // 2025-02-29 does not.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(s);
}

enum class Answer { kAvailable, kUnavailable, kNoResponse };

// The match is exact and case-sensitive, so "Present" or an empty status ends up as kNoResponse.
Answer answer_of(const std::string& status) {
  static const std::map<std::string, Answer> kTable = {
      {"present", Answer::kAvailable},  {"late", Answer::kAvailable},
      {"absent", Answer::kUnavailable}, {"injured", Answer::kUnavailable},
      {"failed", Answer::kUnavailable},
  };
  auto it = kTable.find(status);
  return it == kTable.end() ? Answer::kNoResponse : it->second;
}

// Returns a copy, which a range-for keeps alive for its whole loop, so references to the records
// stay valid there. An answer of the wrong shape gives an empty array and the loop simply does not
// run.
json events_list(const json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("events");
    if (it != answer.end() && it->is_array()) return *it;
  }
  return json::array();
}

// The service's own map link, only when it is a plain web address: the page
// puts it in a link, so no other scheme may pass.
std::string web_link(const std::string& link) {
  const std::string lower = lower_ascii(link);
  // The scheme is tested on the lowered copy, but the link goes out with its own capitals, since
  // paths can be case-sensitive.
  return lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0 ? link : "";
}

// What the manager needs to get there, where the data has it: the arrival
// time on the club's clock, the kit, the street address and a map link.
void add_getting_there(json& event, const json& detail, TimeZone tz) {
  // `detail` must be a JSON object, because value() throws on other types; join_events passes an
  // empty object when no record matches. A missing arrival becomes null, which localize turns into
  // nullopt, so the member is left out.
  if (auto arrival = localize(detail.value("arrival", json()), tz)) {
    event["arrival_time"] = fmt_clock(*arrival);
  }
  const std::string uniform = trimmed(id_text_of(detail, "uniform"));
  if (!uniform.empty()) event["uniform"] = uniform;
  const json field = detail.value("field", json());
  const std::string address = trimmed(id_text_of(field, "address"));
  if (!address.empty()) event["address"] = address;
  // Trimming comes first because web_link tests the very start of the text, and a leading blank
  // would make a good link fail.
  const std::string map_url = web_link(trimmed(id_text_of(field, "map_url")));
  if (!map_url.empty()) event["map_url"] = map_url;
}

}  // namespace

int event_min(std::string_view kind) { return kind == "game" ? GAME_MIN : PRACTICE_MIN; }

TimeZone resolve_tz(const json& name) {
  if (!name.is_string() || name.get_ref<const std::string&>().empty()) return nullptr;
  return find_zone(name.get_ref<const std::string&>());  // nullptr: unknown name or no database
}

std::pair<std::string, std::string> date_window(TimeZone tz, int days, const Clock& clock) {
  auto now =
      date::sys_seconds(std::chrono::seconds(static_cast<long long>(std::floor(clock.now()))));
  // The window starts from the date in the zone, not the UTC date: at 02:00 UTC on 2025-09-13, a
  // zone four hours behind still gives 2025-09-12, and 35 days on is 2025-10-17.
  CivilTime today = wall_clock(now, tz);
  return {fmt_date(today), fmt_date(add_days(today, days))};
}

std::optional<CivilTime> parse_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  if (y < 1 || mo < 0 || d < 0) return std::nullopt;
  date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                           date::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return civil_from_local(date::local_seconds(date::sys_days(ymd).time_since_epoch()));
}

CivilTime add_days(const CivilTime& t, int days) {
  date::year_month_day ymd{date::year(t.year), date::month(static_cast<unsigned>(t.month)),
                           date::day(static_cast<unsigned>(t.day))};
  // Counting whole calendar days, not hours, keeps a clock change in between from moving the date.
  auto shifted = date::sys_days(ymd) + date::days(days);
  return civil_from_local(date::local_seconds(shifted.time_since_epoch()));
}

std::optional<CivilTime> parse_dt(const json& value) {
  auto instant = parse_utc(value);
  if (!instant) return std::nullopt;
  // The UTC digits are kept as they are, with no zone applied; localize is the variant that shifts
  // them.
  return civil_from_local(date::local_seconds(instant->time_since_epoch()));
}

std::optional<CivilTime> localize(const json& value, TimeZone tz) {
  auto instant = parse_utc(value);
  if (!instant) return std::nullopt;
  return wall_clock(*instant, tz);
}

std::string fmt_date(const CivilTime& t) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::string fmt_clock(const CivilTime& t) {
  // Hours 0 and 12 both show as 12, and 19 shows as 7.
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", hour12, t.minute, t.hour < 12 ? "AM" : "PM");
  return buf;
}

std::string fmt_day(const CivilTime& t) {
  char buf[24];
  // The remainders wrap values past the end of the tables; weekday must still be non-negative and
  // month at least 1.
  std::snprintf(buf, sizeof buf, "%s %s %d", kWeekdays[t.weekday % 7], kMonths[(t.month - 1) % 12],
                t.day);
  return buf;
}

std::string location_str(const json& field, const json& home_away) {
  std::string place;
  if (field.is_object()) {
    place = id_text_of(field, "name");
    if (place.empty()) place = id_text_of(field, "facility");
  }
  if (place.empty()) place = "Field TBD";
  std::string mark = home_away.is_string() ? home_away.get<std::string>() : "";
  if (mark == "home") place += " \u00b7 Home";
  if (mark == "away") place += " \u00b7 Away";
  return place;
}

void EventAnswers::add(std::string name, const std::string& status) {
  switch (answer_of(status)) {
    case Answer::kAvailable:
      available.push_back(std::move(name));
      break;
    case Answer::kUnavailable:
      unavailable.push_back(std::move(name));
      break;
    case Answer::kNoResponse:
      no_response.push_back(std::move(name));
      break;
  }
}

json join_events(std::vector<EventAnswers> answers, const EventDetails& details, TimeZone tz) {
  std::erase_if(answers, [](const EventAnswers& a) { return a.start.empty(); });
  // Text order equals time order as long as the starts share one date-time separator. Sorting the
  // UTC text, before conversion, keeps the order right across the hour that repeats when clocks go
  // back.
  std::stable_sort(answers.begin(), answers.end(),
                   [](const EventAnswers& a, const EventAnswers& b) { return a.start < b.start; });

  // Static, so that `detail` can refer to either this or the stored record without copying.
  static const json kNoDetail = json::object();
  json events = json::array();
  for (EventAnswers& answer : answers) {
    auto start = localize(answer.start, tz);
    if (!start) continue;
    auto found = details.find({answer.kind, answer.id});
    const json& detail = found == details.end() ? kNoDetail : found->second;

    auto end = localize(json_member(detail, "end"), tz);
    json event = json::object();
    // The kind is part of the id so that a game and a practice with the same number stay apart:
    // "game-7" and "practice-7".
    event["id"] = answer.kind + "-" + answer.id;
    event["type"] = answer.kind;
    event["date"] = fmt_date(*start);
    event["time"] = fmt_clock(*start);
    // Unlike the optional members from add_getting_there, end_time is always present and is null
    // when there is no readable end.
    event["end_time"] = end ? json(fmt_clock(*end)) : json();
    event["day"] = fmt_day(*start);
    event["title"] = event_title(answer.kind, detail);
    event["location"] =
        location_str(json_member(detail, "field"), json_member(detail, "home_away"));
    add_getting_there(event, detail, tz);
    event["available"] = std::move(answer.available);
    event["unavailable"] = std::move(answer.unavailable);
    event["no_response"] = std::move(answer.no_response);
    events.push_back(std::move(event));
  }
  return events;
}

json events_from_records(const json& attendance, const json& listed, TimeZone tz) {
  EventDetails details;
  for (const json& record : events_list(listed)) {
    if (!record.is_object()) continue;
    // When two records share type and id, the later one wins.
    details[{id_text_of(record, "type"), id_text(record.value("id", json()))}] = record;
  }

  std::vector<EventAnswers> answers;
  for (const json& record : events_list(attendance)) {
    if (!record.is_object()) continue;
    const json& start = json_member(record, "start");
    // The type test comes first because get_ref throws on anything that is not text.
    if (!start.is_string() || start.get_ref<const std::string&>().empty()) continue;
    EventAnswers answer;
    answer.kind = id_text_of(record, "type");
    if (answer.kind.empty()) answer.kind = "practice";
    answer.id = id_text(record.value("id", json()));
    answer.start = start.get<std::string>();
    static const json kNoRows = json::array();
    const json& rows = json_member(record, "responses");
    for (const json& row : rows.is_array() ? rows : kNoRows) {
      if (!row.is_object()) continue;
      std::string name = id_text_of(row, "player");
      if (name.empty()) name = "Player";
      std::string status = id_text_of(row, "status");
      // "none" is not in answer_of's table, so a row without a status is filed under no response.
      if (status.empty()) status = "none";
      answer.add(std::move(name), status);
    }
    answers.push_back(std::move(answer));
  }
  return join_events(std::move(answers), details, tz);
}

}  // namespace orvane::agent
