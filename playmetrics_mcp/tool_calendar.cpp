#include "playmetrics_mcp/tool_calendar.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_util.h"
#include "common/text.h"
#include "playmetrics_mcp/credential_filter.h"
#include "playmetrics_mcp/tool_args.h"
#include "playmetrics_mcp/tool_memo.h"
#include "playmetrics_mcp/tool_time.h"

namespace orvane {

const json& team_of(const json& entry) {
  auto it = entry.find("team");
  return it != entry.end() && it->is_object() ? *it : entry;
}

bool in_window(const std::string& start_text, const std::string& start, const std::string& end) {
  const std::string day = start_text.substr(0, 10);
  return day >= start && day <= end;
}

namespace {

constexpr const char* kTeamRosterPopulate = "team_players,team_players:player";

// The service's availability status, lower-cased -> the tool's status.
const std::map<std::string, std::string>& status_map() {
  static const std::map<std::string, std::string> kMap = {
      {"present", "present"}, {"absent", "absent"}, {"late", "late"},
      {"injured", "injured"}, {"failed", "failed"}, {"", "none"}};
  return kMap;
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

std::string window_date(const json& args, const char* key, double days_from_now) {
  return text_arg(args, key, date_plus(days_from_now, tools_clock()));
}

const std::initializer_list<std::string_view> kGameStart = {"start_datetime", "start_time", "start",
                                                            "begin"};
const std::initializer_list<std::string_view> kPracticeStart = {"start_time", "start_datetime",
                                                                "start", "begin"};

// The location record of a field object, its field_id filled from `event`
// when the field has none (`event` null: nothing to fill from).
template <class Out>
void write_location(Out& out, const json& field, const json& event) {
  auto coordinate = [&](const char* key) -> const json* {
    const json* value = find_member(field, key);
    return value != nullptr && value->is_number() && value->get<double>() != 0.0 ? value : nullptr;
  };
  const json* field_id = if_set(first_present(field, {"id", "field_id"}));
  if (field_id == nullptr) field_id = if_set(find_member(event, "field_id"));
  out.begin_object();
  out.member(fixed_key("name"), first_present(field, {"display_name", "name", "identifier"}));
  out.member(fixed_key("facility"), first_present(field, {"facility_name"}));
  out.member(fixed_key("address"), first_present(field, {"facility_address"}));
  out.member(fixed_key("map_url"), first_present(field, {"facility_map_url"}));
  out.member(fixed_key("field_id"), field_id);
  out.member(fixed_key("facility_id"), if_set(find_member(field, "facility_id")));
  out.member(fixed_key("pitch"), if_set(first_present(field, {"identifier"})));
  out.member(fixed_key("lat"), coordinate("latitude"));
  out.member(fixed_key("lng"), coordinate("longitude"));
  out.end_object();
}

// An event's `field`: its location record, else the first of `fallback_keys`.
template <class Out>
void write_field(Out& out, const json& event,
                 std::initializer_list<std::string_view> fallback_keys) {
  const json& field = arg(event, "field");
  if (field.is_object()) {
    write_location(out, field, event);
  } else {
    out.value(first_present(event, fallback_keys));
  }
}

// The game record; a non-null `team_id` is added as the last member.
template <class Out>
void write_game(Out& out, const json& g, const json& team_name, const json* team_id) {
  static const json no_extra = json::object();
  const json* start = first_present(g, kGameStart);
  const json& extra = truthy(arg(g, "extra")) ? g["extra"] : no_extra;
  const json& league = arg(g, "league");
  const json& arrival_minutes = arg(g, "arrival_minutes");
  out.begin_object();
  out.member(fixed_key("type"), "game");
  out.member(fixed_key("id"), first_present(g, {"id"}));
  out.member(fixed_key("team"), team_name);
  out.member(fixed_key("opponent"),
             first_present(g, {"opponent_team_name", "opponent_name", "opponent"}));
  out.member(fixed_key("home_away"), is_set(g, "is_home") ? "home" : "away");
  out.member(fixed_key("start"), start);
  out.member(fixed_key("end"), first_present(g, {"end_datetime", "end_time", "end"}));
  out.member(fixed_key("arrival"),
             iso_minus_minutes(start != nullptr ? text_of(*start) : "", arrival_minutes));
  out.member(fixed_key("arrival_minutes"), arrival_minutes);
  out.member(fixed_key("uniform"), first_present(extra, {"uniform"}));
  out.key(fixed_key("field"));
  write_field(out, g, {"field_name"});
  out.member(fixed_key("league"), league.is_object() ? first_present(league, {"name"}) : nullptr);
  out.member(fixed_key("score"), score_of(g));
  out.member(fixed_key("canceled"), is_set(g, "canceled_at"));
  if (team_id != nullptr) {
    out.member(fixed_key("team_id"), *team_id);
  }
  out.end_object();
}

template <class Out>
void write_practice(Out& out, const json& p, const json& team_name, const json* team_id) {
  out.begin_object();
  out.member(fixed_key("type"), "practice");
  out.member(fixed_key("id"), first_present(p, {"id"}));
  out.member(fixed_key("team"), team_name);
  out.member(fixed_key("start"), first_present(p, kPracticeStart));
  out.member(fixed_key("end"), first_present(p, {"end_time", "end_datetime", "end"}));
  out.key(fixed_key("field"));
  write_field(out, p, {"location"});
  out.member(fixed_key("canceled"), is_set(p, "canceled_at"));
  if (team_id != nullptr) {
    out.member(fixed_key("team_id"), *team_id);
  }
  out.end_object();
}

// The window of an answer and its count, in this order.
template <class Out>
void write_window(Out& out, const std::string& start, const std::string& end, std::size_t count) {
  out.member(fixed_key("start_date"), start);
  out.member(fixed_key("end_date"), end);
  out.member(fixed_key("count"), count);
}

template <class Out>
void write_no_events(Out& out, const char* note) {
  out.begin_object();
  out.member(fixed_key("note"), note);
  out.member(fixed_key("count"), 0);
  out.key(fixed_key("events"));
  out.begin_array();
  out.end_array();
  out.end_object();
}

// The team of one feed entry as the tools name it.
struct FeedTeam {
  json id;
  json name;
};

// One game or practice of the feed, before it is written.
struct FeedEvent {
  const json* event;
  bool game;
  const FeedTeam* team;
  std::string start;  // the text the window and the order use
};

template <class Out>
void write_list_events(PlayMetricsClient& client, const json& args, Out& out) {
  const std::string start = text_arg(args, "start_date", today(tools_clock()));
  const std::string end = window_date(args, "end_date", 60);
  const json& limit_arg = arg(args, "limit");
  const std::int64_t limit = limit_arg.is_null() ? 100 : int_value(limit_arg, "limit");
  const bool only_mine = !args.contains("only_my_events") || truthy(args["only_my_events"]);
  const auto shared_feed = calendar_feed_shared(client, start, end, limit, only_mine);
  const json& feed = *shared_feed;
  if (is_set(args, "raw")) {
    out.value(feed);
    return;
  }

  const json& wanted = arg(args, "team_id");
  const ListView entries = list_view(feed);
  std::vector<FeedTeam> teams;
  teams.reserve(entries.size());  // the events point at its items
  std::vector<FeedEvent> events;
  for (const json& entry : entries) {
    if (!entry.is_object()) continue;
    const json& team = team_of(entry);
    json team_id = first(team, {"id", "team_id"}, first(entry, {"team_id"}));
    if (!wanted.is_null() && text_of(wanted) != text_of(team_id)) continue;
    const FeedTeam& named = teams.emplace_back(FeedTeam{
        std::move(team_id), first(team, {"name", "team_name"}, first(entry, {"name"}, ""))});
    for (const bool game : {true, false}) {
      for (const json& ev : list_view(arg(team, game ? "games" : "practices"))) {
        if (!ev.is_object()) continue;
        const json* ev_start = first_present(ev, game ? kGameStart : kPracticeStart);
        std::string start_text = ev_start != nullptr ? text_of(*ev_start) : "";
        if (ev_start != nullptr && !in_window(start_text, start, end)) continue;
        events.push_back(FeedEvent{&ev, game, &named, std::move(start_text)});
      }
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const FeedEvent& a, const FeedEvent& b) { return a.start < b.start; });
  if (events.empty()) {
    write_no_events(
        out,
        "No games/practices parsed. Re-run with raw=true to inspect the /user/calendars payload.");
    return;
  }
  out.begin_object();
  write_window(out, start, end, events.size());
  out.key(fixed_key("events"));
  out.begin_array();
  for (const FeedEvent& e : events) {
    if (e.game) {
      write_game(out, *e.event, e.team->name, &e.team->id);
    } else {
      write_practice(out, *e.event, e.team->name, &e.team->id);
    }
  }
  out.end_array();
  out.end_object();
}

// A team's roster answer as the roster names read it; null on ApiError.
std::shared_ptr<const json> roster_answer(PlayMetricsClient& client, const json& team_id) {
  try {
    return client.get_shared("/teams/" + path_id(team_id, "team_id"),
                             json{{"populate", kTeamRosterPopulate}});
  } catch (const ApiError&) {
    return nullptr;
  }
}

// The player id text -> name map of a roster answer; empty for a non-object.
std::map<std::string, std::string> names_of_roster(const json& team) {
  std::map<std::string, std::string> names;
  if (!team.is_object()) return names;
  for (const json& tp : list_view(arg(team, "team_players"))) {
    if (!tp.is_object()) continue;
    const json& p = tp.contains("player") && tp["player"].is_object() ? tp["player"] : tp;
    const json* id = if_set(first_present(tp, {"player_id"}));
    if (id == nullptr) id = first_present(p, {"id"});
    names[id != nullptr ? text_of(*id) : ""] = player_name(p);
  }
  return names;
}

// One player of a team's roster, in the order the attendance rows use.
struct RosterPlayer {
  std::string key;   // the sort key: the roster name, else "zzz" and the id
  std::string id;    // the id text
  std::string name;  // the row's name: the roster name, else "player " and the id
  // The text form of this player's rows up to the status value
  // ({"player_id": <id>, "player": <name>, "status": ), made with the roster;
  // empty for the players only an event's availability names.
  std::string row_head;
};

// The members of an availability row: none is ever hidden, so the opening of
// a row is the same text for every writer and can be made once per player.
static_assert(!fixed_key("player_id").hide && !fixed_key("player").hide &&
              !fixed_key("status").hide && !fixed_key("note").hide);

void make_row_head(RosterPlayer& player) {
  player.row_head.clear();
  JsonLineWriter head(player.row_head);
  head.begin_object();
  head.member(fixed_key("player_id"), player.id);
  head.member(fixed_key("player"), player.name);
  head.key(fixed_key("status"));
}

// A team's roster names as players sorted by their keys (equal keys in id
// order).
std::vector<RosterPlayer> sorted_roster(const std::map<std::string, std::string>& names) {
  std::vector<RosterPlayer> players;
  players.reserve(names.size());
  for (const auto& [id, name] : names) {
    if (name.empty()) {
      players.push_back({"zzz" + id, id, "player " + id, {}});
    } else {
      players.push_back({name, id, name, {}});
    }
  }
  std::stable_sort(players.begin(), players.end(),
                   [](const RosterPlayer& a, const RosterPlayer& b) { return a.key < b.key; });
  return players;
}

// A team's roster as get_attendance uses it.
struct Roster {
  std::map<std::string, std::string> names;  // player id text -> name
  std::vector<RosterPlayer> sorted;
  // Player id text -> position in `sorted`, built once per roster: each
  // event's availability rows are placed by it instead of sorted and searched.
  std::unordered_map<std::string_view, std::size_t> position;
  // The same for the ids whose text is an integer's decimal form, by that
  // integer: a row naming its player by a number finds it without a text.
  std::unordered_map<std::int64_t, std::size_t> position_of_number;

  void index_players() {
    position.reserve(sorted.size());
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      const std::string& id = sorted[k].id;
      position.emplace(id, k);
      std::int64_t number = 0;
      const char* const end = id.data() + id.size();
      const auto read = std::from_chars(id.data(), end, number);
      if (read.ec != std::errc() || read.ptr != end) continue;
      char back[24];  // the form text_of gives the number: only that text matches
      const auto written = std::to_chars(back, back + sizeof back, number);
      if (std::string_view(back, static_cast<std::size_t>(written.ptr - back)) == id) {
        position_of_number.emplace(number, k);
      }
    }
  }
};

// The roster get_attendance uses, made from one roster answer (null: a
// roster that could not be read, which has no players).
std::shared_ptr<const Roster> make_roster(const json* answer) {
  auto roster = std::make_shared<Roster>();
  if (answer != nullptr) roster->names = names_of_roster(*answer);
  roster->sorted = sorted_roster(roster->names);
  for (RosterPlayer& player : roster->sorted) make_row_head(player);
  roster->index_players();
  return roster;
}

// The rosters made from the last few roster answers, each answer watched,
// not held (as AnswerMemo watches its answers): a call that is given the very
// same answer again uses the roster made from it instead of making it anew,
// and a new state of the store gives new answers, so new rosters.
// Thread-safe.
class RosterMemo {
 public:
  std::shared_ptr<const Roster> roster_of(const std::shared_ptr<const json>& answer) {
    if (answer == nullptr) return make_roster(nullptr);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const Entry& entry : entries_) {
        if (AnswerMemo::same_answer(entry.answer, answer)) return entry.roster;
      }
    }
    std::shared_ptr<const Roster> roster = make_roster(answer.get());
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [](const Entry& entry) { return entry.answer.expired(); });
    entries_.insert(entries_.begin(), Entry{answer, roster});
    if (entries_.size() > kKept) entries_.pop_back();
    return roster;
  }

 private:
  static constexpr std::size_t kKept = 8;
  struct Entry {
    std::weak_ptr<const json> answer;
    std::shared_ptr<const Roster> roster;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // the latest first; guarded by mutex_
};

