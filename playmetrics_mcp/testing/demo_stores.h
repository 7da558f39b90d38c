// Larger demo states for the tests and benchmarks that judge how a read's
// cost grows: with the store (more records outside every answer) or with the
// answer (more records inside it). Test and benchmark support only, not part
// of the library.
//
//   past_copies(state, n):  n - 1 more copies of every game, practice and
//                           message, copy k moved k years back (outside the
//                           tools' windows), new ids from 500000.
//   more_players(state, n): n - 1 more copies of every team player, copy k
//                           with player id + 100 k and k after the first name.
//   grown(state, n):        more_players, then n - 1 more copies of every
//                           game, practice and message, copy k of an event
//                           2 k hours later (inside the windows), each event
//                           answering for every player: ten times the players
//                           and events gives answers ten times as long.
#pragma once

#include <cstdint>
#include <string>

#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane::testing {

inline json moved_years(const json& text, int years) {
  if (!text.is_string()) return text;
  std::string s = text.get<std::string>();
  if (s.size() < 4) return text;
  s.replace(0, 4, std::to_string(std::stoi(s.substr(0, 4)) - years));
  return s;
}

inline json moved_hours(const json& text, int hours) {
  std::int64_t epoch = 0;
  if (!text.is_string() || !parse_iso(text.get<std::string>(), epoch)) return text;
  return iso(static_cast<double>(epoch + hours * 3600));
}

inline json past_copies(json state, int times) {
  std::int64_t next_id = 500000;
  for (const char* list : {"games", "practices", "messages"}) {
    const json originals = state[list];
    for (int copy = 1; copy < times; ++copy) {
      for (json item : originals) {
        item["id"] = next_id++;
        for (const char* key : {"start_datetime", "end_datetime", "start_time", "end_time",
                                "sent_at", "created_at"}) {
          if (item.contains(key)) item[key] = moved_years(item[key], copy);
        }
        state[list].push_back(std::move(item));
      }
    }
  }
  return state;
}

inline json more_players(json state, int times) {
  json& players = state["team"]["team_players"];
  const json originals = players;
  for (int copy = 1; copy < times; ++copy) {
    for (json tp : originals) {
      const std::int64_t id = tp["player_id"].get<std::int64_t>() + 100 * copy;
      tp["player_id"] = id;
      tp["player"]["id"] = id;
      tp["player"]["first_name"] =
          tp["player"]["first_name"].get<std::string>() + std::to_string(copy);
      players.push_back(std::move(tp));
    }
  }
  return state;
}

inline json grown(json state, int times) {
  state = more_players(std::move(state), times);
  std::int64_t next_id = 500000;
  for (const char* list : {"games", "practices", "messages"}) {
    const json originals = state[list];
    for (int copy = 1; copy < times; ++copy) {
      for (json item : originals) {
        item["id"] = next_id++;
        for (const char* key : {"start_datetime", "end_datetime", "start_time", "end_time"}) {
          if (item.contains(key)) item[key] = moved_hours(item[key], 2 * copy);
        }
        state[list].push_back(std::move(item));
      }
    }
    for (json& item : state[list]) {
      if (!item.contains("player_availability")) continue;
      const json rows = item["player_availability"];
      json all = json::array();
      for (int copy = 0; copy < times; ++copy) {
        for (json row : rows) {
          row["player_id"] = row["player_id"].get<std::int64_t>() + 100 * copy;
          all.push_back(std::move(row));
        }
      }
      item["player_availability"] = std::move(all);
    }
  }
  return state;
}

}  // namespace orvane::testing
