// One save of a 2 MB ledger state through the POST /api/finance handler (head
// rules, the body's stored form, context, stored-state read, validation,
// SQLite commit, answer), against a real database in a private temporary
// home. Each save flips the `reported` mark of the first entry, so the state
// keeps its size and every save is valid. Cases (the argument): 0 the next
// save of the same process, 1 a save after a restart (a fresh store each
// time: nothing kept from the save before), 2 a refused save (a saved
// amount changed: "Financial changes require a reversal."). Target: median
// below 100 ms for 0 and 1, and 2 no slower than 0; the end-to-end goal
// against hledger is bench/finance_hledger.sh's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "bench/finance_ledger_gen.h"
#include "common/env.h"
#include "finance/context.h"
#include "finance/routes.h"
#include "finance/store.h"
#include "storage/storage.h"

namespace {

using orvane::json;
namespace fin = orvane::finance;

static void BM_Save2MB(benchmark::State& state) {
  char pattern[] = "/tmp/orvane-finance-bench-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  std::filesystem::path home = pattern;
  orvane::env::set("PLAYMETRICS_EMAIL", "treasurer@example.com");
  orvane::env::set("PLAYMETRICS_ENV_FILE", (home / "absent.env").string());
  auto files = orvane::agent::AgentFiles::under_home(home);
  json roster = {{"team_id", 42}, {"players", json::object()}};
  const json players = fin::bench::bench_context()["players"];
  for (const auto& p : players) {
    roster["players"][p["id"].get<std::string>()] = p["name"];
  }
  orvane::agent::atomic_json(files.dashboard_data,
                             {{"team", "Lions"}, {"team_id", 42}, {"demo", false}}, files);
  orvane::agent::save_roster_snap(roster, files);

  std::size_t base = fin::state_text(fin::bench::bench_state()).size();
  std::size_t pad = (1'990'000 - base) / 10'000 - 12;  // 12: `, "note": ""`
  json ledger = fin::bench::bench_state(std::string(pad, 'n'));
  std::size_t size = fin::state_text(ledger).size();

  const auto mode = state.range(0);
  fin::FinanceConfig config{fin::LedgerStore(home / "finance.sqlite3"), files, home};
  orvane::RequestContext context;
  json scope = fin::context(files)["scope"];
  std::int64_t revision = 0;
  bool reported = false;
  for (auto _ : state) {
    state.PauseTiming();
    ledger["book"]["entries"][0]["reported"] = (reported = !reported);
    json sent = ledger;
    if (mode == 2 && revision > 0) sent["book"]["entries"][5]["amount"] = 1;
    orvane::HttpRequest request;
    request.method = "POST";
    request.target = request.path = "/api/finance";
    request.body =
        orvane::dumps_compact({{"scope", scope}, {"revision", revision}, {"state", sent}});
    request.headers = {{"Content-Type", "application/json"},
                       {"Content-Length", std::to_string(request.body.size())}};
    fin::FinanceConfig restarted{fin::LedgerStore(home / "finance.sqlite3"), files, home};
    const fin::FinanceConfig& used = mode == 1 ? restarted : config;
    state.ResumeTiming();

    auto decision = fin::finance_head(request, context, used);
    orvane::HttpResponse response = decision->then(request);
    const int expected = mode == 2 && revision > 0 ? 400 : 200;
    if (response.status != expected) {
      state.SkipWithError(response.body.c_str());
      break;
    }
    if (expected == 200) {
      revision = orvane::parse_json(response.body)["revision"].get<std::int64_t>();
    }
  }
  state.counters["state_bytes"] = static_cast<double>(size);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_Save2MB)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
