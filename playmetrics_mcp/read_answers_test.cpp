// Every read tool's whole answer line on the demo store and on a store ten
// times larger, against answers recorded from the tool server before its
// reads were made cheaper: a faster read must answer the same bytes. Set
// ORVANE_WRITE_ANSWERS=1 to record the files again after a deliberate change.
// The larger store's answers are kept as SHA-256 and length per line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/crypto.h"
#include "common/env.h"
#include "common/json_text.h"
#include "playmetrics_mcp/mcp_server.h"
#include "playmetrics_mcp/mock_seed.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/testing/tool_test_fakes.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

struct Call {
  const char* tool;
  json args;
};

std::vector<Call> reads() {
  const json team = mock::kTeamId;
  return {
      {"list_teams", json::object()},
      {"get_current_user", json::object()},
      {"get_roster", {{"team_id", team}}},
      {"get_roster", {{"team_id", team}, {"raw", true}}},
      {"list_events", json::object()},
      {"list_events", {{"start_date", "2024-01-01"}, {"end_date", "2026-01-01"}}},
      {"list_events", {{"limit", 3}}},
      {"list_events", {{"raw", true}}},
      {"get_event", {{"event_type", "game"}, {"event_id", 8001}, {"team_id", team}}},
      {"get_event", {{"event_type", "practice"}, {"event_id", 7001}}},
      {"get_attendance", json::object()},
      {"get_attendance", {{"team_id", team}}},
      {"get_attendance", {{"start_date", "2020-01-01"}, {"end_date", "2026-01-01"}}},
      {"get_attendance", {{"team_id", 1}}},
      {"get_attendance", {{"raw", true}}},
      {"list_messages", json::object()},
      {"get_message", {{"message_id", 60001}}},
      {"get_message_bodies", {{"message_ids", {60001, 60002}}}},
      {"list_recipients", json::object()},
      {"list_recipient_lists", json::object()},
      {"list_notifications", json::object()},
      {"playmetrics_api", {{"method", "GET"}, {"path", "/teams/999001"}}},
      {"playmetrics_api", {{"method", "GET"}, {"path", "/comm/recipients"}}},
  };
}

std::string shifted_years(const std::string& text, int years) {
  if (text.size() < 4) return text;
  return std::to_string(std::stoi(text.substr(0, 4)) - years) + text.substr(4);
}

// Nine more copies of every game, practice and message, copy n moved n years
// back, and nine more copies of every player on the roster.
json ten_times(json state) {
  std::int64_t next_id = 500000;
  for (const char* list : {"games", "practices", "messages"}) {
    const json originals = state[list];
    for (int copy = 1; copy <= 9; ++copy) {
      for (json item : originals) {
        item["id"] = next_id++;
        for (const char* key : {"start_datetime", "end_datetime", "start_time", "end_time",
                                "sent_at", "created_at"}) {
          if (item.contains(key) && item[key].is_string()) {
            item[key] = shifted_years(item[key].get<std::string>(), copy);
          }
        }
        state[list].push_back(std::move(item));
      }
    }
  }
  json& players = state["team"]["team_players"];
  const json originals = players;
  for (int copy = 1; copy <= 9; ++copy) {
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

std::string answers(bool larger) {
  testing::TempDir home;
  env::set("HOME", home.path().string());
  env::set("PLAYMETRICS_MOCK", "1");
  FakeClock clock(testing::kToolNow);
  set_tools_clock(&clock);
  const auto file = home.path() / "mock.json";
  const json state = mock::demo_state(clock.now());
  atomic_write_json(file, larger ? ten_times(state) : state);
  set_demo_backend_factory([&] { return std::make_unique<MockStore>(file, clock); });
  std::string out;
  {
    MCPServer server;
    int id = 0;
    for (const Call& call : reads()) {
      const std::string line =
          dumps_line({{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", "tools/call"},
                      {"params", {{"name", call.tool}, {"arguments", call.args}}}});
      const std::string answer = server.handle_line(line).value_or("");
      out += larger ? sha256_hex(answer) + " " + std::to_string(answer.size()) : answer;
      out += "\n";
    }
  }
  set_demo_backend_factory(nullptr);
  set_tools_clock(nullptr);
  env::unset("PLAYMETRICS_MOCK");
  return out;
}

TEST(ReadAnswers, SameBytesOnTheDemoStoreAndTenTimesIt) {
  for (const bool larger : {false, true}) {
    SCOPED_TRACE(larger ? "ten times" : "demo");
    const std::string path = std::string(ORVANE_SOURCE_DIR) + "/playmetrics_mcp/testdata/" +
                             (larger ? "read_answers_x10.jsonl" : "read_answers.jsonl");
    const std::string now = answers(larger);
    if (env::get("ORVANE_WRITE_ANSWERS") == "1") std::ofstream(path, std::ios::binary) << now;
    const std::string recorded = testing::read_text(path);
    ASSERT_FALSE(recorded.empty());
    std::istringstream want(recorded), got(now);
    std::string want_line, got_line;
    std::size_t number = 0;
    while (std::getline(want, want_line)) {
      ++number;
      ASSERT_TRUE(std::getline(got, got_line)) << "answer " << number << " missing";
      EXPECT_EQ(got_line, want_line)
          << "answer " << number << " (" << reads()[number - 1].tool << ")";
    }
    EXPECT_FALSE(std::getline(got, got_line)) << "more answers than recorded";
  }
}

}  // namespace
}  // namespace orvane
