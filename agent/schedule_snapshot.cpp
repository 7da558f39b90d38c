/*
 * Turns the calendar tool's event list into the compact object that later checks compare.
 * schedule_snapshot settles the team, asks the tool for a window of dates and hands the answer to
 * snapshot_from_events, which builds one entry per event with the help of the title and location
 * functions. Values are reduced to trimmed text or fixed defaults on the way, so a difference in
 * form alone does not look like a change.
 */
#include "agent/schedule_snapshot.h"

#include "agent/agent_error.h"
#include "common/json_util.h"
#include "common/text.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tools.h"

namespace orvane::agent {

// The kind is tested first, so an opponent on any other kind is ignored. A game whose home_away is
// missing reads "vs".
std::string event_title(const std::string& kind, const json& event) {
  if (kind != "game") return "Practice";
  const std::string opponent = id_text(json_member(event, "opponent"));
  if (opponent.empty()) return "Game";
  return (json_member(event, "home_away") == "away" ? "at " : "vs ") + opponent;
}

std::string location_name(const json& field) {
  if (field.is_object()) return trimmed(id_text(first(field, {"name", "facility"}, "")));
  return trimmed(id_text(field));
}

// Both branches set the same six members in the same order, so a signature has one shape whatever
// the field was.
json location_signature(const json& field) {
  json sig = json::object();
  if (field.is_object()) {
    const json& field_id = json_member(field, "field_id");
    sig["name"] = trimmed(id_text(first(field, {"name", "facility"}, "")));
    // An id of 0 or "" becomes null and cannot pass for a real field id.
    sig["field_id"] = truthy(field_id) ? field_id : json(nullptr);
    sig["address"] = trimmed(id_text(json_member(field, "address")));
    sig["pitch"] = trimmed(id_text(json_member(field, "pitch")));
    sig["lat"] = json_member(field, "lat");
    sig["lng"] = json_member(field, "lng");
  } else {
    sig["name"] = trimmed(id_text(field));
    sig["field_id"] = nullptr;
    sig["address"] = "";
    sig["pitch"] = "";
    sig["lat"] = nullptr;
    sig["lng"] = nullptr;
  }
  return sig;
}

ScheduleSnapshot snapshot_from_events(const json& listed) {
  ScheduleSnapshot snapshot = json::object();
  const json& events = json_member(listed, "events");
  if (!events.is_array()) return snapshot;
  for (const json& event : events) {
    const json& id = json_member(event, "id");
    // An event without a usable id is left out, as it could not be found again in the next
    // snapshot.
    if (!event.is_object() || id.is_null() || id == "") continue;
    std::string kind = id_text(json_member(event, "type"));
    if (kind.empty()) kind = "practice";
    const json& field = json_member(event, "field");
    json entry = json::object();
    entry["type"] = kind;
    entry["start"] = id_text(json_member(event, "start"));
    entry["end"] = id_text(json_member(event, "end"));
    entry["title"] = event_title(kind, event);
    entry["location"] = location_name(field);
    entry["loc"] = location_signature(field);
    entry["canceled"] = truthy(json_member(event, "canceled"));
    // The kind is part of the key, so a game and a practice with the same id stay apart. A
    // repeated key replaces the entry but keeps its first place in the order.
    snapshot[kind + "-" + id_text(id)] = std::move(entry);
  }
  return snapshot;
}

ScheduleSnapshot schedule_snapshot(PlayMetricsClient& client, const json& team_id,
                                   const Clock& clock) {
  json team = team_id;
  // Only a null team falls back to the account's first one; an empty string goes on to the error
  // below.
  if (team.is_null()) {
    const json account = client.account();
    const json teams = as_list(json_member(account, "teams"));
    if (!teams.empty() && teams[0].is_object()) team = json_member(teams[0], "id");
  }
  // Thrown before the calendar is asked, so no events are read without a team.
  if (team.is_null() || team == "") throw AgentError("Select a team before watching its schedule.");
  const json listed = call_tool(client, "list_events",
                                {{"start_date", date_plus(-2, clock)},
                                 {"end_date", date_plus(SCHED_WATCH_DAYS, clock)},
                                 {"team_id", team}});
  return snapshot_from_events(listed);
}

}  // namespace orvane::agent
