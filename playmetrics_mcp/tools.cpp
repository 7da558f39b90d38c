// The tool catalogue: every tool registered once, in catalogue order, with its
// description and argument schema. Property schemas hold, in this order,
// `type`, then `enum` or `items`, then `description`.
#include "playmetrics_mcp/tools.h"
#include "common/text.h"

#include <utility>

#include "playmetrics_mcp/tool_args.h"
#include "playmetrics_mcp/tool_calendar.h"
#include "playmetrics_mcp/tool_messages.h"
#include "playmetrics_mcp/tool_team.h"
#include "playmetrics_mcp/tool_writes.h"

namespace orvane {
namespace {

json id_type() { return json::array({"integer", "string"}); }

json prop(json type, const char* description = nullptr) {
  json schema = json::object();
  if (!type.is_null()) schema["type"] = std::move(type);
  if (description) schema["description"] = description;
  return schema;
}

json enum_prop(std::initializer_list<const char*> values, const char* description = nullptr) {
  json schema = {{"type", "string"}, {"enum", json::array()}};
  for (const char* v : values) schema["enum"].push_back(v);
  if (description) schema["description"] = description;
  return schema;
}

json id_list_prop(const char* description = nullptr) {
  json schema = {{"type", "array"}, {"items", {{"type", id_type()}}}};
  if (description) schema["description"] = description;
  return schema;
}

struct Registry {
  std::vector<ToolSpec> catalogue;
  std::map<std::string, ToolFn> impls;

