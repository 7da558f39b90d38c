// Team tools: list_teams, get_current_user, get_roster, and the record
// normalisers they use (also used by the assistant).
//
// Each tool takes the client and an argument object and returns JSON; service
// failures are ApiError, an absent required argument MissingArgument.
#pragma once

#include "common/json_text.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tool_registry.h"

namespace orvane {

// Account teams when there are any, else GET /user/teams, else GET
// /user/calendars; {count, teams} of team records, or the data with raw set.
json list_teams(PlayMetricsClient& client, const json& args);

// GET /auth/status, falling back to GET /user/get, then to the account record.
json get_current_user(PlayMetricsClient& client, const json& args);

// GET /teams/<team_id>?populate=ROSTER_POPULATE, normalised by roster_record
// (or unchanged with raw set).
json get_roster(PlayMetricsClient& client, const json& args);

// Team record {id, name, age_group, gender, season, club, role} of one team.
json team_record(const json& team);

// Contact record {name, email, phone, account_owner}.
json contact_record(const json& contact);

// Player record of a team-player entry (the player is its `player` object,
// else the entry itself), contacts de-duplicated by e-mail.
json player_record(const json& team_player);

// Staff records (head coach, coaches, directors, managers), de-duplicated by
// lower-cased e-mail, else name; records with neither are all kept.
json staff_records(const json& team);

// The roster {team_id, team_name, player_count, players (sorted by name),
// staff} of a team object (a non-object counts as {}).
json roster_record(const json& team, const json& team_id);

// Adds list_teams, get_current_user and get_roster to the catalogue, in
// that order, each with its schemas.
void register_team_tools(Registry& registry);

}  // namespace orvane
