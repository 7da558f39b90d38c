// Starts are read with the event list's UTC reader and turned into epoch
// seconds with the date library; days_away is rounded the way a decimal
// printer rounds (ties to even on the exact binary value), so 0.25 days
// gives 0.2.
#include "agent/schedule_diff.h"

#include <date/date.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "agent/schedule_snapshot.h"
#include "agent/venue.h"
#include "common/json_util.h"
#include "common/text.h"

namespace orvane::agent {
namespace {

// Gives the start as seconds since the Unix epoch, or nullopt when parse_dt cannot read it. The
// date and time parts are joined with no zone shift, so they count as UTC. Every comparison and
// distance here goes through this function, so "readable start" means the same thing throughout.
std::optional<double> start_epoch(const json& start) {
  const std::optional<CivilTime> t = parse_dt(start);
  if (!t) return std::nullopt;
  const date::year_month_day ymd{date::year(t->year), date::month(static_cast<unsigned>(t->month)),
                                 date::day(static_cast<unsigned>(t->day))};
  // The sum takes the unit of its finest part. The seconds term makes count() below a number of
  // seconds; without it the count would be in minutes.
  const auto instant = date::sys_days(ymd) + std::chrono::hours(t->hour) +
                       std::chrono::minutes(t->minute) + std::chrono::seconds(t->second);
  return static_cast<double>(instant.time_since_epoch().count());
}

// A missing or non-finite value becomes null. 0.26 gives 2.6 tenths, which rounds to 3 and so to
// 0.3; 0.25 gives 2.5, a tie, and is left to the printer.
json rounded_tenth(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  const double tenths = *value * 10;
  const double fraction = std::abs(tenths - std::trunc(tenths));
  // std::round takes halves away from zero, so it is used only clear of a tie. The margin also
  // catches products that land on a tie by rounding: the stored 0.15 lies just below 0.15, yet
  // times 10 gives exactly 1.5, and the printer rightly answers 0.1.
  if (std::abs(fraction - 0.5) > 1e-6) return std::round(tenths) / 10;
  // Near a tie the decimal printer decides on the exact binary value.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", *value);
  return std::strtod(text, nullptr);
}

// Null gives "", a string is taken untrimmed, and any other type goes through id_text.
std::string text_member(const json& object, const char* key) {
  const json& value = json_member(object, key);
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : id_text(value);
}

// Both the label and the distance come from the entry passed in, so the caller decides which side
// a record describes. The old value can only enter through `detail`.
json change_record(const std::string& key, const char* change, const json& entry, TimeZone tz,
                   const Clock& clock, const std::string& detail = "",
                   bool low_confidence = false) {
  const json& type = json_member(entry, "type");
  const json& start = json_member(entry, "start");
  json record = json::object();
  record["key"] = key;
  record["change"] = change;
  record["type"] = truthy(type) ? type : json("event");
  record["title"] = text_member(entry, "title");
  record["when"] = when_label(start, tz);
  // The rounded value is stored, and worth_telling_the_team later applies its limits to it, not to
  // the exact distance.
  record["days_away"] = rounded_tenth(days_away(start, clock));
  record["location"] = text_member(entry, "location");
  record["detail"] = detail;
  if (low_confidence) record["low_confidence"] = true;
  return record;
}

}  // namespace

// Negative once the start has passed. Three hours ahead is 10800 / 86400 = 0.125.
std::optional<double> days_away(const json& start, const Clock& clock) {
  const std::optional<double> at = start_epoch(start);
  if (!at) return std::nullopt;
  return (*at - clock.now()) / 86400;
}

// Tries the local time first, then the raw text, then id_text for a value that is neither null nor
// text. Null and the empty string end as "TBD".
std::string when_label(const json& start, TimeZone tz) {
  if (const std::optional<CivilTime> local = localize(start, tz)) {
    return fmt_day(*local) + ", " + fmt_clock(*local);
  }
  if (start.is_string() && !start.get_ref<const std::string&>().empty()) {
    return start.get<std::string>();
  }
  if (!start.is_null() && !start.is_string()) return id_text(start);
  return "TBD";
}

// The tolerance applies only when both starts are readable. If one is not, the texts decide, so
// going from a date to "TBD" is a change, while a start that appears or disappears is not.
bool start_changed(const json& old_start, const json& new_start) {
  const std::optional<double> a = start_epoch(old_start);
  const std::optional<double> b = start_epoch(new_start);
  if (a && b) return std::abs(*a - *b) > START_TOLERANCE_SECONDS;
  const std::string old_text = old_start.is_null() ? "" : id_text(old_start);
  const std::string new_text = new_start.is_null() ? "" : id_text(new_start);
  return !old_text.empty() && !new_text.empty() && old_text != new_text;
}

// A snapshot that is not an object counts as empty, so with a null `prev` each entry of `cur` that
// is not canceled is reported as added. The three passes append in turn, which fixes the order of
// the records.
json diff_schedule(const json& prev, const json& cur, TimeZone tz, const Clock& clock) {
  const json empty = json::object();
  const json& before = prev.is_object() ? prev : empty;
  const json& now = cur.is_object() ? cur : empty;
  // The JSON objects keep insertion order and find keys by a linear search;
  // one hash index per side keeps the comparison linear in the keys.
  std::unordered_map<std::string_view, const json*> before_index, now_index;
  before_index.reserve(before.size());
  now_index.reserve(now.size());
  // The indexes hold views of the keys and pointers to the entries, not copies, so both snapshots
  // must stay unchanged until the function returns.
  for (const auto& [key, entry] : before.items()) before_index.emplace(key, &entry);
  for (const auto& [key, entry] : now.items()) now_index.emplace(key, &entry);
  json changes = json::array();

  for (const auto& [key, entry] : now.items()) {
    // An event that first appears already canceled gives no record.
    if (!before_index.contains(key) && !truthy(json_member(entry, "canceled"))) {
      changes.push_back(change_record(key, "added", entry, tz, clock));
    }
  }

  std::vector<std::pair<std::string_view, const json*>> missing;
  for (const auto& [key, entry] : before.items()) {
    if (!now_index.contains(key)) missing.emplace_back(key, &entry);
  }
  // Many missing keys at once suggest an incomplete read, not real removals. With 20 previous
  // entries the limit is 6.8: 6 missing are reported, 7 are not. With 5 of 5 missing the limit is
  // 1.7, so none is.
  const double trusted_below = std::max(1.0, 0.34 * static_cast<double>(before.size()));
  if (missing.size() <= 4 || static_cast<double>(missing.size()) < trusted_below) {
    for (const auto& [key, entry] : missing) {
      // An entry without a readable start is left out of the records but has already counted
      // towards the limit above.
      if (start_epoch(json_member(*entry, "start"))) {
        changes.push_back(change_record(std::string(key), "removed", *entry, tz, clock));
      }
    }
  }

  // Each key gives at most one record here, and the order of the checks sets which: cancellation
  // state, then start, then venue. An event reinstated at a new time is reported only as
  // reinstated.
  for (const auto& [key, entry] : now.items()) {
    const auto old_it = before_index.find(key);
    if (old_it == before_index.end() || !truthy(*old_it->second)) continue;
    const json& old_entry = *old_it->second;
    const bool was_canceled = truthy(json_member(old_entry, "canceled"));
    const bool is_canceled = truthy(json_member(entry, "canceled"));
    if (is_canceled && !was_canceled) {
      changes.push_back(change_record(key, "canceled", entry, tz, clock));
      continue;
    }
    if (was_canceled && !is_canceled) {
      changes.push_back(change_record(key, "reinstated", entry, tz, clock));
      continue;
    }
    // The two flags are equal by now, so this skips events canceled on both sides, even if their
    // time or venue changed.
    if (was_canceled) continue;
    const json& old_start = json_member(old_entry, "start");
    if (start_changed(old_start, json_member(entry, "start"))) {
      changes.push_back(
          change_record(key, "moved", entry, tz, clock, "was " + when_label(old_start, tz)));
      continue;
    }
    const std::string old_location = text_member(old_entry, "location");
    const std::string new_location = text_member(entry, "location");
    const std::string_view a = trim(old_location), b = trim(new_location);
    // A blank location on either side cannot show a venue change, and equal trimmed texts need no
    // closer look.
    if (a.empty() || b.empty() || a == b) continue;
    // Different labels may still name one field, so the whole entries are compared. "same" drops
    // the change; "unknown" reports it with low_confidence set.
    const std::string relation = venue_relation(old_entry, entry);
    if (relation == "same") continue;
    changes.push_back(change_record(key, "moved_venue", entry, tz, clock, "was " + old_location,
                                    relation == "unknown"));
  }
  return changes;
}

// Works on the rounded days_away. A start 13 hours past is stored as -0.5 and still passes, while
// 15 hours past is stored as -0.6 and fails. A null distance fails first, whatever the change.
bool worth_telling_the_team(const json& change) {
  const json& days = json_member(change, "days_away");
  if (!days.is_number()) return false;
  const double away = days.get<double>();
  if (away < -0.5) return false;
  const json& kind = json_member(change, "change");
  if (kind == "added") return away <= SCHED_ADD_NOTIFY_DAYS;
  if (truthy(json_member(change, "low_confidence"))) return away <= 4;
  return away <= SCHED_CHANGE_NOTIFY_DAYS;
}

}  // namespace orvane::agent
