// The tool catalogue: every tool registered once, in catalogue order, with its
// title, effect, description, argument schema and (reads) answer schema, side
// by side in one table. Property schemas hold, in this order, `type`, then
// `enum` or `items`, then `description`.
#include "playmetrics_mcp/tools.h"

#include <utility>

#include "common/text.h"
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

// What a client may assume about a tool's effect.
enum class Effect {
  kRead,                 // reads only, same answer for the same state
  kLiveWrite,            // changes live data; repeating it repeats the change
  kLiveWriteIdempotent,  // changes live data; repeating it changes nothing more
};

json annotations(const char* title, Effect effect) {
  json hints = {{"title", title}, {"readOnlyHint", effect == Effect::kRead}};
  if (effect == Effect::kRead) {
    hints["idempotentHint"] = true;
  } else {
    hints["destructiveHint"] = true;
    hints["idempotentHint"] = effect == Effect::kLiveWriteIdempotent;
    hints["openWorldHint"] = true;
  }
  return hints;
}

// Output schemas. Members the tool copies from the service carry no type
// (the service decides it); members the tool computes are typed.
using Members = std::vector<std::pair<const char*, json>>;

json any_value(const char* description = nullptr) {
  json schema = json::object();
  if (description) schema["description"] = description;
  return schema;
}

json typed(json type, const char* description = nullptr) {
  json schema = {{"type", std::move(type)}};
  if (description) schema["description"] = description;
  return schema;
}

json object_of(Members members, const char* description = nullptr) {
  json props = json::object();
  for (auto& [key, schema] : members) props[key] = std::move(schema);
  json schema = {{"type", "object"}, {"properties", std::move(props)}};
  if (description) schema["description"] = description;
  return schema;
}

