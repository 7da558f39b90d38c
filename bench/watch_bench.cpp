// The watch pass on the demo team (release build; the demo store stands in
// for PlayMetrics, in process):
//
//   BM_EmptyCheck         a check with nothing new: wall time per pass, and
//                         the service requests and model calls it makes
//                         (counters "requests", "model_calls"; the floor is
//                         3 requests - messages, notifications, calendar -
//                         and no model call)
//   BM_HundredNewMessages a check that finds 100 new messages and asks the
//                         fake Messages API (on 127.0.0.1, answering at
//                         once) through the real AI client: wall time per
//                         pass; "peak_rss_kb", the process's resident
//                         high-water mark during the pass, and "growth_kb",
//                         that mark above the size just before the pass (the
//                         fake's own thread and buffers are included; they
//                         are small next to the pass's JSON)
//
// Each runs 10 repetitions; Google Benchmark prints mean, median, stddev and
// cv across them. There is no peer implementation to alternate with.
//
//   orvane_watch_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "agent/watch.h"
#include "common/atomic_file.h"
#include "common/env.h"
#include "playmetrics_mcp/demo_backend.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/tool_args.h"
#include "tests/fakes/fake_messages_api.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::agent;

namespace {

int g_requests = 0;

class CountingStore final : public DemoBackend {
 public:
  explicit CountingStore(const fs::path& file) : store_(file) {}
  json account() override { return store_.account(); }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    ++g_requests;
    return store_.handle(method, path, query, body);
  }

 private:
  MockStore store_;
};

class CountingAi final : public AiClient {
 public:
  int calls = 0;
  std::string complete(const std::string&, int) override {
    ++calls;
    return "{}";
  }
};

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

void reset_peak() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
}

struct DemoTeam {
  testing::TempDir dir;
  AgentFiles files = AgentFiles::under_home(dir.path());
  fs::path store = dir / "mock.json";

  DemoTeam() {
    env::set("PLAYMETRICS_MOCK", "1");
    env::set("PLAYMETRICS_EMAIL", "dana.whitfield@example.com");
    env::set("PLAYMETRICS_ENV_FILE", (dir / "none.env").string());
    MockStore seed(store);
    fs::path file = store;
    set_demo_backend_factory([file] { return std::make_unique<CountingStore>(file); });
    CountingAi none;
    run_watch(true, &none, system_clock(), files);  // the baseline
  }
  ~DemoTeam() { set_demo_backend_factory(nullptr); }
};

void BM_EmptyCheck(benchmark::State& state) {
  DemoTeam team;
  CountingAi ai;
  int requests = 0;
  for (auto _ : state) {
    g_requests = 0;
    json result = run_watch(false, &ai, system_clock(), team.files);
    benchmark::DoNotOptimize(result);
    requests = g_requests;
  }
  state.counters["requests"] = requests;
  state.counters["model_calls"] = ai.calls;
}
BENCHMARK(BM_EmptyCheck)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

void BM_HundredNewMessages(benchmark::State& state) {
  DemoTeam team;
  testing::FakeMessagesApi api;
  env::set("PLAYMETRICS_RELAY_URL", api.base_url());
  env::set("PLAYMETRICS_RELAY_TOKEN", "bench-token");

  // 100 received messages after the baseline, and an answer that drafts for 20.
  json store = parse_json(*read_file(team.store));
  json answer = {{"actions", json::array()}, {"fyi", json::array()}, {"filtered", json::array()}};
  json message = store["messages"][4];
  const double now = system_clock().now();
  for (int i = 0; i < 100; ++i) {
    message["id"] = 80000 + i;
    message["thread_id"] = 80000 + i;
    message["sent_at"] = iso(now - 60 * (100 - i));
    message["title"] = "Question " + std::to_string(i) + " about Saturday?";
    message["body"] = std::string(300, 'x') + " <p>which kit and what time?</p>";
    store["messages"].push_back(message);
    if (i % 5 == 0) {
      answer["actions"].push_back({{"id", "reply-" + std::to_string(i)},
                                   {"src_id", 80000 + i},
                                   {"category", "question"},
                                   {"audience", "individual"},
                                   {"to", "Laura Brennan"},
                                   {"draft", "Hi Laura, blue kit, 9 AM."}});
    } else {
      answer["fyi"].push_back({{"subject", message["title"]}, {"from", "Laura Brennan"}});
    }
  }
  api.set_default(testing::FakeMessagesApi::json_answer(answer));
  const std::string store_text = dumps_file(store);
  const std::string state_text = *read_file(state_path(team.files));
  const std::string doc_text = *read_file(data_path(team.files));

  long peak = 0, growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    atomic_write(team.store, store_text);
    atomic_write(state_path(team.files), state_text);
    atomic_write(data_path(team.files), doc_text);
    reset_peak();
    const long before = status_kb("VmRSS:");
    state.ResumeTiming();
    json result = run_watch(false, nullptr, system_clock(), team.files);
    state.PauseTiming();
    if (result.value("new_messages", 0) != 100)
      state.SkipWithError("the pass did not see 100 messages");
    const long high = status_kb("VmHWM:");
    peak = std::max(peak, high);
    growth = std::max(growth, high - before);
    state.ResumeTiming();
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
  state.counters["growth_kb"] = static_cast<double>(growth);
  env::unset("PLAYMETRICS_RELAY_URL");
  env::unset("PLAYMETRICS_RELAY_TOKEN");
}
BENCHMARK(BM_HundredNewMessages)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
