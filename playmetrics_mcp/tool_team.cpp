#include "playmetrics_mcp/tool_team.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "common/json_util.h"
#include "common/log.h"
#include "common/text.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/tool_args.h"

namespace orvane {
namespace {

// The first of `keys`; when that is false in the truth sense, the first of
// `fallback_keys` of `other`.
json first_or(const json& object, std::initializer_list<std::string_view> keys, const json& other,
              std::initializer_list<std::string_view> fallback_keys) {
  json value = first(object, keys);
  return truthy(value) ? value : first(other, fallback_keys);
}

// A number rounded to one decimal place the way a correctly rounded decimal
// conversion does (so 14.45, stored as 14.4499..., gives 14.4).
json round_one_decimal(const json& age) {
  if (age.is_number_integer() || age.is_number_unsigned()) return age;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", age.get<double>());
  return std::strtod(buf, nullptr);
}

// One debug line when a read falls back to its next source. Only the path and
// the HTTP status are named: the error's text may quote the service's answer.
void note_fallback(std::string_view tool, std::string_view path, const ApiError& error,
                   std::string_view next) {
  const std::string status =
      error.status() ? "HTTP " + std::to_string(*error.status()) : std::string("no answer");
  debug(std::string(tool) + ": GET " + std::string(path) + " failed (" + status + "); using", next);
}

json staff_entry(const json& person, const char* default_role) {
  json name = first(person, {"name", "display_name"});
  if (!truthy(name)) name = joined_name(person, "first_name", "last_name");
  json role = first(person, {"title"});
  if (!truthy(role)) role = default_role;
  return json{{"name", name},
              {"role", role},
              {"email", first(person, {"email"})},
              {"phone", first(person, {"mobile_number"})},
              {"is_admin", is_set(person, "can_admin")}};
}

}  // namespace

json team_record(const json& team) {
  return json{{"id", first(team, {"id", "team_id", "ID"})},
              {"name", first(team, {"name", "team_name"})},
              {"age_group", first(team, {"age_group", "age_classification", "age"})},
              {"gender", first(team, {"gender"})},
              {"season", first(team, {"season_name", "season"})},
              {"club", first(team, {"club_name", "org_name", "club"})},
              {"role", first(team, {"role", "role_name"})}};
}

json list_teams(PlayMetricsClient& client, const json& args) {
  const json account = client.account();
  json data = arg(account, "teams");
  if (data.is_null() || (data.is_array() && data.empty())) {
    try {
      data = client.get("/user/teams");
    } catch (const ApiError& error) {
      note_fallback("list_teams", "/user/teams", error, "GET /user/calendars");
      try {
        data = client.get("/user/calendars");
      } catch (const ApiError& second) {
        note_fallback("list_teams", "/user/calendars", second, "no teams");
        data = nullptr;
      }
    }
  }
  if (is_set(args, "raw")) return data;
  json teams = json::array();
  for (const json& item : list_view(data)) {
    if (item.is_object()) teams.push_back(team_record(item));
  }
  const std::size_t count = teams.size();
  return json{{"count", count}, {"teams", std::move(teams)}};
}

json get_current_user(PlayMetricsClient& client, const json& /*args*/) {
  try {
    return client.get("/auth/status");
  } catch (const ApiError& error) {
    note_fallback("get_current_user", "/auth/status", error, "GET /user/get");
  }
  try {
    return client.get("/user/get");
  } catch (const ApiError& error) {
    note_fallback("get_current_user", "/user/get", error, "the account record");
  }
  return client.account();
}

json contact_record(const json& contact) {
  return json{{"name", joined_name(contact, "first_name", "last_name")},
              {"email", first(contact, {"email"})},
              {"phone", first(contact, {"mobile_number"})},
              {"account_owner", is_set(contact, "is_owner")}};
}

json player_record(const json& tp) {
  const json& p = tp.contains("player") && tp["player"].is_object() ? tp["player"] : tp;

  std::vector<const json*> candidates;
  for (const json& c : list_view(arg(p, "users"))) candidates.push_back(&c);
  for (const json& c : list_view(arg(tp, "users"))) candidates.push_back(&c);
  if (arg(p, "primary_contact").is_object()) candidates.push_back(&p["primary_contact"]);
  json contacts = json::array();
  std::set<std::string> seen_emails;  // compact JSON of each e-mail value; "null" for none
  for (const json* candidate : candidates) {
    const json& c = *candidate;
    if (!c.is_object()) continue;
    if (!seen_emails.insert(dumps_compact(first(c, {"email"}))).second) continue;
    contacts.push_back(contact_record(c));
  }

  const json& age = arg(p, "age");
  const std::string name =
      trimmed(text_of(first(p, {"first_name"}, "")) + " " + text_of(first(p, {"last_name"}, "")));
  return json{{"player_id", first_or(tp, {"player_id"}, p, {"id"})},
              {"name", name},
              {"jersey", first_or(tp, {"number"}, p, {"default_number"})},
              {"position_id", first(tp, {"position_id"})},
              {"birth_date", first(p, {"birth_date"})},
              {"birth_year", first(p, {"birth_year"})},
              {"age", age.is_number() ? round_one_decimal(age) : first(p, {"age"})},
              {"ineligible", !list_view(arg(p, "ineligibilities")).empty()},
              {"contacts", std::move(contacts)}};
}

json staff_records(const json& team) {
  json all = json::array();
  if (is_set(team, "coach_first_name") || is_set(team, "coach_last_name")) {
    all.push_back(json{{"name", joined_name(team, "coach_first_name", "coach_last_name")},
                       {"role", "Head Coach"},
                       {"email", first(team, {"coach_email"})},
                       {"phone", first(team, {"coach_mobile_number"})},
                       {"is_admin", false}});
  }
  static constexpr std::pair<const char*, const char*> kGroups[] = {
      {"coaches", "Coach"}, {"directors", "Director"}, {"managers", "Manager"}};
  for (const auto& [member, role] : kGroups) {
    for (const json& person : list_view(arg(team, member))) {
      if (person.is_object()) all.push_back(staff_entry(person, role));
    }
  }
  json staff = json::array();
  std::set<std::string> seen;
  for (json& record : all) {
    const json& email = record["email"];
    const json& name = record["name"];
    const std::string key = lower_ascii(truthy(email)  ? text_of(email)
                                        : truthy(name) ? text_of(name)
                                                       : "");
    if (!key.empty() && !seen.insert(key).second) continue;
    staff.push_back(std::move(record));
  }
  return staff;
}

json roster_record(const json& team_in, const json& team_id) {
  static const json no_team = json::object();
  const json& team = team_in.is_object() ? team_in : no_team;
  json players = json::array();
  for (const json& tp : list_view(arg(team, "team_players"))) {
    if (tp.is_object()) players.push_back(player_record(tp));
  }
  auto& items = players.get_ref<json::array_t&>();
  std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  const std::size_t player_count = players.size();
  return json{{"team_id", team_id},
              {"team_name", first(team, {"name", "team_name"})},
              {"player_count", player_count},
              {"players", std::move(players)},
              {"staff", staff_records(team)}};
}

json get_roster(PlayMetricsClient& client, const json& args) {
  const json& team_id = require(args, "team_id");
  const json team = client.get("/teams/" + path_id(team_id, "team_id"),
                               json{{"populate", std::string(ROSTER_POPULATE)}});
  if (is_set(args, "raw")) return team;
  return roster_record(team, team_id);
}

void register_team_tools(Registry& registry) {
  using namespace schema;
  const json text = "string";
  const json flag = "boolean";
  const json count = typed("integer");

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
  registry.tool(
      "list_teams", "List teams", Effect::kRead,
      "List the teams the authenticated coach/manager has access to. Returns id, name, age "
      "group, season and club for each. Use the id with the other team tools.",
      {{"raw", prop(flag, "Return the raw API response instead of a normalized list.")}}, {},
      list_teams_out, list_teams);
  registry.tool("get_current_user", "Current user", Effect::kRead,
                "Return the authenticated PlayMetrics user profile and roles.", {}, {},
                pass_through(), get_current_user);
  registry.tool(
      "get_roster", "Team roster", Effect::kRead,
      "Get the roster for a team: players (with jersey number, positions and, where "
      "available, guardian/parent contacts) and coaching staff. Pass raw=true to see the full "
      "unmodified payload.",
      {{"team_id", prop(id_type(), "Team id from list_teams.")},
       {"raw", prop(flag, "Return the raw API response.")}},
      {"team_id"}, roster_out, get_roster);
}

}  // namespace orvane