json list_of(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

constexpr const char* kRawNote =
    "The normalized answer; with raw=true the service's payload unchanged (a payload that is not "
    "an object arrives as {\"result\": payload}).";
constexpr const char* kPassThrough =
    "The service's answer unchanged (an answer that is not an object arrives as "
    "{\"result\": answer}).";

json pass_through() { return {{"type", "object"}, {"description", kPassThrough}}; }

struct Registry {
  std::vector<ToolEntry> catalogue;
  std::map<std::string, ToolFn> impls;
  std::map<std::string, std::size_t, std::less<>> index;

  // `tool`: appends the entry and maps the name. `properties` is a list of
  // [name, schema] pairs so their order is kept. `output` is null for writes.
  void tool(const char* name, const char* title, Effect effect, const char* description,
            std::vector<std::pair<const char*, json>> properties, std::vector<const char*> required,
            json output, ToolFn fn) {
    json props = json::object();
    for (auto& [key, schema] : properties) props[key] = std::move(schema);
    json req = json::array();
    for (const char* key : required) req.push_back(key);
    index.emplace(name, catalogue.size());
    catalogue.push_back(ToolEntry{name, title, trimmed(description),
                                  json{{"type", "object"},
                                       {"properties", std::move(props)},
                                       {"required", std::move(req)},
                                       {"additionalProperties", false}},
                                  std::move(output), annotations(title, effect)});
    impls.emplace(name, std::move(fn));
  }
};

Registry build_registry() {
  Registry r;
  const json text = "string";
  const json flag = "boolean";
  const json count = typed("integer");
  const Effect read = Effect::kRead;

  // Answer schemas of the reads.
  const json list_teams_out = object_of({{"count", count},
                                         {"teams", list_of(object_of({{"id", any_value()},
                                                                      {"name", any_value()},
                                                                      {"age_group", any_value()},
                                                                      {"gender", any_value()},
                                                                      {"season", any_value()},
                                                                      {"club", any_value()},
                                                                      {"role", any_value()}}))}},
                                        kRawNote);
  const json contact = object_of({{"name", typed(text)},
                                  {"email", any_value()},
                                  {"phone", any_value()},
                                  {"account_owner", typed(flag)}});
  const json player = object_of({{"player_id", any_value()},
                                 {"name", typed(text)},
                                 {"jersey", any_value()},
                                 {"position_id", any_value()},
                                 {"birth_date", any_value()},
                                 {"birth_year", any_value()},
                                 {"age", any_value()},
                                 {"ineligible", typed(flag)},
                                 {"contacts", list_of(contact)}});
  const json staff = object_of({{"name", any_value()},
                                {"role", any_value()},
                                {"email", any_value()},
                                {"phone", any_value()},
                                {"is_admin", typed(flag)}});
  const json roster_out = object_of({{"team_id", any_value()},
                                     {"team_name", any_value()},
                                     {"player_count", count},
                                     {"players", list_of(player)},
                                     {"staff", list_of(staff)}},
                                    kRawNote);
  const json event = object_of(
      {{"type", typed(text, "game or practice")},
       {"id", any_value()},
       {"team", any_value()},
       {"opponent", any_value()},
       {"home_away", typed(text, "home or away")},
       {"start", any_value()},
       {"end", any_value()},
       {"arrival", typed(json::array({"string", "null"}), "UTC time to arrive")},
       {"arrival_minutes", any_value()},
       {"uniform", any_value()},
       {"field", any_value("A location record {name, facility, address, map_url, field_id, "
                           "facility_id, pitch, lat, lng}, a field name, or null.")},
       {"league", any_value()},
       {"score", any_value("{us, them} or null")},
       {"canceled", typed(flag)},
       {"team_id", any_value()}});
  const json events_out = object_of({{"note", typed(text, "Present when no event was found.")},
                                     {"start_date", typed(text)},
                                     {"end_date", typed(text)},
                                     {"count", count},
                                     {"events", list_of(event)}},
                                    kRawNote);
  const json response = object_of({{"player_id", typed(text)},
                                   {"player", typed(text)},
                                   {"status", typed(text)},
                                   {"note", any_value()}});
  const json attendance = object_of(
      {{"type", typed(text, "game or practice")},
       {"id", any_value()},
       {"team", any_value()},
       {"team_id", any_value()},
       {"title", any_value()},
       {"start", typed(text)},
       {"no_response", count},
       {"totals", json{{"type", "object"}, {"additionalProperties", {{"type", "integer"}}}}},
       {"responses", list_of(response)}});
  const json attendance_out = object_of({{"note", typed(text, "Present when no event was found.")},
                                         {"start_date", typed(text)},
                                         {"end_date", typed(text)},
                                         {"count", count},
                                         {"events", list_of(attendance)}},
                                        kRawNote);
  const json summary = object_of({{"id", any_value()},
                                  {"thread_id", any_value()},
                                  {"date", any_value()},
                                  {"sender", any_value()},
                                  {"from_email", any_value()},
                                  {"subject", any_value()},
                                  {"direction", typed(text, "received or sent")},
                                  {"to_count", count},
                                  {"reach", typed(text, "direct, group or broadcast")},
                                  {"looks_automated", typed(flag)},
                                  {"priority_hint", typed(text, "high, normal or low")},
                                  {"scope", typed(text, "team, club-wide or direct")},
                                  {"team_tag_count", count},
                                  {"unread", typed(flag)},
                                  {"can_reply", typed(flag)}});
  const json messages_out = object_of({{"start_date", typed(text)},
                                       {"end_date", typed(text)},
                                       {"returned", count},
                                       {"matched", count},
                                       {"truncated", typed(flag)},
                                       {"hint", typed(text)},
                                       {"messages", list_of(summary)}},
                                      kRawNote);
  const json recipient = object_of({{"recipient_id", any_value()},
                                    {"name", any_value()},
                                    {"type", any_value()},
                                    {"teams", typed("array")}});
  const json recipients_out =
      object_of({{"count", count}, {"recipients", list_of(recipient)}}, kRawNote);

  r.tool("list_teams", "List teams", read,
         "List the teams the authenticated coach/manager has access to. Returns id, name, age "
         "group, season and club for each. Use the id with the other team tools.",
         {{"raw", prop(flag, "Return the raw API response instead of a normalized list.")}}, {},
         list_teams_out, list_teams);
  r.tool("get_current_user", "Current user", read,
         "Return the authenticated PlayMetrics user profile and roles.", {}, {}, pass_through(),
         get_current_user);
  r.tool("get_roster", "Team roster", read,
         "Get the roster for a team: players (with jersey number, positions and, where "
         "available, guardian/parent contacts) and coaching staff. Pass raw=true to see the full "
         "unmodified payload.",
         {{"team_id", prop(id_type(), "Team id from list_teams.")},
          {"raw", prop(flag, "Return the raw API response.")}},
         {"team_id"}, roster_out, get_roster);
  r.tool("list_events", "List events", read,
         "List calendar events (games, practices) in a date range. Defaults to today through +60 "
         "days. Each event carries opponent, home/away, start, arrival time, uniform, and field "
         "name + address + map link.",
         {{"team_id", prop(id_type(), "Optional team ID; omit to list all accessible teams.")},
          {"start_date", prop(text, "YYYY-MM-DD. Default: today.")},
          {"end_date", prop(text, "YYYY-MM-DD. Default: +60 days.")},
          {"only_my_events", prop(flag, "Only events involving the current user (default true).")},
          {"limit", prop("integer", "Max events (default 100).")},
          {"raw", prop(flag, "Return the raw /user/calendars response.")}},
         {}, events_out, list_events);
  r.tool("get_event", "Event detail", read,
         "Get full detail for one event, including its attendance/RSVP roster where available.",
         {{"event_type", enum_prop({"practice", "game"}, "Kind of event.")},
          {"event_id", prop(id_type(), "Event id from list_events.")},
          {"team_id", prop(id_type(), "Required when event_type is 'game'.")}},
         {"event_type", "event_id"}, pass_through(), get_event);
  r.tool("get_attendance", "Attendance grid", read,
         "Availability grid for upcoming events (default -14 to +21 days), from the "
         "/user/calendars feed. For each game/practice it lists every rostered player with their "
         "status (present / absent / late / injured / none) plus per-event totals and a "
         "no_response count. Optionally filter to one team. raw=true returns the calendar "
         "payload.",
         {{"team_id", prop(id_type(), "Optional: restrict to one team (id from list_teams).")},
          {"start_date", prop(text, "YYYY-MM-DD. Default: 14 days ago.")},
          {"end_date", prop(text, "YYYY-MM-DD. Default: +21 days.")},
          {"raw", prop(flag, "Return the raw /user/calendars response.")}},
         {}, attendance_out, get_attendance);
  r.tool("list_messages", "List inbox messages", read,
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
         {}, messages_out, list_messages);
  r.tool("get_message", "Read one message", read,
         "Get one message/announcement in full, including body and attachment metadata.",
         {{"message_id", prop(id_type(), "Message id from list_messages.")}}, {"message_id"},
         pass_through(), get_message);
  r.tool("get_message_bodies", "Message bodies", read,
         "Fetch full HTML bodies for several inbox messages at once (GET "
         "/comm/messages/populate?ids=...&populate=body). Use after list_messages when you need "
         "the text of a batch of messages.",
         {{"message_ids", id_list_prop("Message ids from list_messages.")}}, {"message_ids"},
         pass_through(), get_message_bodies);
  r.tool("list_recipients", "List recipients", read,
         "List the people/groups you can send a message to, each with a recipient_id for "
         "send_message (GET /comm/recipients). These are club admins, teams and individual "
         "players/guardians.",
         {{"raw", prop(flag, "Return the raw API response.")}}, {}, recipients_out,
         list_recipients);
  r.tool("list_recipient_lists", "Recipient lists", read,
         "List the recipient lists / contact groups available for composing messages (teams, "
         "custom groups, etc.).",
         {}, {}, pass_through(), list_recipient_lists);
  r.tool("list_notifications", "List notifications", read,
         "List PlayMetrics notifications updated since a Unix timestamp (default: last 7 days). "
         "These are the small system/club alerts, distinct from inbox messages.",
         {{"since", prop(id_type(), "Unix timestamp (seconds). Default: 7 days ago.")}}, {},
         pass_through(), list_notifications);
  r.tool("set_availability", "Set a player's availability", Effect::kLiveWriteIdempotent,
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
         {"event_type", "event_id", "player_id", "status"}, nullptr, set_availability);
  r.tool("send_message", "Send a message", Effect::kLiveWrite,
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
         {"subject", "body", "recipient_ids"}, nullptr, send_message);
  r.tool("update_event", "Edit an event", Effect::kLiveWrite,
         "Edit a game or practice (time, arrival, field, uniform, ...). Fetch the event with "
         "get_event first, merge your changes into that object, and pass the whole thing as "
         "`event` - the API expects the full record. notify=true emails the team. Requires "
         "PLAYMETRICS_ENABLE_WRITES=1.",
         {{"event_type", enum_prop({"game", "practice"})},
          {"event_id", prop(id_type())},
          {"team_id", prop(id_type())},
          {"event", prop("object", "The full event object with your edits applied.")},
          {"notify", prop(flag, "Send a change notification to the team.")}},
         {"event_type", "event_id", "team_id", "event"}, nullptr, update_event);
  r.tool("playmetrics_api", "Raw PlayMetrics request", Effect::kLiveWrite,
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
         {"method", "path"}, nullptr, playmetrics_api);
  return r;
}

const Registry& registry() {
  static const Registry kRegistry = build_registry();
  return kRegistry;
}

}  // namespace

