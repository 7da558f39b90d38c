// build_events: one calendar feed request covers both halves of the join.
// get_attendance and list_events ask the feed for the same window, with limits
// of 200 and 100; the first 100 events of the 200-event answer are what the
// 100-event request answers, so the detail records come from that prefix and
// the availability from the whole answer, as the two tools would give them.
//
// Only what the dashboard shows is built: per event the player names split by
// answer, in the grid's order (roster name, or "zzz" + id for a player the
// roster lacks, ties in id order with roster players first), without the
// grid's rows, notes and totals. The roster is sorted once per team instead of
// once per event.
#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/events.h"
#include "common/json_util.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tool_args.h"
#include "playmetrics_mcp/tool_calendar.h"

namespace orvane::agent {
namespace {

constexpr std::int64_t kAttendanceLimit = 200;  // get_attendance's feed limit
constexpr std::size_t kDetailLimit = 100;       // list_events' default limit

// The entry's team object, else the entry itself.
const json& team_of(const json& entry) {
  const json& team = json_member(entry, "team");
  return team.is_object() ? team : entry;
}

bool in_window(const std::string& start_text, const std::string& start, const std::string& end) {
  const std::string day = start_text.substr(0, 10);
  return day >= start && day <= end;
}

// A team's roster in grid order: {sort key, id}, the key being the roster
// name, or "zzz" + id when the name is empty.
using Ordered = std::vector<std::pair<std::string, std::string>>;

Ordered grid_order(const std::map<std::string, std::string>& names) {
  Ordered players;
  players.reserve(names.size());
  for (const auto& [id, name] : names) players.emplace_back(name.empty() ? "zzz" + id : name, id);
  std::stable_sort(players.begin(), players.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return players;
}

struct TeamRoster {
  std::map<std::string, std::string> names;  // id text -> roster name
  Ordered order;
};

// One event's answers: every roster player and every player only its
// availability names, in grid order.
EventAnswers event_answers(const json& ev, const char* kind, std::string start_text,
                           const TeamRoster& roster) {
  std::map<std::string, const json*> availability;  // a later entry replaces an earlier one
  for (const json& a : list_view(arg(ev, "player_availability"))) {
    if (a.is_object()) availability[text_of(first(a, {"player_id", "player", "id"}))] = &a;
  }
  // Players only the availability names, keyed "zzz" + id: in id order already.
  Ordered extras;
  for (const auto& [id, row] : availability) {
    if (!roster.names.count(id)) extras.emplace_back("zzz" + id, id);
  }
  Ordered players;
  players.reserve(roster.order.size() + extras.size());
  std::merge(roster.order.begin(), roster.order.end(), extras.begin(), extras.end(),
             std::back_inserter(players),
             [](const auto& a, const auto& b) { return a.first < b.first; });

  EventAnswers answer;
  answer.kind = kind;
  answer.id = id_text(first(ev, {"id"}));
  answer.start = std::move(start_text);
  static const json kNoRow = json::object();
  for (const auto& [key, id] : players) {
    auto a = availability.find(id);
    const json& row = a == availability.end() ? kNoRow : *a->second;
    auto name = roster.names.find(id);
    answer.add(name != roster.names.end() && !name->second.empty() ? name->second : "player " + id,
               availability_status(arg(row, "status")));
  }
  return answer;
}

// The availability side, as get_attendance gives it for the team and window.
std::vector<EventAnswers> feed_answers(PlayMetricsClient& client, const json& feed,
                                       const json& team_id, const std::string& start,
                                       const std::string& end) {
  const bool want_team = truthy(team_id);
  const std::string wanted = want_team ? text_of(team_id) : "";
  std::map<std::string, TeamRoster> rosters;  // by team id text
  std::vector<EventAnswers> answers;
  for (const json& entry : list_view(feed)) {
    if (!entry.is_object()) continue;
    const json& team = team_of(entry);
    const json id = first(team, {"id", "team_id"});
    if (want_team && text_of(id) != wanted) continue;
    auto roster = rosters.find(text_of(id));
    if (roster == rosters.end()) {
      TeamRoster fetched;
      fetched.names = roster_names(client, id);
      fetched.order = grid_order(fetched.names);
      roster = rosters.emplace(text_of(id), std::move(fetched)).first;
    }
    static constexpr std::pair<const char*, const char*> kKinds[] = {{"games", "game"},
                                                                     {"practices", "practice"}};
    for (const auto& [member, kind] : kKinds) {
      for (const json& ev : list_view(arg(team, member))) {
        if (!ev.is_object()) continue;
        std::string start_text =
            text_of(first(ev, {"start_datetime", "start_time", "start", "begin"}, ""));
        if (!start_text.empty() && !in_window(start_text, start, end)) continue;
        if (is_set(ev, "canceled_at")) continue;
        answers.push_back(event_answers(ev, kind, std::move(start_text), roster->second));
      }
    }
  }
  return answers;
}

// The detail side, as list_events gives it for the team and window: the
// records of the feed's first kDetailLimit events, in window, by start.
EventDetails feed_details(const json& feed, const json& team_id, const std::string& start,
                          const std::string& end) {
  std::vector<json> records;
  std::size_t seen = 0;
  for (const json& entry : list_view(feed)) {
    if (seen >= kDetailLimit) break;
    if (!entry.is_object()) continue;
    const json& team = team_of(entry);
    const json id = first(team, {"id", "team_id"}, first(entry, {"team_id"}));
    const bool wanted = team_id.is_null() || text_of(team_id) == text_of(id);
    const json name = first(team, {"name", "team_name"}, first(entry, {"name"}, ""));
    for (const bool games : {true, false}) {
      for (const json& ev : list_view(arg(team, games ? "games" : "practices"))) {
        if (seen >= kDetailLimit) break;
        ++seen;
        if (!wanted || !ev.is_object()) continue;
        json record = games ? shape_game(ev, name) : shape_practice(ev, name);
        const json& record_start = record["start"];
        if (!record_start.is_null() && !in_window(text_of(record_start), start, end)) continue;
        records.push_back(std::move(record));
      }
    }
  }
  std::stable_sort(records.begin(), records.end(), [](const json& a, const json& b) {
    return text_of(a["start"]) < text_of(b["start"]);
  });
  EventDetails details;
  for (json& record : records) {
    std::pair<std::string, std::string> key{id_text_of(record, "type"), id_text(record["id"])};
    details[std::move(key)] = std::move(record);
  }
  return details;
}

}  // namespace

json build_events(PlayMetricsClient& client, const json& team_id, const std::string& start_date,
                  const std::string& end_date, TimeZone tz) {
  const json feed = calendar_feed(client, start_date, end_date, kAttendanceLimit, true);
  std::vector<EventAnswers> answers = feed_answers(client, feed, team_id, start_date, end_date);
  const EventDetails details = feed_details(feed, team_id, start_date, end_date);
  return join_events(std::move(answers), details, tz);
}

}  // namespace orvane::agent
