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
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/events.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/tool_args.h"
#include "playmetrics_mcp/tool_calendar.h"

namespace orvane::agent {
namespace {

constexpr std::int64_t kAttendanceLimit = 200;  // get_attendance's feed limit
constexpr std::size_t kDetailLimit = 100;       // list_events' default limit

// A team's roster by id text (the roster map's order), with its grid order:
// positions sorted by the roster name, or "zzz" + id when the name is empty.
struct TeamRoster {
  std::vector<std::string> ids, names, keys;           // by position
  std::vector<std::size_t> order;                      // positions in grid order
  std::unordered_map<std::string, std::size_t> where;  // id text -> position
};

TeamRoster team_roster(const std::map<std::string, std::string>& names) {
  TeamRoster roster;
  for (const auto& [id, name] : names) {
    roster.where.emplace(id, roster.ids.size());
    roster.ids.push_back(id);
    roster.names.push_back(name);
    roster.keys.push_back(name.empty() ? "zzz" + id : name);
  }
  roster.order.resize(roster.ids.size());
  for (std::size_t i = 0; i < roster.order.size(); ++i) roster.order[i] = i;
  std::stable_sort(roster.order.begin(), roster.order.end(),
                   [&](std::size_t a, std::size_t b) { return roster.keys[a] < roster.keys[b]; });
  return roster;
}

// One event's answers: every roster player and every player only its
// availability names, in grid order.
EventAnswers event_answers(const json& ev, const char* kind, std::string start_text,
                           const TeamRoster& roster) {
  // Each roster player's entry, and by id the entries of players off the
  // roster (their key "zzz" + id sorts them in id order); a later entry for
  // the same player replaces an earlier one.
  std::vector<const json*> entry_of(roster.ids.size(), nullptr);
  std::map<std::string, const json*> off_roster;
  for (const json& a : list_view(arg(ev, "player_availability"))) {
    if (!a.is_object()) continue;
    std::string id = text_of(first(a, {"player_id", "player", "id"}));
    auto at = roster.where.find(id);
    if (at != roster.where.end()) {
      entry_of[at->second] = &a;
    } else {
      off_roster[std::move(id)] = &a;
    }
  }

  EventAnswers answer;
  answer.kind = kind;
  answer.id = id_text(first(ev, {"id"}));
  answer.start = std::move(start_text);
  // Most roster players have no entry for an event: the status that stands
  // for none is made once.
  static const std::string kNoEntry = availability_status(json());
  auto status_of = [](const json* entry) {
    return entry ? availability_status(arg(*entry, "status")) : kNoEntry;
  };
  // Merge the two orders; on equal keys the roster player comes first.
  auto extra = off_roster.begin();
  auto add_extras_before = [&](const std::string* key) {
    for (; extra != off_roster.end() && (key == nullptr || "zzz" + extra->first < *key); ++extra) {
      answer.add("player " + extra->first, status_of(extra->second));
    }
  };
  for (std::size_t position : roster.order) {
    if (!off_roster.empty()) add_extras_before(&roster.keys[position]);
    const std::string& name = roster.names[position];
    answer.add(name.empty() ? "player " + roster.ids[position] : name,
               status_of(entry_of[position]));
  }
  add_extras_before(nullptr);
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
      roster = rosters.emplace(text_of(id), team_roster(roster_names(client, id))).first;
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

// How many games and practices the feed lists (as feed_details counts them).
std::size_t feed_event_count(const json& feed) {
  std::size_t count = 0;
  for (const json& entry : list_view(feed)) {
    if (!entry.is_object()) continue;
    const json& team = team_of(entry);
    count += list_view(arg(team, "games")).size() + list_view(arg(team, "practices")).size();
  }
  return count;
}

}  // namespace

json build_events(PlayMetricsClient& client, const json& team_id, const std::string& start_date,
                  const std::string& end_date, TimeZone tz) {
  // The shared answer, read in place: the demo store keeps it, so it is
  // neither copied nor freed here.
  const std::shared_ptr<const json> answer =
      calendar_feed_shared(client, start_date, end_date, kAttendanceLimit, true);
  const json& feed = *answer;
  std::vector<EventAnswers> answers = feed_answers(client, feed, team_id, start_date, end_date);
  // The details are list_events' answer, the feed asked with its own limit.
  // When this feed holds no more events than that limit, a request with it
  // answers these same events, so the answer at hand serves; beyond it, the
  // service is asked with the limit rather than trusted to cut the same way.
  const std::shared_ptr<const json> detail_answer =
      feed_event_count(feed) <= kDetailLimit
          ? answer
          : calendar_feed_shared(client, start_date, end_date,
                                 static_cast<std::int64_t>(kDetailLimit), true);
  const EventDetails details = feed_details(*detail_answer, team_id, start_date, end_date);
  return join_events(std::move(answers), details, tz);
}

}  // namespace orvane::agent
