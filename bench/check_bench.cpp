// Time from a check's request to its answer (POST "/api/check": a feed
// refresh, then the watch pass) on the demo team, with a fake AI that answers
// at once, and the number of service requests one check makes. Two cases,
// alternated round by round by Google Benchmark's repetitions:
//   NothingNew   nothing arrived since the last check (no AI call)
//   OneMessage   one new club message each time (one AI call)
// The service is the in-process demo store, counted at its one seam, so the
// figures are the assistant's own work plus file writes, without network.
//
//   build/bench/orvane_check_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/assistant.h"
#include "app/dashboard_routes.h"
#include "common/env.h"
#include "playmetrics_mcp/mock_store.h"
#include "tests/fakes/fake_messages_api.h"
#include "tests/support/temp_dir.h"

namespace {

using orvane::json;

std::atomic<long> service_requests{0};

// The demo store, counting every request that reaches it.
class CountingStore final : public orvane::DemoBackend {
 public:
  CountingStore() : store_(orvane::mock_file()) {}
  json account() override { return store_.account(); }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    ++service_requests;
    return store_.handle(method, path, query, body);
  }

 private:
  orvane::MockStore store_;
};

struct World {
  World() {
    orvane::env::set("HOME", home.path().string());
    orvane::env::set_launch_for_test("PLAYMETRICS_MOCK_FILE", (home / "mock.json").string());
    orvane::env::set("PLAYMETRICS_ENV_FILE", (home / ".env").string());
    orvane::env::set_launch_for_test("PLAYMETRICS_ENV_FILE", (home / ".env").string());
    orvane::env::set("PLAYMETRICS_MOCK", "1");
    orvane::env::set("PLAYMETRICS_EMAIL", "dana.whitfield@example.com");
    orvane::env::set("PLAYMETRICS_PASSWORD", "demo");
    orvane::env::set("PLAYMETRICS_RELAY_URL", ai.base_url());
    orvane::env::set("PLAYMETRICS_RELAY_TOKEN", "bench-token");
    orvane::set_demo_backend_factory([] { return std::make_unique<CountingStore>(); });
    check();  // the first check sets the baseline
  }
  void check() {
    const orvane::HttpResponse answer = orvane::check_answer(orvane::assistant(), lock);
    if (answer.status != 200) throw std::runtime_error("check failed: " + answer.body);
  }

  orvane::testing::TempDir home;
  orvane::testing::FakeMessagesApi ai;
  std::mutex lock;
};

World& world() {
  static World w;
  return w;
}

void run(benchmark::State& state, bool new_message) {
  World& w = world();
  long requests = 0;
  const auto ai_before = w.ai.requests().size();
  for (auto _ : state) {
    if (new_message) {
      state.PauseTiming();
      orvane::MockStore(orvane::mock_file()).inject("question");
      state.ResumeTiming();
    }
    const long before = service_requests;
    w.check();
    requests += service_requests - before;
  }
  const double checks = static_cast<double>(state.iterations());
  state.counters["service_requests_per_check"] = static_cast<double>(requests) / checks;
  state.counters["ai_requests_per_check"] =
      static_cast<double>(w.ai.requests().size() - ai_before) / checks;
}

void BM_CheckNothingNew(benchmark::State& state) { run(state, false); }
void BM_CheckOneMessage(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_CheckNothingNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckOneMessage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
