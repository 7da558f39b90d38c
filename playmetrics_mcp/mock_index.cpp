/*
 * Wraps one JSON state and answers lookups on it by id and by day range. The constructor only
 * stores the state and points at its game, practice and message lists; the derived tables are
 * built once, on the first call that needs them. Those tables hold positions in the lists rather
 * than copies of the records, so they stay correct only while the state is unchanged. Separately,
 * a small mutex-guarded store keeps finished JSON answers by key, and the state can be taken back
 * out when an index is given up.
 */
#include "playmetrics_mcp/mock_index.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/json_util.h"
#include "playmetrics_mcp/mock_seed.h"
#include "playmetrics_mcp/tool_time.h"

namespace orvane {

// Anything that is not an array yields one shared empty list, so callers can loop without
// checking. The reference may point into the object, which must outlive it.
const json& list_member(const json& object, const char* key) {
  static const json no_list = json::array();
  const json& value = json_member(object, key);
  return value.is_array() ? value : no_list;
}

namespace {

// The whole-number id of a record, when it has one that a path can name.
std::optional<std::int64_t> whole_id(const json& item) {
  const json& id = json_member(item, "id");
  // The library counts unsigned values as integers too, so this test has to come first. Otherwise
  // 9223372036854775808 would reach the signed conversion below and wrap instead of giving no id.
  if (id.is_number_unsigned()) {
    const auto value = id.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return std::nullopt;
}

void index_ids(const json& list, std::unordered_map<std::int64_t, std::size_t>& ids) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (const auto id = whole_id(list[i])) ids.emplace(*id, i);  // the first one wins
  }
}

// The view borrows the JSON string's own storage, so it must not outlive the value.
std::string_view text_or_empty(const json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                           : std::string_view();
}

}  // namespace