RosterMemo& roster_memo() {
  static RosterMemo memo;
  return memo;
}

// What one availability row says, read in one pass over its members: the
// player (the first of player_id, player and id that is neither null nor
// ""), the status member and the note (notes, when set). A row that is not
// there says nothing: no status, no note.
struct RowFields {
  const json* id = nullptr;
  const json* status = nullptr;
  const json* note = nullptr;
};

RowFields fields_of(const json& row) {
  // The first member of each name, as a lookup by name finds it.
  const json* by_key[5] = {};  // player_id, player, id, status, notes
  for (const auto& [name, value] : row.get_ref<const json::object_t&>()) {
    const std::string_view key = name;
    const int slot = key == "player_id" ? 0
                     : key == "player"  ? 1
                     : key == "id"      ? 2
                     : key == "status"  ? 3
                     : key == "notes"   ? 4
                                        : -1;
    if (slot >= 0 && by_key[slot] == nullptr) by_key[slot] = &value;
  }
  RowFields fields;
  for (const json* candidate : {by_key[0], by_key[1], by_key[2]}) {
    if (candidate == nullptr || candidate->is_null()) continue;
    if (candidate->is_string() && candidate->get_ref<const std::string&>().empty()) continue;
    fields.id = candidate;
    break;
  }
  fields.status = by_key[3];
  fields.note = if_set(by_key[4]);
  return fields;
}

