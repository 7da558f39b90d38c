/*
 * Assembles the JSON that the finance side works with: a scope key, team and club names, players
 * and games. It draws on two documents, the dashboard data and a roster snapshot, either of which
 * may be of the wrong kind. make_context() works only on its arguments, while context() fetches
 * them from the environment and the agent's files.
 */
#include "finance/context.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/crypto.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "common/text.h"
#include "finance/errors.h"
#include "finance/ledger.h"

namespace orvane::finance {
namespace {

// The fallback covers an absent key only; a key that holds null gives null.
json value_or(const json& object, const char* key, const json& fallback) {
  auto it = object.find(key);
  return it == object.end() ? fallback : *it;
}

// A display text: strings as themselves, anything else in its JSON form.
std::string as_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : dumps_line(value);
}

// Players are listed only if the snapshot's team matches the data's, so another team's names do
// not slip in.
json players_of(const json& data, const json& roster) {
  json players = json::array();
  auto team = roster.find("team_id");
  if (team == roster.end() || team->is_null() ||
      id_text(*team) != id_text(value_or(data, "team_id", nullptr))) {
    return players;
  }
  auto map = roster.find("players");
  if (map == roster.end() || !map->is_object()) return players;
  for (auto it = map->begin(); it != map->end(); ++it) {
    players.push_back({{"id", it.key()}, {"name", as_text(*it)}});
  }
  return players;
}

json games_of(const json& data) {
  json games = json::array();
  auto events = data.find("events");
  if (events == data.end() || !events->is_array()) return games;
  for (const auto& event : *events) {
    if (!event.is_object() || value_or(event, "type", nullptr) != "game") continue;
    json id = value_or(event, "id", nullptr);
    // An event without an id is left out, as id_text() would have nothing to identify it by.
    if (id.is_null()) continue;
    games.push_back({{"id", id_text(id)},
                     {"date", value_or(event, "date", "")},
                     {"title", value_or(event, "title", "Game")}});
  }
  return games;
}

}  // namespace

json make_context(std::string_view email, const json& data, const json& roster) {
  std::string account = trim_lower(email);
  // Named so that the references below stay valid to the end of the function.
  const json no_object = json::object();
  const json& doc = data.is_object() ? data : no_object;
  const json& snap = roster.is_object() ? roster : no_object;
  json team_id = value_or(doc, "team_id", nullptr);
  json demo = value_or(doc, "demo", nullptr);
  // demo must be present and false: a missing one is null, which does not equal false.
  require(!account.empty() && !team_id.is_null() && demo == false,
          "Refresh your PlayMetrics dashboard before opening Finance.");
  // The e-mail was trimmed and lower-cased, so different spellings of its case share one scope.
  return {{"scope", sha256_hex(account + ":" + id_text(team_id))},
          {"team", value_or(doc, "team", "Your team")},
          {"club", value_or(doc, "club", "")},
          {"players", players_of(doc, snap)},
          {"games", games_of(doc)}};
}

json context(const agent::AgentFiles& files) {
  // Has to run before the e-mail is read from the environment.
  load_dotenv();
  return make_context(env::get_or("PLAYMETRICS_EMAIL"), agent::load_prev_data(files),
                      agent::load_roster_snap(files));
}

}  // namespace orvane::finance
