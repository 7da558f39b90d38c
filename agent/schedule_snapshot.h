// The schedule snapshot: a compact picture of the team's games and practices
// from two days ago to SCHED_WATCH_DAYS ahead, stored in the watch state under
// "schedule_snap" and compared at the next check (schedule_diff.h).
//
// ScheduleSnapshot is a JSON object, event key -> snapshot entry, in the
// calendar tool's order (by start). Key: kind + "-" + the event id's text
// ("game-8842"). Entry members, in this order:
//   type      "game", "practice", ... ("practice" when the event has none)
//   start     the start exactly as the tool gives it (UTC), or ""
//   end       likewise, or ""
//   title     event_title
//   location  location_name of the event's field ("" when unknown)
//   loc       location_signature of the event's field:
//             {name, field_id (null when empty or zero), address, pitch, lat, lng}
//   canceled  boolean
// Entries written by older versions may lack `loc`; they still compare.
// Pure functions except schedule_snapshot (one calendar call).
#pragma once

#include <string>

#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane {
class PlayMetricsClient;
}

namespace orvane::agent {

using ScheduleSnapshot = json;  // event key -> snapshot entry
using SnapshotEntry = json;

inline constexpr int SCHED_WATCH_DAYS = 120;
inline constexpr int SCHED_ADD_NOTIFY_DAYS = 16;
inline constexpr int SCHED_CHANGE_NOTIFY_DAYS = 45;

// "at <opponent>" (away game) / "vs <opponent>" (other game), "Game" (game
// without opponent), "Practice" (any other kind).
std::string event_title(const std::string& kind, const json& event);

// A location object's name, else its facility, else ""; any other value's
// text; trimmed ("" for absent/null).
std::string location_name(const json& field);

// The location signature of an event's field (a location object, a plain
// name, or absent).
json location_signature(const json& field);

// The snapshot of a list_events answer (an object with an "events" list).
// A later event with the same key replaces the earlier one.
ScheduleSnapshot snapshot_from_events(const json& listed);

// Calls list_events for the team (null: the account's first team) from the
// local date two days ago to SCHED_WATCH_DAYS ahead and gives the snapshot.
// Throws AgentError "Select a team before watching its schedule." without a
// team; ApiError from the service passes through.
ScheduleSnapshot schedule_snapshot(PlayMetricsClient& client, const json& team_id = nullptr,
                                   const Clock& clock = system_clock());

}  // namespace orvane::agent