// The availability rows of an event, each by the player it answers for, a
// later row for a player replacing an earlier one: `rostered` by position in
// the roster's sorted players, `others` (the players the roster lacks) in id
// order.
struct EventRows {
  std::vector<RowFields> rostered;
  std::vector<std::pair<std::string, RowFields>> others;
};

EventRows rows_of(const json& event, const Roster& roster) {
  EventRows rows;
  rows.rostered.assign(roster.sorted.size(), RowFields{});
  for (const json& a : list_view(arg(event, "player_availability"))) {
    if (!a.is_object()) continue;
    const RowFields fields = fields_of(a);
    const json* id_value = fields.id;
    if (id_value != nullptr && id_value->is_number_integer() &&
        (!id_value->is_number_unsigned() ||
         id_value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
      const auto number = id_value->get<std::int64_t>();
      if (const auto at = roster.position_of_number.find(number);
          at != roster.position_of_number.end()) {
        rows.rostered[at->second] = fields;
        continue;
      }
    }
    std::string id = id_value != nullptr ? text_of(*id_value) : std::string();
    if (const auto at = roster.position.find(id); at != roster.position.end()) {
      rows.rostered[at->second] = fields;
    } else {
      rows.others.emplace_back(std::move(id), fields);
    }
  }
  if (rows.others.empty()) return rows;
  std::stable_sort(rows.others.begin(), rows.others.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<std::string, RowFields>> last;
  last.reserve(rows.others.size());
  for (auto& row : rows.others) {
    if (!last.empty() && last.back().first == row.first) {
      last.back().second = row.second;
    } else {
      last.push_back(std::move(row));
    }
  }
  rows.others = std::move(last);
  return rows;
}

// The statuses every event's totals name first, in this order; "none" is
// the status of no response.
constexpr std::string_view kTotalStatuses[] = {"present", "absent", "late",
                                               "injured", "failed", "none"};
constexpr std::size_t kFixedStatuses = std::size(kTotalStatuses);
constexpr std::size_t kNoResponse = 5;
// The same as the text form writes them.
constexpr std::string_view kStatusLiterals[] = {R"("present")", R"("absent")", R"("late")",
                                                R"("injured")", R"("failed")", R"("none")"};

// The totals of one event: the fixed statuses, then any other status in the
// order first seen. A row's status is kept as its slot: below kFixedStatuses
// one of kTotalStatuses, else others[slot - kFixedStatuses].
struct Totals {
  int fixed[kFixedStatuses] = {};
  std::vector<std::pair<std::string, int>> others;

  // Counts a row's service status (availability_status) and gives its slot.
  std::size_t count(const json& status) {
    // The service mostly answers one of the tool's own statuses, or null:
    // those are their own slot without the case folding.
    if (status.is_null()) return counted(kNoResponse);
    if (status.is_string()) {
      const std::string& text = status.get_ref<const std::string&>();
      if (text.empty()) return counted(kNoResponse);
      for (std::size_t k = 0; k < kFixedStatuses; ++k) {
        if (text == kTotalStatuses[k]) return counted(k);
      }
    }
    std::string name = availability_status(status);
    for (std::size_t k = 0; k < kFixedStatuses; ++k) {
      if (name == kTotalStatuses[k]) return counted(k);
    }
    for (std::size_t k = 0; k < others.size(); ++k) {
      if (others[k].first == name) {
        ++others[k].second;
        return kFixedStatuses + k;
      }
    }
    others.emplace_back(std::move(name), 1);
    return kFixedStatuses + others.size() - 1;
  }

  std::string_view name(std::size_t slot) const {
    return slot < kFixedStatuses ? kTotalStatuses[slot] : others[slot - kFixedStatuses].first;
  }

 private:
  std::size_t counted(std::size_t slot) {
    ++fixed[slot];
    return slot;
  }
};

struct Response {
  const RosterPlayer* player;
  std::size_t status;  // its slot in the event's Totals
  const json* note;
};

// The attendance record of one event: the roster's players and the players
// only its availability names, in the order of their sort keys (roster
// players first among equal keys).
template <class Out>
void write_attendance_record(Out& out, const FeedEvent& e, const Roster& roster) {
  const json& ev = *e.event;
  const EventRows rows = rows_of(ev, roster);
  std::vector<RosterPlayer> extras;  // in id order, which is their key order
  extras.reserve(rows.others.size());
  for (const auto& [id, row] : rows.others) extras.push_back({"zzz" + id, id, "player " + id, {}});
  std::vector<Response> responses;
  responses.reserve(roster.sorted.size() + extras.size());
  Totals totals;
  auto add = [&](const RosterPlayer& player, const RowFields& row) {
    static const json no_status;
    const std::size_t status = totals.count(row.status != nullptr ? *row.status : no_status);
    responses.push_back(Response{&player, status, row.note});
  };
  std::size_t r = 0, x = 0;
  while (r < roster.sorted.size() || x < extras.size()) {
    if (x == extras.size() ||
        (r < roster.sorted.size() && !(extras[x].key < roster.sorted[r].key))) {
      add(roster.sorted[r], rows.rostered[r]);
      ++r;
    } else {
      add(extras[x], rows.others[x].second);
      ++x;
    }
  }

  out.begin_object();
  out.member(fixed_key("type"), e.game ? "game" : "practice");
  out.member(fixed_key("id"), first_present(ev, {"id"}));
  out.member(fixed_key("team"), e.team->name);
  out.member(fixed_key("team_id"), e.team->id);
  out.key(fixed_key("title"));
  if (is_set(ev, "opponent_team_name")) {
    out.value("vs " + text_of(ev["opponent_team_name"]));
  } else if (const json* title = first_present(ev, {"name", "title"})) {
    out.value(*title);
  } else {
    out.value(e.game ? "Game" : "Practice");
  }
  out.member(fixed_key("start"), e.start);
  out.member(fixed_key("no_response"), totals.fixed[kNoResponse]);
  out.key(fixed_key("totals"));
  out.begin_object();
  for (std::size_t k = 0; k < kFixedStatuses; ++k) {
    out.key(kTotalStatuses[k]);
    out.value(totals.fixed[k]);
  }
  for (const auto& [status, count] : totals.others) {
    out.key(status);
    out.value(count);
  }
  out.end_object();
  out.key(fixed_key("responses"));
  out.begin_array();
  for (const Response& row : responses) {
    if constexpr (std::is_same_v<Out, JsonLineWriter>) {
      // Most rows are a rostered player with a fixed status and no note: the
      // player's opening text made ahead, the status and the end.
      if (!row.player->row_head.empty() && row.status < kFixedStatuses && row.note == nullptr) {
        out.written_value(
            {row.player->row_head, kStatusLiterals[row.status], R"(, "note": null})"});
        continue;
      }
    }
    out.begin_object();
    out.member(fixed_key("player_id"), row.player->id);
    out.member(fixed_key("player"), row.player->name);
    out.member(fixed_key("status"), totals.name(row.status));
    out.member(fixed_key("note"), row.note);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

// get_attendance's last answer text (see AnswerMemo).
AnswerMemo& attendance_memo() {
  static AnswerMemo memo;
  return memo;
}

template <class Out>
void write_get_attendance(PlayMetricsClient& client, const json& args, Out& out) {
  const std::string start = window_date(args, "start_date", -14);
  const std::string end = window_date(args, "end_date", 21);
  const bool want_team = is_set(args, "team_id");
  const std::string wanted = want_team ? text_of(args["team_id"]) : "";
  const auto shared_feed = calendar_feed_shared(client, start, end, 200, true);
  const json& feed = *shared_feed;
  if (is_set(args, "raw")) {
    out.value(feed);
    return;
  }
  // The answer is a function of the window, the team asked for, the feed and
  // each roster answer read: the same objects give the same text.
  constexpr bool kText = std::is_same_v<Out, JsonLineWriter>;
  std::string inputs;
  std::shared_ptr<AnswerMemo::Entry> made;
  if constexpr (kText) {
    inputs = start + '\n' + end + '\n' + (want_team ? "1" : "0") + wanted;
    if (const auto memo = attendance_memo().candidate(inputs, shared_feed, out)) {
      bool same = true;
      for (std::size_t k = 0; same && k < memo->requests.size(); ++k) {
        same =
            AnswerMemo::same_answer(memo->answers[k + 1], roster_answer(client, memo->requests[k]));
      }
      if (same) {
        out.written_value(memo->text);
        return;
      }
    }
    made = std::make_shared<AnswerMemo::Entry>();
    made->answers.push_back(shared_feed);
  }
  const std::size_t text_begin = [&] {
    if constexpr (kText) {
      return out.text().size();
    } else {
      return std::size_t{0};
    }
  }();
  bool complete = true;  // every roster answered: a failed one is not remembered

  // By team id text, each asked for once.
  std::map<std::string, std::shared_ptr<const Roster>> rosters;
  const ListView entries = list_view(feed);
  std::vector<FeedTeam> teams;
  teams.reserve(entries.size());  // the events point at its items
  struct Listed {
    FeedEvent event;
    const Roster* roster;
  };
  std::vector<Listed> events;
  for (const json& entry : entries) {
    if (!entry.is_object()) continue;
    const json& team = team_of(entry);
    json team_id = first(team, {"id", "team_id"});
    std::string id_text = text_of(team_id);
    if (want_team && id_text != wanted) continue;
    auto roster_it = rosters.find(id_text);
    if (roster_it == rosters.end()) {
      auto answer = roster_answer(client, team_id);
      if (answer == nullptr) complete = false;
      if (made != nullptr) {
        made->requests.push_back(team_id);
        made->answers.push_back(answer);
      }
      roster_it = rosters.emplace(std::move(id_text), roster_memo().roster_of(answer)).first;
    }
    const FeedTeam& named =
        teams.emplace_back(FeedTeam{std::move(team_id), first(team, {"name", "team_name"}, "")});
    for (const bool game : {true, false}) {
      for (const json& ev : list_view(arg(team, game ? "games" : "practices"))) {
        if (!ev.is_object()) continue;
        const json* ev_start = first_present(ev, kGameStart);
        std::string start_text = ev_start != nullptr ? text_of(*ev_start) : std::string();
        if (!start_text.empty() && !in_window(start_text, start, end)) continue;
        if (is_set(ev, "canceled_at")) continue;
        events.push_back(
            Listed{FeedEvent{&ev, game, &named, std::move(start_text)}, roster_it->second.get()});
      }
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Listed& a, const Listed& b) { return a.event.start < b.event.start; });
  if (events.empty()) {
    write_no_events(out, "No events with availability in range. Try raw=true.");
  } else {
    out.begin_object();
    write_window(out, start, end, events.size());
    out.key(fixed_key("events"));
    out.begin_array();
    for (const Listed& listed : events) write_attendance_record(out, listed.event, *listed.roster);
    out.end_array();
    out.end_object();
  }
  if constexpr (kText) {
    if (!complete) return;
    made->inputs = std::move(inputs);
    made->filter = out.member_filter();
    made->hidden_text = out.hidden_text();
    attendance_memo().remember(std::move(made), std::string_view(out.text()).substr(text_begin));
  }
}

}  // namespace

namespace {

// The query of the calendar feed.
json calendar_query(const std::string& start_date, const std::string& end_date, std::int64_t limit,
                    bool only_mine) {
  json filter = {{"start_date", start_date},
                 {"end_date", end_date},
                 {"limit", limit},
                 {"offset", 0},
                 {"only_my_events", only_mine}};
  return json{{"populate", std::string(CALENDAR_POPULATE)}, {"calendar_filter", filter}};
}

}  // namespace

json calendar_feed(PlayMetricsClient& client, const std::string& start_date,
                   const std::string& end_date, std::int64_t limit, bool only_mine) {
  return client.get("/user/calendars", calendar_query(start_date, end_date, limit, only_mine));
}

std::shared_ptr<const json> calendar_feed_shared(PlayMetricsClient& client,
                                                 const std::string& start_date,
                                                 const std::string& end_date, std::int64_t limit,
                                                 bool only_mine) {
  return client.get_shared("/user/calendars",
                           calendar_query(start_date, end_date, limit, only_mine));
}

std::string availability_status(const json& status) {
  const std::string key = lower_ascii(text_of(status));
  auto it = status_map().find(key);
  return it == status_map().end() ? key : it->second;
}

json shape_game(const json& g, const json& team_name) {
  return write_tree([&](JsonTreeWriter& out) { write_game(out, g, team_name, nullptr); });
}

json shape_practice(const json& p, const json& team_name) {
  return write_tree([&](JsonTreeWriter& out) { write_practice(out, p, team_name, nullptr); });
}

std::string player_name(const json& person) {
  const json* name = first_present(person, {"name", "full_name"});
  if (name != nullptr && truthy(*name)) return text_of(*name);
  return joined_name(person, "first_name", "last_name");
}

std::map<std::string, std::string> roster_names(PlayMetricsClient& client, const json& team_id) {
  const auto answer = roster_answer(client, team_id);
  return answer != nullptr ? names_of_roster(*answer) : std::map<std::string, std::string>();
}

json list_events(PlayMetricsClient& client, const json& args) {
  return write_tree([&](JsonTreeWriter& out) { write_list_events(client, args, out); });
}

namespace {

// get_event's answer, shared and read-only.
std::shared_ptr<const json> event_detail(PlayMetricsClient& client, const json& args) {
  const std::string type = text_of(require(args, "event_type"));
  const json& event_id = require(args, "event_id");
  if (type == "practice") {
    return client.get_shared("/practices/" + path_id(event_id, "event_id"),
                             json{{"populate", std::string(PRACTICE_POPULATE)}});
  }
  if (type == "game") {
    if (!is_set(args, "team_id")) throw ApiError("team_id is required for game events.");
    return client.get_shared(
        "/teams/" + path_id(args["team_id"], "team_id") + "/games/" + path_id(event_id, "event_id"),
        json{{"populate", std::string(GAME_POPULATE)}});
  }
  throw ApiError("event_type must be 'practice' or 'game'.");
}

}  // namespace

json get_event(PlayMetricsClient& client, const json& args) { return *event_detail(client, args); }

json get_attendance(PlayMetricsClient& client, const json& args) {
  return write_tree([&](JsonTreeWriter& out) { write_get_attendance(client, args, out); });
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
      {}, events_out, list_events,
      [](PlayMetricsClient& client, const json& args, JsonLineWriter& out) {
        write_list_events(client, args, out);
      });
  registry.tool(
      "get_event", "Event detail", Effect::kRead,
      "Get full detail for one event, including its attendance/RSVP roster where available.",
      {{"event_type", enum_prop({"practice", "game"}, "Kind of event.")},
       {"event_id", prop(id_type(), "Event id from list_events.")},
       {"team_id", prop(id_type(), "Required when event_type is 'game'.")}},
      {"event_type", "event_id"}, pass_through(), get_event, write_shared(event_detail));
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
      {}, attendance_out, get_attendance,
      [](PlayMetricsClient& client, const json& args, JsonLineWriter& out) {
        write_get_attendance(client, args, out);
      });
}

}  // namespace orvane
