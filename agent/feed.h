// The dashboard feed: refreshes the calendar side of the dashboard data
// document from PlayMetrics alone (team and club, the next 35 days of events
// with availability, the schedule report, headline figures, fee defaults and a
// note of roster changes). It never touches the watch pass's keys (actions,
// fyi, filtered, tasks) beyond adding them empty when missing.
//
// Not thread-safe by itself: callers in the local app hold the feed lock
// around the whole call.
#pragma once

#include <string>

#include "common/json_text.h"
#include "common/time_util.h"
#include "storage/storage.h"

namespace orvane::agent {

// Runs one refresh: merges the settings file, signs in with a new client,
// reads account, events and roster, updates the roster snapshot, writes the
// document and (with `reset`, when no watch baseline exists) sets the watch
// baseline at now. Returns {status "ok", team, events, flagged, roster_size,
// data_path}. Throws ApiError when the account has no team or PlayMetrics
// fails (nothing written), and file errors from the writes.
json build_feed(bool reset = false, const Clock& clock = system_clock(),
                const AgentFiles& files = agent_files());

// The pieces of a refresh, pure.

// The headline figures of an event list.
json feed_stats(const json& events);

// {default_fee: 90, games: {<game id>: {kind "League", fee 90, paid false}}}.
json feed_budget(const json& events);

// 100 * part / whole rounded to the nearest whole number, halves to even.
// `whole` must be > 0.
long percent_half_even(long part, long whole);

// {added, removed} (each sorted) between the stored roster snapshot and the
// new player map (id text -> name), or null when nothing changed or no
// comparison is due (empty snapshot, another team, or reset).
json roster_change(const json& snapshot, const json& team_id, const json& players, bool reset);

// The document to write: a copy of `previous` when its team_id matches (as
// text) the team_id in `fields`, else a fresh object; then every member of
// `fields` set in order, then the watch pass's lists added where missing.
json merge_document(const json& previous, const json& fields);

}  // namespace orvane::agent
