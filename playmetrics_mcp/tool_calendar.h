// Calendar tools: list_events, get_event, get_attendance, and the record
// shapers over the /user/calendars feed that the assistant also uses.
//
// Windows are compared on the first ten characters of the UTC start text, so
// an event is counted on its UTC date whatever the local date is.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/json_text.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tool_registry.h"

namespace orvane {

// Games and practices in a window (default today .. +60 days), sorted by start.
json list_events(PlayMetricsClient& client, const json& args);

// One practice (GET /practices/<id>) or game (GET /teams/<team>/games/<id>).
json get_event(PlayMetricsClient& client, const json& args);

// Per-event availability of every rostered player, with totals (default
// window -14 .. +21 days).
json get_attendance(PlayMetricsClient& client, const json& args);

// GET /user/calendars with populate and calendar_filter
// {start_date, end_date, limit, offset 0, only_my_events}. The answer unchanged.
json calendar_feed(PlayMetricsClient& client, const std::string& start_date,
                   const std::string& end_date, std::int64_t limit = 100, bool only_mine = true);
// The same answer shared and read-only (PlayMetricsClient::get_shared), for
// the tools that only read it.
std::shared_ptr<const json> calendar_feed_shared(PlayMetricsClient& client,
                                                 const std::string& start_date,
                                                 const std::string& end_date,
                                                 std::int64_t limit = 100, bool only_mine = true);

// A calendar feed entry's team object, else the entry itself.
const json& team_of(const json& entry);

// Whether a start text's date (its first ten characters) lies in [start, end].
bool in_window(const std::string& start_text, const std::string& start, const std::string& end);

// The tool's availability status for a service status: present, absent,
// late, injured and failed as themselves (case-blind); null and "" give
// "none"; a status outside the table is returned lower-cased.
std::string availability_status(const json& status);

// The tools' record of one game or practice of the calendar feed, named for
// `team_name` (list_events adds the team_id itself).
json shape_game(const json& game, const json& team_name);
json shape_practice(const json& practice, const json& team_name);

// A person's name: first of name, full_name, else "<first_name> <last_name>".
std::string player_name(const json& person);

// A team's roster as player id text -> name for a team; empty on ApiError or a
// non-object answer.
std::map<std::string, std::string> roster_names(PlayMetricsClient& client, const json& team_id);

// Adds list_events, get_event and get_attendance to the catalogue, in that
// order, each with its schemas.
void register_calendar_tools(Registry& registry);

}  // namespace orvane