  // `tool`: appends the descriptor and maps the name. `properties` is a list
  // of [name, schema] pairs so their order is kept.
  void tool(const char* name, const char* description,
            std::vector<std::pair<const char*, json>> properties, std::vector<const char*> required,
            ToolFn fn) {
    json props = json::object();
    for (auto& [key, schema] : properties) props[key] = std::move(schema);
    json req = json::array();
    for (const char* key : required) req.push_back(key);
    catalogue.push_back(ToolSpec{name, trimmed(description),
                                 json{{"type", "object"},
                                      {"properties", std::move(props)},
                                      {"required", std::move(req)},
                                      {"additionalProperties", false}}});
    impls.emplace(name, std::move(fn));
  }
};

Registry build_registry() {
  Registry r;
  const json text = "string";
  const json flag = "boolean";

  r.tool("list_teams",
         "List the teams the authenticated coach/manager has access to. Returns id, name, age "
         "group, season and club for each. Use the id with the other team tools.",
         {{"raw", prop(flag, "Return the raw API response instead of a normalized list.")}}, {},
         list_teams);
  r.tool("get_current_user", "Return the authenticated PlayMetrics user profile and roles.", {}, {},
         get_current_user);
  r.tool("get_roster",
         "Get the roster for a team: players (with jersey number, positions and, where "
         "available, guardian/parent contacts) and coaching staff. Pass raw=true to see the full "
         "unmodified payload.",
         {{"team_id", prop(id_type(), "Team id from list_teams.")},
          {"raw", prop(flag, "Return the raw API response.")}},
         {"team_id"}, get_roster);
  r.tool("list_events",
         "List calendar events (games, practices) in a date range. Defaults to today through +60 "
         "days. Each event carries opponent, home/away, start, arrival time, uniform, and field "
         "name + address + map link.",
         {{"team_id", prop(id_type(), "Optional team ID; omit to list all accessible teams.")},
          {"start_date", prop(text, "YYYY-MM-DD. Default: today.")},
          {"end_date", prop(text, "YYYY-MM-DD. Default: +60 days.")},
          {"only_my_events", prop(flag, "Only events involving the current user (default true).")},
          {"limit", prop("integer", "Max events (default 100).")},
          {"raw", prop(flag, "Return the raw /user/calendars response.")}},
         {}, list_events);
  r.tool("get_event",
         "Get full detail for one event, including its attendance/RSVP roster where available.",
         {{"event_type", enum_prop({"practice", "game"}, "Kind of event.")},
          {"event_id", prop(id_type(), "Event id from list_events.")},
          {"team_id", prop(id_type(), "Required when event_type is 'game'.")}},
         {"event_type", "event_id"}, get_event);
  r.tool("get_attendance",
         "Availability grid for upcoming events (default -14 to +21 days), from the "
         "/user/calendars feed. For each game/practice it lists every rostered player with their "
         "status (present / absent / late / injured / none) plus per-event totals and a "
         "no_response count. Optionally filter to one team. raw=true returns the calendar "
         "payload.",
         {{"team_id", prop(id_type(), "Optional: restrict to one team (id from list_teams).")},
          {"start_date", prop(text, "YYYY-MM-DD. Default: 14 days ago.")},
          {"end_date", prop(text, "YYYY-MM-DD. Default: +21 days.")},
          {"raw", prop(flag, "Return the raw /user/calendars response.")}},
         {}, get_attendance);
  r.tool("list_messages",
         "List inbox messages (sent + received) since start_date, newest first, via "
         "/comm/messages/updates. Client-side filters: sender_contains, subject_contains, "
         "keyword, team_contains, unread_only. Use get_message_bodies for the text.",
         {{"start_date", prop(text, "YYYY-MM-DD. Default: 30 days ago.")},
          {"end_date", prop(text, "YYYY-MM-DD. Default: today.")},
          {"sender_contains", prop(text, "Case-insensitive substring match on sender name.")},
          {"subject_contains", prop(text, "Case-insensitive substring match on subject.")},
          {"keyword", prop(text, "Case-insensitive substring match on subject.")},
          {"team_contains", prop(text, "Case-insensitive substring match on a team tag id.")},
          {"unread_only", prop(flag, "Only messages not yet read.")},
          {"limit", prop("integer", "Max messages to return (default 50).")},
          {"raw", prop(flag, "Return the raw API response (unfiltered).")}},
         {}, list_messages);
  r.tool("get_message",
         "Get one message/announcement in full, including body and attachment metadata.",
         {{"message_id", prop(id_type(), "Message id from list_messages.")}}, {"message_id"},
         get_message);
  r.tool("get_message_bodies",
         "Fetch full HTML bodies for several inbox messages at once (GET "
         "/comm/messages/populate?ids=...&populate=body). Use after list_messages when you need "
         "the text of a batch of messages.",
         {{"message_ids", id_list_prop("Message ids from list_messages.")}}, {"message_ids"},
         get_message_bodies);
  r.tool("list_recipients",
         "List the people/groups you can send a message to, each with a recipient_id for "
         "send_message (GET /comm/recipients). These are club admins, teams and individual "
         "players/guardians.",
         {{"raw", prop(flag, "Return the raw API response.")}}, {}, list_recipients);
  r.tool("list_recipient_lists",
         "List the recipient lists / contact groups available for composing messages (teams, "
         "custom groups, etc.).",
         {}, {}, list_recipient_lists);
  r.tool("list_notifications",
         "List PlayMetrics notifications updated since a Unix timestamp (default: last 7 days). "
         "These are the small system/club alerts, distinct from inbox messages.",
         {{"since", prop(id_type(), "Unix timestamp (seconds). Default: 7 days ago.")}}, {},
         list_notifications);
  r.tool("set_availability",
         "Set one player's availability for an event. status: present (attending), absent (not "
         "attending), late (partial), injured, none (clears the response). Requires "
         "PLAYMETRICS_ENABLE_WRITES=1. This changes live team data.",
         {{"event_type", enum_prop({"game", "practice", "event"})},
          {"event_id", prop(id_type())},
          {"player_id", prop(id_type(), "Player id (from get_roster / get_attendance).")},
          {"status",
           enum_prop({AVAILABILITY_STATUSES[0], AVAILABILITY_STATUSES[1], AVAILABILITY_STATUSES[2],
                      AVAILABILITY_STATUSES[3], AVAILABILITY_STATUSES[4]})},
          {"team_id", prop(id_type(), "Required for game and event types.")},
          {"notes", prop(text, "Optional note shown with the response.")}},
         {"event_type", "event_id", "player_id", "status"}, set_availability);
  r.tool("send_message",
         "Send a message/announcement to the team or specific people. Get recipient_ids from "
         "list_recipients. Set send_now=false to save a draft instead. Requires "
         "PLAYMETRICS_ENABLE_WRITES=1 and sends real email/notifications - always confirm the "
         "recipients and text with the user first.",
         {{"subject", prop(text)},
          {"body", prop(text, "HTML or plain text.")},
          {"recipient_ids", id_list_prop("To: list (recipient_id values).")},
          {"cc_ids", id_list_prop()},
          {"bcc_ids", id_list_prop()},
          {"team_tags", id_list_prop("Team ids to tag the message with (usually [123]).")},
          {"send_no_reply", prop(flag, "Mark as no-reply.")},
          {"send_now", prop(flag, "Default true. false saves a draft.")}},
         {"subject", "body", "recipient_ids"}, send_message);
  r.tool("update_event",
         "Edit a game or practice (time, arrival, field, uniform, ...). Fetch the event with "
         "get_event first, merge your changes into that object, and pass the whole thing as "
         "`event` - the API expects the full record. notify=true emails the team. Requires "
         "PLAYMETRICS_ENABLE_WRITES=1.",
         {{"event_type", enum_prop({"game", "practice"})},
          {"event_id", prop(id_type())},
          {"team_id", prop(id_type())},
          {"event", prop("object", "The full event object with your edits applied.")},
          {"notify", prop(flag, "Send a change notification to the team.")}},
         {"event_type", "event_id", "team_id", "event"}, update_event);
  r.tool("playmetrics_api",
         "Low-level escape hatch: send an arbitrary request to the PlayMetrics API "
         "(api.playmetrics.com). GET works normally. Any other method (POST/PUT/PATCH/DELETE) "
         "requires the server to be started with PLAYMETRICS_ENABLE_WRITES=1 and will change "
         "live PlayMetrics data - use with care. Handy for setting attendance, sending "
         "announcements or editing the roster once you have confirmed the exact endpoint in the "
         "browser's developer tools.",
         {{"method", enum_prop({"GET", "POST", "PUT", "PATCH", "DELETE"})},
          {"path", prop(text,
                        "Path under https://api.playmetrics.com, e.g. '/teams/123' or "
                        "'/practices/456'.")},
          {"query", prop("object",
                         "Query parameters. Object/array values are JSON-encoded (matches how "
                         "the web app passes `calendar_filter`/`populate`).")},
          {"body", prop(nullptr, "JSON request body for write methods.")}},
         {"method", "path"}, playmetrics_api);
  return r;
}

const Registry& registry() {
  static const Registry kRegistry = build_registry();
  return kRegistry;
}

}  // namespace

const std::vector<ToolSpec>& tools() { return registry().catalogue; }

const std::map<std::string, ToolFn>& tool_impls() { return registry().impls; }

json tool_descriptor(const ToolSpec& tool) {
  return json{
      {"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.input_schema}};
}

json tool_descriptors() {
  json list = json::array();
  for (const ToolSpec& tool : tools()) list.push_back(tool_descriptor(tool));
  return list;
}

json call_tool(PlayMetricsClient& client, const std::string& name, const json& args) {
  auto it = tool_impls().find(name);
  if (it == tool_impls().end()) throw ApiError("Unknown tool: " + name);
  if (!args.is_null() && !args.is_object()) throw ApiError("Tool arguments must be an object.");
  return it->second(client, args.is_null() ? json::object() : args);
}

}  // namespace orvane
