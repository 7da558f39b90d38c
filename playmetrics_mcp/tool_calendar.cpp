#include "playmetrics_mcp/tool_calendar.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "common/json_util.h"
#include "common/text.h"
#include "playmetrics_mcp/tool_args.h"
#include "playmetrics_mcp/tool_time.h"

namespace orvane {
namespace {

constexpr const char* kTeamRosterPopulate = "team_players,team_players:player";

// The service's availability status, lower-cased -> the tool's status.
const std::map<std::string, std::string>& status_map() {
  static const std::map<std::string, std::string> kMap = {
      {"present", "present"}, {"absent", "absent"}, {"late", "late"},
      {"injured", "injured"}, {"failed", "failed"}, {"", "none"}};
  return kMap;
}

// The entry's team object, else the entry itself.
const json& team_of(const json& entry) {
  auto it = entry.find("team");
  return it != entry.end() && it->is_object() ? *it : entry;
}

// Whether a start text's date (first ten characters) lies in [start, end].
bool in_window(const std::string& start_text, const std::string& start, const std::string& end) {
  const std::string day = start_text.substr(0, 10);
  return day >= start && day <= end;
}

json score_of(const json& game) {
  auto side = [&](const char* key) -> json {
    const json& value = arg(game, key);
    if (value.is_null() || (value.is_number() && value.get<double>() == -1.0)) return nullptr;
    return value;
  };
  const json us = side("my_team_score");
  const json them = side("opponent_team_score");
  if (us.is_null() && them.is_null()) return nullptr;
  return json{{"us", us}, {"them", them}};
}

// Sorts records by the text of their `start` (null first), stable.
void sort_by_start(std::vector<json>& records) {
  std::stable_sort(records.begin(), records.end(), [](const json& a, const json& b) {
    return text_of(a["start"]) < text_of(b["start"]);
  });
}

std::string window_date(const json& args, const char* key, double days_from_now) {
  return text_arg(args, key, date_plus(days_from_now, tools_clock()));
}

}  // namespace

json calendar_feed(PlayMetricsClient& client, const std::string& start_date,
                   const std::string& end_date, std::int64_t limit, bool only_mine) {
  json filter = {{"start_date", start_date},
                 {"end_date", end_date},
                 {"limit", limit},
                 {"offset", 0},
                 {"only_my_events", only_mine}};
  return client.get("/user/calendars", json{{"populate", std::string(CALENDAR_POPULATE)},
                                            {"calendar_filter", filter}});
}

std::string availability_status(const json& status) {
  const std::string key = lower_ascii(text_of(status));
  auto it = status_map().find(key);
  return it == status_map().end() ? key : it->second;
}

json field_location(const json& field) {
  if (!field.is_object()) return nullptr;
  auto set_or_null = [](json value) { return truthy(value) ? value : json(nullptr); };
  auto coordinate = [&](const char* key) -> json {
    const json& value = arg(field, key);
    return value.is_number() && value.get<double>() != 0.0 ? value : json(nullptr);
  };
  return json{{"name", first(field, {"display_name", "name", "identifier"})},
              {"facility", first(field, {"facility_name"})},
              {"address", first(field, {"facility_address"})},
              {"map_url", first(field, {"facility_map_url"})},
              {"field_id", set_or_null(first(field, {"id", "field_id"}))},
              {"facility_id", set_or_null(arg(field, "facility_id"))},
              {"pitch", set_or_null(first(field, {"identifier"}))},
              {"lat", coordinate("latitude")},
              {"lng", coordinate("longitude")}};
}

json with_field_id(json location, const json& event) {
  if (location.is_object() && !is_set(location, "field_id") && is_set(event, "field_id")) {
    location["field_id"] = event["field_id"];
  }
  return location;
}

json shape_game(const json& g, const json& team_name) {
  const json start = first(g, {"start_datetime", "start_time", "start", "begin"});
  static const json no_extra = json::object();
  const json& extra = truthy(arg(g, "extra")) ? g["extra"] : no_extra;
  const json& field = arg(g, "field");
  const json& league = arg(g, "league");
  return json{{"type", "game"},
              {"id", first(g, {"id"})},
              {"team", team_name},
              {"opponent", first(g, {"opponent_team_name", "opponent_name", "opponent"})},
              {"home_away", is_set(g, "is_home") ? "home" : "away"},
              {"start", start},
              {"end", first(g, {"end_datetime", "end_time", "end"})},
              {"arrival", iso_minus_minutes(text_of(start), arg(g, "arrival_minutes"))},
              {"arrival_minutes", arg(g, "arrival_minutes")},
              {"uniform", first(extra, {"uniform"})},
              {"field", field.is_object() ? with_field_id(field_location(field), g)
                                          : first(g, {"field_name"})},
              {"league", league.is_object() ? first(league, {"name"}) : json(nullptr)},
              {"score", score_of(g)},
              {"canceled", is_set(g, "canceled_at")}};
}

json shape_practice(const json& p, const json& team_name) {
  const json& field = arg(p, "field");
  return json{{"type", "practice"},
              {"id", first(p, {"id"})},
              {"team", team_name},
              {"start", first(p, {"start_time", "start_datetime", "start", "begin"})},
              {"end", first(p, {"end_time", "end_datetime", "end"})},
              {"field", field.is_object() ? with_field_id(field_location(field), p)
                                          : first(p, {"location"})},
              {"canceled", is_set(p, "canceled_at")}};
}

std::string player_name(const json& person) {
  const json name = first(person, {"name", "full_name"});
  if (truthy(name)) return text_of(name);
  return joined_name(person, "first_name", "last_name");
}

std::map<std::string, std::string> roster_names(PlayMetricsClient& client, const json& team_id) {
  std::map<std::string, std::string> names;
  json team;
  try {
    team = client.get("/teams/" + path_id(team_id, "team_id"),
                      json{{"populate", kTeamRosterPopulate}});
  } catch (const ApiError&) {
    return names;
  }
  if (!team.is_object()) return names;
  for (const json& tp : list_view(arg(team, "team_players"))) {
    if (!tp.is_object()) continue;
    const json& p = tp.contains("player") && tp["player"].is_object() ? tp["player"] : tp;
    json id = first(tp, {"player_id"});
    if (!truthy(id)) id = first(p, {"id"});
    names[text_of(id)] = player_name(p);
  }
  return names;
}

json list_events(PlayMetricsClient& client, const json& args) {
  const std::string start = text_arg(args, "start_date", today(tools_clock()));
  const std::string end = window_date(args, "end_date", 60);
  const json& limit_arg = arg(args, "limit");
  const std::int64_t limit = limit_arg.is_null() ? 100 : int_value(limit_arg, "limit");
  const bool only_mine = !args.contains("only_my_events") || truthy(args["only_my_events"]);
  const json feed = calendar_feed(client, start, end, limit, only_mine);
  if (is_set(args, "raw")) return feed;

  const json& wanted = arg(args, "team_id");
  std::vector<json> events;
  for (const json& entry : list_view(feed)) {
    if (!entry.is_object()) continue;
    const json& team = team_of(entry);
    const json team_id = first(team, {"id", "team_id"}, first(entry, {"team_id"}));
    if (!wanted.is_null() && text_of(wanted) != text_of(team_id)) continue;
    const json team_name = first(team, {"name", "team_name"}, first(entry, {"name"}, ""));
    for (const json& g : list_view(arg(team, "games"))) {
      if (!g.is_object()) continue;
      json record = shape_game(g, team_name);
      record["team_id"] = team_id;
      events.push_back(std::move(record));
    }
    for (const json& p : list_view(arg(team, "practices"))) {
      if (!p.is_object()) continue;
      json record = shape_practice(p, team_name);
      record["team_id"] = team_id;
      events.push_back(std::move(record));
    }
  }
  std::erase_if(events, [&](const json& e) {
    return !e["start"].is_null() && !in_window(text_of(e["start"]), start, end);
  });
  sort_by_start(events);
  const std::size_t count = events.size();
  if (events.empty()) {
    return json{
        {"note",
         "No games/practices parsed. Re-run with raw=true to inspect the /user/calendars payload."},
        {"count", 0},
        {"events", json::array()}};
  }
  return json{{"start_date", start},
              {"end_date", end},
              {"count", count},
              {"events", json(std::move(events))}};
}

json get_event(PlayMetricsClient& client, const json& args) {
  const std::string type = text_of(require(args, "event_type"));
  const json& event_id = require(args, "event_id");
  if (type == "practice") {
    return client.get("/practices/" + path_id(event_id, "event_id"),
                      json{{"populate", std::string(PRACTICE_POPULATE)}});
  }
  if (type == "game") {
    if (!is_set(args, "team_id")) throw ApiError("team_id is required for game events.");
    return client.get(
        "/teams/" + path_id(args["team_id"], "team_id") + "/games/" + path_id(event_id, "event_id"),
        json{{"populate", std::string(GAME_POPULATE)}});
  }
  throw ApiError("event_type must be 'practice' or 'game'.");
}

json get_attendance(PlayMetricsClient& client, const json& args) {
  const std::string start = window_date(args, "start_date", -14);
  const std::string end = window_date(args, "end_date", 21);
  const bool want_team = is_set(args, "team_id");
  const std::string wanted = want_team ? text_of(args["team_id"]) : "";
  const json feed = calendar_feed(client, start, end, 200, true);
  if (is_set(args, "raw")) return feed;

  std::map<std::string, std::map<std::string, std::string>> rosters;  // by team id text
  std::vector<json> records;
  for (const json& entry : list_view(feed)) {
    if (!entry.is_object()) continue;
    const json& team = team_of(entry);
    const json team_id = first(team, {"id", "team_id"});
    if (want_team && text_of(team_id) != wanted) continue;
    const json team_name = first(team, {"name", "team_name"}, "");
    auto roster_it = rosters.find(text_of(team_id));
    if (roster_it == rosters.end()) {
      roster_it = rosters.emplace(text_of(team_id), roster_names(client, team_id)).first;
    }
    const auto& names = roster_it->second;

    static constexpr std::pair<const char*, const char*> kKinds[] = {{"games", "game"},
                                                                     {"practices", "practice"}};
    for (const auto& [member, kind] : kKinds) {
      for (const json& ev : list_view(arg(team, member))) {
        if (!ev.is_object()) continue;
        const std::string start_text =
            text_of(first(ev, {"start_datetime", "start_time", "start", "begin"}, ""));
        if (!start_text.empty() && !in_window(start_text, start, end)) continue;
        if (is_set(ev, "canceled_at")) continue;

        std::map<std::string, const json*> availability;
        for (const json& a : list_view(arg(ev, "player_availability"))) {
          if (a.is_object()) availability[text_of(first(a, {"player_id", "player", "id"}))] = &a;
        }
        // Roster players, then players only the availability names.
        std::vector<std::pair<std::string, std::string>> players;  // {sort key, id}
        auto sort_key = [&](const std::string& id) {
          auto it = names.find(id);
          return it != names.end() && !it->second.empty() ? it->second : "zzz" + id;
        };
        for (const auto& [id, name] : names) players.emplace_back(sort_key(id), id);
        for (const auto& [id, row] : availability) {
          if (!names.count(id)) players.emplace_back(sort_key(id), id);
        }
        std::stable_sort(players.begin(), players.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        json totals = {{"present", 0}, {"absent", 0}, {"late", 0},
                       {"injured", 0}, {"failed", 0}, {"none", 0}};
        json responses = json::array();
        int no_response = 0;
        for (const auto& [key, id] : players) {
          auto a = availability.find(id);
          static const json no_row = json::object();
          const json& row = a == availability.end() ? no_row : *a->second;
          const std::string status = availability_status(arg(row, "status"));
          totals[status] = totals.value(status, 0) + 1;
          if (status == "none") ++no_response;
          auto name = names.find(id);
          responses.push_back(
              json{{"player_id", id},
                   {"player",
                    name != names.end() && !name->second.empty() ? name->second : "player " + id},
                   {"status", status},
                   {"note", is_set(row, "notes") ? row["notes"] : json(nullptr)}});
        }
        const bool is_game = std::string(kind) == "game";
        json title;
        if (is_set(ev, "opponent_team_name")) {
          title = "vs " + text_of(ev["opponent_team_name"]);
        } else {
          title = first(ev, {"name", "title"}, is_game ? "Game" : "Practice");
        }
        records.push_back(json{{"type", kind},
                               {"id", first(ev, {"id"})},
                               {"team", team_name},
                               {"team_id", team_id},
                               {"title", title},
                               {"start", start_text},
                               {"no_response", no_response},
                               {"totals", std::move(totals)},
                               {"responses", std::move(responses)}});
      }
    }
  }
  sort_by_start(records);
  if (records.empty()) {
    return json{{"note", "No events with availability in range. Try raw=true."},
                {"count", 0},
                {"events", json::array()}};
  }
  const std::size_t count = records.size();
  return json{{"start_date", start},
              {"end_date", end},
              {"count", count},
              {"events", json(std::move(records))}};
}

void register_calendar_tools(Registry& registry) {
  using namespace schema;
  const json text = "string";
  const json flag = "boolean";
  const json count = typed("integer");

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
  registry.tool(
      "list_events", "List events", Effect::kRead,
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
  registry.tool(
      "get_event", "Event detail", Effect::kRead,
      "Get full detail for one event, including its attendance/RSVP roster where available.",
      {{"event_type", enum_prop({"practice", "game"}, "Kind of event.")},
       {"event_id", prop(id_type(), "Event id from list_events.")},
       {"team_id", prop(id_type(), "Required when event_type is 'game'.")}},
      {"event_type", "event_id"}, pass_through(), get_event);
  registry.tool(
      "get_attendance", "Attendance grid", Effect::kRead,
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
}

}  // namespace orvane
