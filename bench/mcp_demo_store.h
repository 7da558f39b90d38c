// The demo store the tool-server benchmarks run on: the seeded demo state,
// or the same with nine more copies of every game, practice and message, each
// copy 1 to 9 years in the past, so every windowed answer stays the same.
#pragma once

#include <cstdint>
#include <string>

#include "common/json_text.h"
#include "common/time_util.h"
#include "playmetrics_mcp/mock_seed.h"

namespace orvane::bench {

inline json shifted_years(const json& text, int years) {
  if (!text.is_string()) return text;
  std::string s = text.get<std::string>();
  if (s.size() < 4) return text;
  s.replace(0, 4, std::to_string(std::stoi(s.substr(0, 4)) - years));
  return s;
}

inline json demo_store(bool ten_times) {
  json state = mock::demo_state(system_clock().now());
  if (!ten_times) return state;
  std::int64_t next_id = 500000;
  for (const char* list : {"games", "practices", "messages"}) {
    const json originals = state[list];
    for (int copy = 1; copy <= 9; ++copy) {
      for (json item : originals) {
        item["id"] = next_id++;
        for (const char* key : {"start_datetime", "end_datetime", "start_time", "end_time",
                                "sent_at", "created_at"}) {
          if (item.contains(key)) item[key] = shifted_years(item[key], copy);
        }
        state[list].push_back(std::move(item));
      }
    }
  }
  return state;
}

}  // namespace orvane::bench
