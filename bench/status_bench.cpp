// The status object and the data document answer in process, without the
// network: the cost of one request's own work once its files are kept, beside
// the same answers made from the files afresh (the reads every request paid
// before they were kept). A home folder with the demo account's files
// (settings file, watch state, preferences, a data document with DRAFTS
// drafts) is made under /tmp for the run.
//
//   orvane_status_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include "agent/prefs.h"
#include "app/dashboard_routes.h"
#include "app/run_record.h"
#include "app/status.h"
#include "common/env.h"
#include "common/settings.h"
#include "storage/storage.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

const testing::TempDir& home() {
  static const testing::TempDir dir;
  return dir;
}

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  env::set("HOME", home().path().string());
  const auto env_file = home() / ".env";
  env::set_launch_for_test("PLAYMETRICS_ENV_FILE", env_file.string());
  env::set("PLAYMETRICS_ENV_FILE", env_file.string());
  testing::write_text(env_file,
                      "PLAYMETRICS_EMAIL=dana.whitfield@example.com\nPLAYMETRICS_PASSWORD=demo\n"
                      "PLAYMETRICS_MOCK=1\nPLAYMETRICS_AUTO_SEND_KINDS=relay,event_change\n");
  load_dotenv();
  agent::save_state({{"last_ts", 1767225600}, {"last_run", "2026-01-01T00:00:00Z"}});
  agent::save_prefs({{"manager_name", "Dana"}, {"tone", "warm"}});
  json actions = json::array();
  for (int i = 0; i < 20; ++i) {
    actions.push_back({{"id", json::array({"d", i})},
                       {"src_id", "m-1"},
                       {"category", "relay"},
                       {"audience", "team"},
                       {"to", "the team"},
                       {"draft", "Bring two bottles on Saturday."},
                       {"team_id", 12},
                       {"drafted_at", "2026-12-21T05:00:00Z"}});
  }
  agent::atomic_json(agent::agent_files().dashboard_data,
                     {{"team_id", 12}, {"events", json::array()}, {"actions", actions}});
}

void BM_StatusKept(benchmark::State& state) {
  set_up();
  for (auto _ : state) benchmark::DoNotOptimize(status_answer(assistant()));
}

// The same answer through a copy of the table: the copy may read anything, so
// every answer gathers what the status is made of (the path before the real
// table's answer was kept under the settings counter and the file stamps).
void BM_StatusGathered(benchmark::State& state) {
  set_up();
  const Assistant copy = assistant();
  for (auto _ : state) benchmark::DoNotOptimize(status_answer(copy));
}

void BM_DataKept(benchmark::State& state) {
  set_up();
  for (auto _ : state) benchmark::DoNotOptimize(data_answer(assistant()));
}

// What every request did before: read and parse the document, then answer.
void BM_DataFresh(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    benchmark::DoNotOptimize(data_document_answer(agent::load_prev_data(), assistant()));
  }
}

BENCHMARK(BM_StatusKept);
BENCHMARK(BM_StatusGathered);
BENCHMARK(BM_DataKept);
BENCHMARK(BM_DataFresh);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
