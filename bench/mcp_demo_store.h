// The demo stores the tool-server benchmarks run on: the seeded demo state;
// the same with nine more copies of every game, practice and message, each
// copy 1 to 9 years in the past, so every windowed answer stays the same
// (the store grows, the answers don't); and a real ten times: ten times the
// players, games, practices and messages, all inside the tools' windows, each
// event answering for every player (the answers grow with the store).
#pragma once

#include "common/json_text.h"
#include "common/time_util.h"
#include "playmetrics_mcp/mock_seed.h"
#include "playmetrics_mcp/testing/demo_stores.h"

namespace orvane::bench {

enum class DemoSize { kDemo, kPastCopies, kGrown };

inline const char* demo_size_name(DemoSize size) {
  switch (size) {
    case DemoSize::kDemo:
      return "demo";
    case DemoSize::kPastCopies:
      return "demo_x10";
    case DemoSize::kGrown:
      return "grown_x10";
  }
  return "";
}

inline json demo_store(DemoSize size) {
  json state = mock::demo_state(system_clock().now());
  switch (size) {
    case DemoSize::kDemo:
      return state;
    case DemoSize::kPastCopies:
      return testing::past_copies(std::move(state), 10);
    case DemoSize::kGrown:
      return testing::grown(std::move(state), 10);
  }
  return state;
}

}  // namespace orvane::bench
