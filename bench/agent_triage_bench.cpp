// The two per-check computations of the watch pass that grow with the inbox
// and the calendar:
//   build_prompt: 100 new messages with 1,200-character bodies (tags, blanks
//     and non-ASCII letters to clean), 100 schedule events, 20 notifications,
//     10 changes and preferences.
//   diff_schedule: two snapshots of 200 events each, in four shapes: no
//     change, every start moved, every venue relabelled (so the venue
//     relation runs for each event), and 30 removed plus 30 added.
// Target: each well under a millisecond. Run with --benchmark_repetitions=N
// to see the spread (mean, median, stddev, cv).
#include <benchmark/benchmark.h>

#include "agent/prompt.h"
#include "agent/schedule_diff.h"
#include "common/time_util.h"

namespace {

using orvane::json;
namespace agent = orvane::agent;

constexpr double kNow = 1772463600;  // 2026-03-02T15:00:00Z

// Repeats one paragraph until the body has at least 1200 bytes, then cuts it to exactly 1200. With
// a one-digit seed each pass adds 72 bytes in UTF-8, so 17 passes give 1224 and the cut leaves the
// last paragraph without its closing tag.
std::string body_text(int seed) {
  std::string body;
  while (body.size() < 1200) {
    body += "<p>Field <b>update</b> for Saturday &amp; Sunday \u2013 caf\u00e9 open.</p>\n  ";
    body += std::to_string(seed);
  }
  body.resize(1200);
  return body;
}

// Holds the generated input of build_prompt, made once so that its construction stays outside the
// timed loop. The texts depend on the index alone, so each run measures the same input.
struct PromptInput {
  json messages = json::array(), bodies = json::object(), notifications = json::array();
  json schedule = json::array(), changes = json::array();
  json tasks = {{"now", json::array()},
                {"week", json::array()},
                {"later", json::array()},
                {"done", json::array()}};
  json prefs = {
      {"manager_name", "Dana"}, {"tone", "warm"}, {"team_facts", "U12 girls"}, {"avoid", "snacks"}};