const std::vector<ToolEntry>& tools() { return registry().catalogue; }

const ToolEntry* find_tool(std::string_view name) {
  const Registry& r = registry();
  const auto it = r.index.find(name);
  return it == r.index.end() ? nullptr : &r.catalogue[it->second];
}

const std::map<std::string, ToolFn>& tool_impls() { return registry().impls; }

json tool_descriptor(const ToolEntry& tool) {
  json descriptor = {{"name", tool.name},
                     {"title", tool.title},
                     {"description", tool.description},
                     {"inputSchema", tool.input_schema}};
  if (!tool.output_schema.is_null()) descriptor["outputSchema"] = tool.output_schema;
  descriptor["annotations"] = tool.annotations;
  return descriptor;
}

json structured_answer(json answer) {
  if (answer.is_object()) return answer;
  return json{{"result", std::move(answer)}};
}

json tool_descriptors() {
  json list = json::array();
  for (const ToolEntry& tool : tools()) list.push_back(tool_descriptor(tool));
  return list;
}

json call_tool(PlayMetricsClient& client, const std::string& name, const json& args) {
  auto it = tool_impls().find(name);
  if (it == tool_impls().end()) throw ApiError("Unknown tool: " + name);
  if (!args.is_null() && !args.is_object()) throw ApiError("Tool arguments must be an object.");
  return it->second(client, args.is_null() ? json::object() : args);
}

}  // namespace orvane
