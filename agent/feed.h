// The dashboard feed: refreshes the calendar side of the dashboard data
// document from PlayMetrics alone (team and club, the next 35 days of events
// with availability, the schedule report, headline figures, fee defaults and a
// note of roster changes). It never touches the watch pass's keys (actions,
// fyi, filtered, tasks) beyond adding them empty when missing.
//
// Not thread-safe by itself: callers in the local app hold the feed lock
// around the whole call.
#pragma once

#include <optional>
#include <string>

#include "agent/events.h"
#include "agent/team_service.h"
#include "common/json_text.h"
#include "common/time_util.h"
#include "storage/storage.h"

namespace orvane::agent {

// Runs one refresh: merges the settings file, signs in with a new client and
// runs `feed_pass` over it. Returns {status "ok", team, events, flagged,
// roster_size, data_path}. Throws ApiError when the account has no team or
// PlayMetrics fails (nothing written), and file errors from the writes.
json build_feed(bool reset = false, const Clock& clock = system_clock(),
                const AgentFiles& files = agent_files());

// One refresh over the given edges as fetch -> decide -> save: reads account,
// events and roster through `service` and the previous files under `files`,
// decides with `decide_feed`, then writes the roster snapshot, the document
// and (with `reset`, when no watch baseline exists) the watch state, in that
// order. Results and errors as build_feed.
json feed_pass(bool reset, TeamService& service, const std::string& account_scope,
               const Clock& clock, const AgentFiles& files);

// The pieces of a refresh, pure.

// The team a refresh works on.
struct FeedTeam {
  json id;                // the account's first team's id
  std::string name;       // its name, "My Team" when empty
  std::string club_name;  // the club's name, or ""
  TimeZone tz = nullptr;  // the club's zone (null: the computer's)
};

// The first team of the account record. Throws ApiError("No team is
// available on this account. Existing dashboard records were not changed.").
FeedTeam feed_team(const json& account);

// What the service gave for one refresh.
struct FeedFetched {
  json events = json::array();  // the events fetched, one local day wider at each end
  std::optional<json> roster;   // the get_roster answer; nullopt: the read failed
};

// The files a refresh starts from.
struct FeedPrevious {
  json roster_snap = json::object();  // the stored roster snapshot
  json document = json::object();     // the stored dashboard data document
  json state = json::object();        // the watch state (read only for a reset)
};

// What a refresh writes, in this order, and gives back. An empty optional is
// not written.
struct FeedOutcome {
  std::optional<json> roster_snap;
  json document;
  std::optional<json> state;
  json result;
};

// The refresh's decisions: the events of the club-local window of `clock`,
// the roster snapshot and change (when the roster was read), report, figures,
// budget and the merged document, the watch baseline at now for a reset
// without one, and the result.
// Takes what was fetched and the previous files by value, so that a caller
// done with them can move them in and nothing large is copied.
FeedOutcome decide_feed(const FeedTeam& team, FeedFetched fetched, FeedPrevious previous,
                        bool reset, const PassContext& context, const Clock& clock);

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
// Both by value: moved in, neither is copied.
json merge_document(json previous, json fields);

}  // namespace orvane::agent
