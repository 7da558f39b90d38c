// Every read tool's whole answer line on the demo store and on two stores ten
// times larger (one whose extra events and messages lie in the past, one whose
// answers grow ten times), against answers recorded from the tool server
// before its reads were made cheaper: a faster read must answer the same
// bytes. Set ORVANE_WRITE_ANSWERS=1 to record the files again after a
// deliberate change. The larger stores' answers are kept as SHA-256 and length
// per line.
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
#include "playmetrics_mcp/testing/demo_stores.h"
#include "playmetrics_mcp/testing/tool_test_fakes.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

// One tool call to replay; its place in reads() sets its request id and its line in the recorded
// files.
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

enum class Store { kDemo, kPastCopies, kGrown };

// The larger stores are derived from the same demo state at the same time, so a change to the demo
// data can alter all three recordings.
json state_of(Store store, double now) {
  const json state = mock::demo_state(now);
  switch (store) {
    case Store::kDemo:
      return state;
    case Store::kPastCopies:
      return testing::more_players(testing::past_copies(state, 10), 10);
    case Store::kGrown:
      return testing::grown(state, 10);
  }
  // Each listed Store returns inside the switch; this return covers the path after it.
  return state;
}

// Replays all of reads() against a fresh server on the chosen store and returns one line per call.
// The clock and the backend factory are set globally, so they are put back before the locals they
// point to go away.
std::string answers(Store store) {
  const bool larger = store != Store::kDemo;
  testing::TempDir home;
  env::set("HOME", home.path().string());
  env::set("PLAYMETRICS_MOCK", "1");
  // A fixed time feeds the seed data, the tools and the store alike, so answers that depend on the
  // date do not vary with the day of the run.
  FakeClock clock(testing::kToolNow);
  set_tools_clock(&clock);
  const auto file = home.path() / "mock.json";
  atomic_write_json(file, state_of(store, clock.now()));
  // Captures file and clock by reference, so the factory must not be called after this function
  // returns; it is cleared below for that reason.
  set_demo_backend_factory([&] { return std::make_unique<MockStore>(file, clock); });
  std::string out;
  {
    // The inner scope destroys the server while the factory and the clock are still in place.
    MCPServer server;
    int id = 0;
    for (const Call& call : reads()) {
      const std::string line =
          dumps_line({{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", "tools/call"},
                      {"params", {{"name", call.tool}, {"arguments", call.args}}}});
      // A call without an answer gives an empty text, which still takes up a line and keeps later
      // answers aligned with their calls.
      const std::string answer = server.handle_line(line).value_or("");
      // For a larger store, a 5000-byte answer is kept as its hash, a space and 5000.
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
  const struct {
    Store store;
    const char* file;
  } stores[] = {{Store::kDemo, "read_answers.jsonl"},
                {Store::kPastCopies, "read_answers_x10.jsonl"},
                {Store::kGrown, "read_answers_x10_grown.jsonl"}};
  for (const auto& [store, file] : stores) {
    SCOPED_TRACE(file);
    const std::string path = std::string(ORVANE_SOURCE_DIR) + "/playmetrics_mcp/testdata/" + file;
    const std::string now = answers(store);
    // The temporary stream closes at the end of this statement, so the read below sees the
    // complete new file. In this mode the comparison is between the fresh answers and themselves.
    if (env::get("ORVANE_WRITE_ANSWERS") == "1") std::ofstream(path, std::ios::binary) << now;
    const std::string recorded = testing::read_text(path);
    // A missing or empty recording stops the whole test here, including the stores still to come.
    ASSERT_FALSE(recorded.empty());
    std::istringstream want(recorded), got(now);
    std::string want_line, got_line;
    std::size_t number = 0;
    while (std::getline(want, want_line)) {
      ++number;
      // Stops when answers run out, which also keeps number - 1 below within the bounds of
      // reads().
      ASSERT_TRUE(std::getline(got, got_line)) << "answer " << number << " missing";
      // EXPECT rather than ASSERT lets the loop go on, so one run reports every differing line.
      EXPECT_EQ(got_line, want_line)
          << "answer " << number << " (" << reads()[number - 1].tool << ")";
    }
    // The loop ends with the recording, so surplus answers would go unnoticed without this check.
    EXPECT_FALSE(std::getline(got, got_line)) << "more answers than recorded";
  }
}

}  // namespace
}  // namespace orvane