  PromptInput() {
    for (int i = 0; i < 100; ++i) {
      messages.push_back({{"id", 5000 + i},
                          {"date", "2026-03-01T18:20:00Z"},
                          {"sender", "Parent " + std::to_string(i)},
                          {"from_email", "parent" + std::to_string(i) + "@example.com"},
                          {"subject", "Question about Saturday #" + std::to_string(i)},
                          {"reach", "direct - sent only to you"},
                          {"to_count", 1},
                          {"looks_automated", false},
                          {"priority_hint", "normal"},
                          {"reply_in_your_thread", i % 3 == 0},
                          {"can_reply", true}});
      // Bodies are keyed by the message id as text: message 5003 has its body under "5003", so the
      // two expressions must change together.
      bodies[std::to_string(5000 + i)] = body_text(i);
      schedule.push_back({{"id", "game-" + std::to_string(i)},
                          {"type", i % 2 ? "game" : "practice"},
                          {"day", "Sat Mar 7"},
                          {"time", "9:00 AM"},
                          {"end_time", "10:30 AM"},
                          {"location", "Williamson County Soccer Complex (Downs) West 25"},
                          {"available", {"Ava", "Mia", "Zoe", "Liv"}},
                          {"unavailable", {"Ivy"}},
                          {"no_response", {"Ada", "Eve"}}});
    }
    for (int i = 0; i < 20; ++i) {
      notifications.push_back({{"id", "n-" + std::to_string(i)},
                               {"date", "2026-03-02T09:00:00Z"},
                               {"title", "Game moved"},
                               {"body", "U12 Girls vs Hawks moved to 10:00 AM"}});
      // Only the now list is filled; week, later and done are present but stay empty.
      tasks["now"].push_back({{"id", "task-" + std::to_string(i)},
                              {"title", "Pay referee fee"},
                              {"note", "Pay $45 at the club office"}});
    }
    // The keys game-0 to game-9 repeat the ids of the first ten schedule events, so each change
    // points at an event that is also in the input.
    for (int i = 0; i < 10; ++i) {
      changes.push_back({{"key", "game-" + std::to_string(i)},
                         {"change", "moved"},
                         {"type", "game"},
                         {"title", "vs Hawks"},
                         {"when", "Sat Mar 7, 10:00 AM"},
                         {"days_away", 5.0},
                         {"location", "Downs 25"},
                         {"detail", "was Sat Mar 7, 9:00 AM"}});
    }
  }
};

void BM_BuildPrompt(benchmark::State& state) {
  const PromptInput input;
  // The clock stands still at kNow, so each pass builds the prompt for the same moment.
  const orvane::FakeClock clock(kNow);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string prompt = agent::build_prompt("U12 Girls", "Franklin SC", input.messages,
                                             input.bodies, input.notifications, input.schedule,
                                             input.tasks, input.changes, input.prefs, clock);
    bytes = prompt.size();
    benchmark::DoNotOptimize(prompt);
  }
  // The size goes beside the time, so a slower result can be told from a longer prompt.
  state.counters["prompt_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildPrompt)->Unit(benchmark::kMicrosecond);

// Starts lie one hour apart, the first an hour after kNow: entry 0 starts at 16:00Z, and with an
// offset of 600 seconds at 16:10Z. With an offset of 0 or more, every start lies after the
// benchmark clock's time.
json snapshot_entry(int i, double start_offset, const std::string& location) {
  return {{"type", "game"},
          {"start", orvane::iso(kNow + 3600.0 * (i + 1) + start_offset)},
          {"end", ""},
          {"title", "vs Hawks"},
          {"location", location},
          {"loc",
           {{"name", location},
            {"field_id", nullptr},
            {"address", "100 Main St, Franklin, TN"},
            {"pitch", ""},
            {"lat", nullptr},
            {"lng", nullptr}}},
          {"canceled", false}};
}

// The values travel as the benchmark's integer argument, so reports show them as shape:0 to
// shape:3 in this order.
enum Shape { kSame, kMoved, kRelabelled, kChurn };

void BM_DiffSchedule(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  json prev = json::object(), cur = json::object();
  for (int i = 0; i < 200; ++i) {
    prev["game-" + std::to_string(i)] = snapshot_entry(i, 0, "Downs " + std::to_string(i % 30));
    // The first 30 events get keys that prev lacks, while their old keys never reach cur: 30
    // removed, 30 added, and both snapshots still hold 200.
    if (shape == kChurn && i < 30) {
      cur["game-new-" + std::to_string(i)] = snapshot_entry(i, 0, "Crockett 2");
      continue;
    }
    const double moved = shape == kMoved ? 600 : 0;
    // The field number stays i % 30 under both labels, so event 37 goes from "Downs 7" to the long
    // name ending in "West 7"; its start stays the same.
    const std::string location =
        shape == kRelabelled
            ? "Williamson County Soccer Complex (Downs) West " + std::to_string(i % 30)
            : "Downs " + std::to_string(i % 30);
    cur["game-" + std::to_string(i)] = snapshot_entry(i, moved, location);
  }
  const orvane::FakeClock clock(kNow);
  // Resolved once before the loop, so the zone lookup isn't part of the measured time.
  const agent::TimeZone tz = agent::resolve_tz("America/Chicago");
  std::size_t changes = 0;
  for (auto _ : state) {
    json records = agent::diff_schedule(prev, cur, tz, clock);
    changes = records.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_DiffSchedule)
    ->ArgName("shape")
    ->Arg(kSame)
    ->Arg(kMoved)
    ->Arg(kRelabelled)
    ->Arg(kChurn)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// BENCHMARK registers its function during static initialization, so both benchmarks are known
// before this main runs.
BENCHMARK_MAIN();
