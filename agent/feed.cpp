// One refresh reads the account, the calendar (through the attendance and
// event tools) and the roster, then rewrites the calendar side of the
// dashboard data document. The event fetch is one local day wider at each end
// than the club-local window, because the tools compare UTC dates; the window
// filter on the club-local dates then keeps exactly today .. today + 35.
#include "agent/feed.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/events.h"
#include "agent/report.h"
#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/client.h"

namespace orvane::agent {
namespace {

constexpr int kWindowDays = 35;
constexpr int kDefaultFee = 90;

std::size_t list_size(const json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_array() ? it->size() : 0;
}

std::string text_or(const json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  std::string value = it->is_string() ? it->get<std::string>() : id_text(*it);
  return value.empty() ? fallback : value;
}

json sorted_names(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  json out = json::array();
  for (auto& name : names) out.push_back(std::move(name));
  return out;
}

// The player map of a roster answer: id text -> name, in roster order.
json player_map(const json& roster) {
  json players = json::object();
  auto list = roster.is_object() ? roster.find("players") : roster.end();
  if (!roster.is_object() || list == roster.end() || !list->is_array()) return players;
  for (const json& player : *list) {
    if (!player.is_object()) continue;
    auto id = player.find("player_id");
    if (id == player.end() || id->is_null()) continue;
    players[id_text(*id)] = text_or(player, "name", "New player");
  }
  return players;
}

// The members of the document that every refresh sets anew (decide_feed's
// fields, the large ones): the previous document's are never used.
constexpr std::string_view kReplacedMembers[] = {"events", "report", "stats", "budget"};

// The previous document for the merge, as load_prev_data gives it but for
// kReplacedMembers, which are read as JSON but not built (each stands as
// null in its place until the merge sets them). The file is read once: a
// text the fast reader declines is parsed by the rule load_prev_data uses.
json previous_document(const AgentFiles& files) {
  try {
    const std::filesystem::path path = data_path(files);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return json::object();
    const std::optional<std::string> text = read_file(path);
    if (!text) return json::object();
    if (auto value = read_json_fast_skipping(*text, kReplacedMembers)) {
      return value->is_object() ? std::move(*value) : json::object();
    }
    return json_object_from_text(text);
  } catch (const std::exception&) {
    return json::object();  // as load_prev_data answers a file it cannot read
  }
}

}  // namespace

long percent_half_even(long part, long whole) {
  long numerator = 100 * part;
  long quotient = numerator / whole;
  long twice_rest = 2 * (numerator % whole);
  if (twice_rest > whole || (twice_rest == whole && quotient % 2 != 0)) ++quotient;
  return quotient;
}

json feed_stats(const json& events) {
  long flagged = 0, slots = 0, responded = 0;
  for (const json& event : events) {
    if (event_short(event) > 0) ++flagged;
    long answered =
        static_cast<long>(list_size(event, "available") + list_size(event, "unavailable"));
    responded += answered;
    slots += answered + static_cast<long>(list_size(event, "no_response"));
  }
  json stats = json::array();
  stats.push_back({{"k", "Events, next 35 days"},
                   {"v", std::to_string(events.size())},
                   {"sub", "games & practices"}});
  stats.push_back({{"k", "Short of players"},
                   {"v", std::to_string(flagged)},
                   {"sub", "need 13 for a game, 8 for a practice"}});
  if (!events.empty()) {
    const json& first = events.front();
    std::string type = text_or(first, "type", "");
    stats.push_back({{"k", text_or(first, "title", "") + " coverage"},
                     {"v", std::to_string(list_size(first, "available")) + " of " +
                               std::to_string(event_min(type))},
                     {"sub", text_or(first, "day", "") + " \u00b7 " + text_or(first, "time", "")}});
  }
  if (slots > 0) {
    stats.push_back({{"k", "Availability responses"},
                     {"v", std::to_string(percent_half_even(responded, slots)) + "%"},
                     {"sub", "across the next 35 days"}});
  }
  return stats;
}

json feed_budget(const json& events) {
  json games = json::object();
  for (const json& event : events) {
    if (text_or(event, "type", "") != "game") continue;
    games[text_or(event, "id", "")] = {{"kind", "League"}, {"fee", kDefaultFee}, {"paid", false}};
  }
  return {{"default_fee", kDefaultFee}, {"games", games}};
}

json roster_change(const json& snapshot, const json& team_id, const json& players, bool reset) {
  if (reset || !snapshot.is_object()) return nullptr;
  auto old_players = snapshot.find("players");
  if (old_players == snapshot.end() || !old_players->is_object() || old_players->empty()) {
    return nullptr;
  }
  auto old_team = snapshot.find("team_id");
  if (old_team == snapshot.end() || id_text(*old_team) != id_text(team_id)) return nullptr;

  std::vector<std::string> added, removed;
  for (const auto& [id, name] : players.items()) {
    if (!old_players->contains(id))
      added.push_back(name.is_string() ? name.get<std::string>() : "");
  }
  for (const auto& [id, name] : old_players->items()) {
    if (!players.contains(id))
      removed.push_back(name.is_string() ? name.get<std::string>() : id_text(name));
  }
  if (added.empty() && removed.empty()) return nullptr;
  return {{"added", sorted_names(std::move(added))}, {"removed", sorted_names(std::move(removed))}};
}

json merge_document(json previous, json fields) {
  bool same_team = previous.is_object() && previous.contains("team_id") &&
                   id_text(previous["team_id"]) == id_text(fields.value("team_id", json()));
  json doc = same_team ? std::move(previous) : json::object();
  // A fresh document gets room for all its members (see decide_feed's fields).
  if (doc.empty()) doc.get_ref<json::object_t&>().reserve(fields.size() + 4);
  for (auto& [key, value] : fields.get_ref<json::object_t&>()) doc[key] = std::move(value);
  for (const char* key : {"actions", "fyi", "filtered"}) {
    if (!doc.contains(key)) doc[key] = json::array();
  }
  if (!doc.contains("tasks")) {
    doc["tasks"] = {{"now", json::array()},
                    {"week", json::array()},
                    {"later", json::array()},
                    {"done", json::array()}};
  }
  return doc;
}

FeedTeam feed_team(const json& account) {
  json teams = as_list(account.is_object() ? account.value("teams", json()) : json());
  json team = !teams.empty() && teams[0].is_object() ? teams[0] : json::object();
  FeedTeam out;
  out.id = team.value("id", json());
  if (out.id.is_null() || (out.id.is_string() && out.id.get_ref<const std::string&>().empty())) {
    throw ApiError(
        "No team is available on this account. Existing dashboard records were not changed.");
  }
  out.name = text_or(team, "name", "My Team");
  json club = account.value("club", json::object());
  if (!club.is_object()) club = json::object();
  out.club_name = text_or(club, "name", "");
  out.tz = resolve_tz(club.value("timezone", json()));
  return out;
}

FeedOutcome decide_feed(const FeedTeam& team, FeedFetched fetched, FeedPrevious previous,
                        bool reset, const PassContext& context, const Clock& clock) {
  auto [today, last_day] = date_window(team.tz, kWindowDays, clock);
  json events = json::array();
  for (json& event : fetched.events) {
    const std::string& date = event["date"].get_ref<const std::string&>();
    if (date >= today && date <= last_day) events.push_back(std::move(event));
  }

  FeedOutcome out;
  json roster_size = nullptr;
  json change = nullptr;
  if (fetched.roster) {
    const json& roster = *fetched.roster;
    roster_size = roster.is_object() ? roster.value("player_count", json()) : json();
    json players = player_map(roster);
    change = roster_change(previous.roster_snap, team.id, players, reset);
    out.roster_snap = json{{"team_id", team.id}, {"players", players}};
  }

  json report = build_report(events, today, change);
  json stats = feed_stats(events);
  long flagged = static_cast<long>(std::count_if(events.begin(), events.end(),
                                                 [](const json& e) { return event_short(e) > 0; }));

  const double now = clock.now();
  const std::size_t event_count = events.size();
  json budget = feed_budget(events);
  // Room for every field at once: an object that outgrows its room copies
  // the members it holds (their keys are const, so they cannot move), the
  // event list among them.
  json fields = json::object();
  fields.get_ref<json::object_t&>().reserve(12);
  fields["team"] = team.name;
  fields["team_id"] = team.id;
  fields["account_scope"] = context.account_scope;
  fields["club"] = team.club_name;
  fields["snapshot"] = today;
  fields["demo"] = context.demo;
  fields["roster_size"] = roster_size;
  fields["events"] = std::move(events);
  fields["report"] = std::move(report);
  fields["stats"] = std::move(stats);
  fields["budget"] = std::move(budget);
  fields["generated_at"] = iso(now);
  out.document = merge_document(std::move(previous.document), std::move(fields));

  if (reset && !truthy(previous.state.value("last_ts", json()))) {
    out.state = json{{"last_ts", static_cast<long long>(std::floor(now))},
                     {"last_run", iso(now)},
                     {"team_id", team.id}};
  }

  out.result = {
      {"status", "ok"},     {"team", team.name},          {"events", event_count},
      {"flagged", flagged}, {"roster_size", roster_size}, {"data_path", context.data_path}};
  return out;
}

json feed_pass(bool reset, TeamService& service, const std::string& account_scope,
               const Clock& clock, const AgentFiles& files) {
  const FeedTeam team = feed_team(service.account());
  FeedFetched fetched;
  fetched.events =
      service.events(team.id, date_plus(-1, clock), date_plus(kWindowDays + 1, clock), team.tz);
  try {
    fetched.roster = service.roster(team.id);
  } catch (const ApiError&) {
    // The refresh goes on without roster figures; the snapshot stays as it was.
  }
  FeedPrevious previous;
  previous.roster_snap = load_roster_snap(files);
  previous.document = previous_document(files);
  if (reset) previous.state = load_state(files);

  const PassContext context{account_scope, service.demo(), data_path(files).string()};
  FeedOutcome out =
      decide_feed(team, std::move(fetched), std::move(previous), reset, context, clock);
  if (out.roster_snap) save_roster_snap(*out.roster_snap, files);
  atomic_json(files.dashboard_data, out.document, files);
  if (out.state) save_state(*out.state, files);
  return out.result;
}

json build_feed(bool reset, const Clock& clock, const AgentFiles& files) {
  load_dotenv();
  PlayMetricsClient client;
  ClientTeamService service(client, clock);
  return feed_pass(reset, service, account_scope(), clock, files);
}

}  // namespace orvane::agent
