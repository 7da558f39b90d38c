// MockIndex: one demo state, read-only, with the lookups its read routes
// answer from, so that a route's cost follows its answer rather than the size
// of the store: the games and practices ordered by their start day (a date
// window is two binary searches), the calendar's player list and event
// summaries made once, the inbox and sent folders, the messages newest first
// with their send times, and each record's position by id.
//
// Made once per state (a load of the file or a write), its lookups at their
// first use; never changed after (but for a small memo of answers made from
// it, behind its own mutex), so one index may be read from any number of
// threads and shared by every store of the process that reads the same file.
// The lookups copy nothing of the state but the calendar's players and event
// summaries; nothing here throws for any JSON value (lists that are missing
// or not lists count as empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_text.h"

namespace orvane {

// A list member of a stored record for reading: [] when missing or not a list.
const json& list_member(const json& object, const char* key);

class MockIndex {
 public:
  explicit MockIndex(json state);
  MockIndex(const MockIndex&) = delete;
  MockIndex& operator=(const MockIndex&) = delete;

  const json& state() const { return state_; }

  // The state of `index` for a write: moved out when `index` is its only
  // holder (the index then goes away), else copied. Every index must be made
  // with std::make_shared<MockIndex> (not of a const MockIndex), so that its
  // state may be moved out.
  static json take_state(std::shared_ptr<const MockIndex>&& index);

  // The positions, in store order, of the games (or practices) whose start
  // day lies in [start, end] (texts "YYYY-MM-DD" compared as texts; an empty
  // end does not limit), together with every one without a text start.
  std::vector<std::size_t> games_in(const std::string& start, const std::string& end) const;
  std::vector<std::size_t> practices_in(const std::string& start, const std::string& end) const;

  // The calendar's team name, its summary of game i (practice i), and its
  // list of players (each team player's record without its contacts, "id"
  // the player id).
  const std::string& team_name() const { return tables().team_name; }
  const json& game_event(std::size_t i) const { return tables().game_events[i]; }
  const json& practice_event(std::size_t i) const { return tables().practice_events[i]; }
  const json& players() const { return tables().players; }
  // The team's own members (those that are neither lists nor objects).
  const json& team_own() const { return tables().team_own; }

  // Positions of the received and of the other messages, in store order.
  const std::vector<std::size_t>& inbox() const { return tables().inbox; }
  const std::vector<std::size_t>& sent() const { return tables().sent; }
  // Every message as (send time in epoch seconds, 0 when unreadable;
  // position), newest first by its sent_at text, equal texts in store order.
  const std::vector<std::pair<std::int64_t, std::size_t>>& newest_first() const {
    return tables().newest_first;
  }

  // The position of the first game, practice or message with this whole
  // number as its id (an integer id; texts and reals never match).
  std::optional<std::size_t> game_at(std::int64_t id) const { return find(tables().game_ids, id); }
  std::optional<std::size_t> practice_at(std::int64_t id) const {
    return find(tables().practice_ids, id);
  }
  std::optional<std::size_t> message_at(std::int64_t id) const {
    return find(tables().message_ids, id);
  }

  // The answer kept for `key` (a route and its arguments), else make()'s,
  // kept from now on; the last few answers are kept. An exception from make
  // passes to the caller and nothing is kept. Thread-safe.
  std::shared_ptr<const json> answer(const std::string& key,
                                     const std::function<json()>& make) const;

  // The stored lists ([] when missing or not a list).
  const json& games() const { return *games_; }
  const json& practices() const { return *practices_; }
  const json& messages() const { return *messages_; }

 private:
  struct Dated {
    std::string day;  // the first ten characters of the start text
    std::size_t at;
  };
  struct ByDay {
    std::vector<Dated> dated;  // sorted by day, equal days in store order
    std::vector<std::size_t> undated;
    std::vector<std::size_t> in(const std::string& start, const std::string& end) const;
  };
  using Ids = std::unordered_map<std::int64_t, std::size_t>;
  static std::optional<std::size_t> find(const Ids& ids, std::int64_t id);

  static constexpr std::size_t kKeptAnswers = 8;
  mutable std::mutex answers_mutex_;
  // guarded by answers_mutex_; oldest first
  mutable std::vector<std::pair<std::string, std::shared_ptr<const json>>> answers_;

  // The lookups, made from the state at their first use (a state that is
  // only written again, never read, costs none).
  struct Tables {
    std::string team_name;
    json team_own, players;
    std::vector<json> game_events, practice_events;
    ByDay game_days, practice_days;
    std::vector<std::size_t> inbox, sent;
    std::vector<std::pair<std::int64_t, std::size_t>> newest_first;
    Ids game_ids, practice_ids, message_ids;
  };
  const Tables& tables() const;
  void build(Tables& t) const;

  json state_;
  const json* games_;
  const json* practices_;
  const json* messages_;
  mutable std::once_flag built_;
  mutable Tables tables_;  // written once, under built_
};

}  // namespace orvane
