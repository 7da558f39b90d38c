// Change detection between two schedule snapshots (schedule_snapshot.h).
//
// ChangeRecord is a JSON object with members in this order:
//   key            the snapshot key (the src_id of any action raised from it)
//   change         "added", "removed", "canceled", "reinstated", "moved",
//                  "moved_venue"
//   type           the entry's type, or "event"
//   title          the entry's title, or ""
//   when           when_label of the entry's start
//   days_away      days until the start, rounded to one decimal; null when
//                  the start cannot be read
//   location       the entry's location text, or ""
//   detail         "was <old start label>" (moved), "was <old location>"
//                  (moved_venue), else ""
//   low_confidence true, present only on a moved_venue whose venue relation
//                  is unknown
// A "removed" record describes the previous entry; every other the current.
// Start times within START_TOLERANCE_SECONDS are the same start. Pure apart
// from the clock; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "agent/events.h"
#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane::agent {

using ChangeRecord = json;

inline constexpr double START_TOLERANCE_SECONDS = 120;

// (start - now) / 86400 for a readable start (the event list's three UTC
// forms), else nullopt. Not rounded.
std::optional<double> days_away(const json& start, const Clock& clock = system_clock());

// "Sat Mar 7, 9:00 AM" in `tz` (nullptr: the computer's zone); the start text
// itself when it cannot be read, "TBD" when it is empty or not text.
std::string when_label(const json& start, TimeZone tz);

// Readable starts: more than START_TOLERANCE_SECONDS apart. Otherwise: both
// texts non-empty and different.
bool start_changed(const json& old_start, const json& new_start);

// The change records from `prev` to `cur`, in the order added, removed
// (only when the number missing is trusted: at most 4, or below 0.34 x the
// previous size), then canceled / reinstated / moved / moved_venue per key.
json diff_schedule(const json& prev, const json& cur, TimeZone tz,
                   const Clock& clock = system_clock());

// Whether a change record is worth a team message: readable start not more
// than half a day past; "added" up to SCHED_ADD_NOTIFY_DAYS ahead, a
// low-confidence venue change up to 4, any other up to
// SCHED_CHANGE_NOTIFY_DAYS.
bool worth_telling_the_team(const json& change);

}  // namespace orvane::agent