// Both bounds are inclusive and an empty one leaves that side open. Undated records are part of
// every result. With dated days 2024-05-01 at 3, 2024-05-02 at 0 and 2024-05-04 at 1, and 2
// undated, asking for 2024-05-02 to 2024-05-04 collects 2, 0, 1 and returns 0, 1, 2. Bounds are
// compared as text with ten-character days, so a start that carries a time would exclude its own
// day.
std::vector<std::size_t> MockIndex::ByDay::in(const std::string& start,
                                              const std::string& end) const {
  const auto below = [](const Dated& d, const std::string& day) { return d.day < day; };
  const auto above = [](const std::string& day, const Dated& d) { return day < d.day; };
  const auto first =
      start.empty() ? dated.begin() : std::lower_bound(dated.begin(), dated.end(), start, below);
  // Searching from first keeps last from falling before it, so an end earlier than start gives an
  // empty range and not a negative size.
  const auto last = end.empty() ? dated.end() : std::upper_bound(first, dated.end(), end, above);
  std::vector<std::size_t> out = undated;
  out.reserve(undated.size() + static_cast<std::size_t>(last - first));
  for (auto it = first; it != last; ++it) out.push_back(it->at);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::size_t> MockIndex::find(const Ids& ids, std::int64_t id) {
  const auto it = ids.find(id);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

// The three pointers aim into state_, so it must be initialized before them.
MockIndex::MockIndex(json state)
    : state_(std::move(state)),
      games_(&list_member(state_, "games")),
      practices_(&list_member(state_, "practices")),
      messages_(&list_member(state_, "messages")) {}

const MockIndex::Tables& MockIndex::tables() const {
  // Concurrent first callers wait here until one build finishes. build must not call tables()
  // itself, or it would wait on its own call.
  std::call_once(built_, [this] { build(tables_); });
  return tables_;
}

void MockIndex::build(Tables& t) const {
  static const json no_team = json::object();
  const json& team =
      json_member(state_, "team").is_object() ? json_member(state_, "team") : no_team;
  const json& name = json_member(team, "name");
  t.team_name = name.is_string() ? name.get<std::string>() : std::string(mock::kTeamName);

  t.team_own = json::object();
  for (auto it = team.begin(); it != team.end(); ++it) {
    // Only plain values are kept; nested objects and arrays, such as team_players, are left out.
    if (!it->is_structured()) t.team_own[it.key()] = *it;
  }
  t.players = json::array();
  for (const auto& tp : list_member(team, "team_players")) {
    const json& stored = json_member(tp, "player");
    json player = json::object();
    if (stored.is_object()) {
      for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it.key() != "users" && it.key() != "primary_contact") player[it.key()] = *it;
      }
    }
    // Set after the copy so that player_id replaces any id the stored player carried.
    player["id"] = json_member(tp, "player_id");
    t.players.push_back(std::move(player));
  }

  const auto index_days = [](const json& list, const char* key, ByDay& by_day) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json& start = json_member(list[i], key);
      if (start.is_string()) {
        // The first ten characters are the day: 2024-05-02T18:30:00 becomes 2024-05-02.
        by_day.dated.push_back({start.get_ref<const std::string&>().substr(0, 10), i});
      } else {
        by_day.undated.push_back(i);
      }
    }
    // The binary searches in ByDay::in depend on this order.
    std::stable_sort(by_day.dated.begin(), by_day.dated.end(),
                     [](const Dated& a, const Dated& b) { return a.day < b.day; });
  };
  index_days(*games_, "start_datetime", t.game_days);
  index_days(*practices_, "start_time", t.practice_days);

  // One event is pushed per game in list order, so a position from game_days or game_ids fits
  // game_events as well. The practice loop keeps the same rule.
  for (const auto& g : *games_) {
    const json& opponent = json_member(g, "opponent_team_name");
    t.game_events.push_back({{"type", "Game"},
                             {"id", json_member(g, "id")},
                             {"team_id", mock::kTeamId},
                             {"team_name", t.team_name},
                             {"summary", "vs " + (opponent.is_string() ? opponent.get<std::string>()
                                                                       : id_text(opponent))},
                             {"start_datetime", json_member(g, "start_datetime")},
                             {"end_datetime", json_member(g, "end_datetime")}});
  }
  for (const auto& p : *practices_) {
    t.practice_events.push_back({{"type", "Practice"},
                                 {"id", json_member(p, "id")},
                                 {"team_id", mock::kTeamId},
                                 {"team_name", t.team_name},
                                 {"summary", "Practice"},
                                 {"start_datetime", json_member(p, "start_time")},
                                 {"end_datetime", json_member(p, "end_time")}});
  }

  for (std::size_t i = 0; i < messages_->size(); ++i) {
    const json& m = (*messages_)[i];
    (json_member(m, "message_recipient").is_object() ? t.inbox : t.sent).push_back(i);
    const json& sent = json_member(m, "sent_at");
    t.newest_first.emplace_back(sent.is_string() ? date_to_unix(text_or_empty(sent)) : 0, i);
  }
  // Order comes from the sent_at text, not from the seconds stored beside each position. Messages
  // without a text sent_at compare as empty and go last, and equal times keep their list order.
  std::stable_sort(t.newest_first.begin(), t.newest_first.end(), [&](const auto& a, const auto& b) {
    return text_or_empty(json_member((*messages_)[a.second], "sent_at")) >
           text_or_empty(json_member((*messages_)[b.second], "sent_at"));
  });

  index_ids(*games_, t.game_ids);
  index_ids(*practices_, t.practice_ids);
  index_ids(*messages_, t.message_ids);
}

// While others share the index, the caller gets a copy and its pointer is left as it was. A sole
// holder gets the state itself, and the emptied index is released.
json MockIndex::take_state(std::shared_ptr<const MockIndex>&& index) {
  if (index.use_count() != 1) return index->state_;
  // The only holder: nobody else can reach the index any more, and it was
  // not made const, so its state may move.
  json state = std::move(const_cast<MockIndex&>(*index).state_);
  index.reset();
  return state;
}

std::shared_ptr<const json> MockIndex::answer(const std::string& key,
                                              const std::function<json()>& make) const {
  {
    std::lock_guard lock(answers_mutex_);
    for (const auto& [kept_key, kept] : answers_) {
      if (kept_key == key) return kept;
    }
  }
  // make runs with the mutex released, so a slow answer does not hold up other keys and make may
  // call answer() itself. If it throws, nothing is stored.
  auto made = std::make_shared<const json>(make());
  std::lock_guard lock(answers_mutex_);
  // The entry stored earliest is dropped, however recently it was read. Callers still holding that
  // answer keep it alive through their shared pointer.
  if (answers_.size() >= kKeptAnswers) answers_.erase(answers_.begin());
  answers_.emplace_back(key, made);
  return made;
}

// Returns ascending positions in the games list, not game ids.
std::vector<std::size_t> MockIndex::games_in(const std::string& start,
                                             const std::string& end) const {
  return tables().game_days.in(start, end);
}

std::vector<std::size_t> MockIndex::practices_in(const std::string& start,
                                                 const std::string& end) const {
  return tables().practice_days.in(start, end);
}

}  // namespace orvane
