// Cost of one tool call inside the tool server (MCPServer::handle_line: the
// line in, the answer line out) for every tool of the catalogue, on the demo
// team, on a demo store ten times larger whose extra games, practices and
// messages all lie outside the windows the tools ask for (demo_x10: every
// answer is the same), and on a real ten times (grown_x10: ten times the
// players and events inside the windows, so the answers grow too). The
// "text_only" rows run the same reads through the text-only result the server
// gave before structured content, to show what the structured copy costs. The
// "tool_only" rows run each read against a service that answers every request
// with a copy of the demo store's answer made ahead, outside the timing: the
// tool and the server alone, without the demo routes. Writes go to the demo
// file with its durable replace.
//
// Usage: orvane_mcp_tools_bench [Google Benchmark flags]
//        ORVANE_MCP_BENCH_STORE=<demo store file> runs the tool_only rows on
//        that store instead of the demo's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/mcp_demo_store.h"
#include "common/atomic_file.h"
#include "common/env.h"
#include "common/json_text.h"
#include "common/time_util.h"
#include "playmetrics_mcp/credential_filter.h"
#include "playmetrics_mcp/demo_backend.h"
#include "playmetrics_mcp/mcp_server.h"
#include "playmetrics_mcp/mock_seed.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/tools.h"
#include "tests/support/temp_dir.h"

namespace {

using orvane::json;

struct Call {
  const char* tool;
  json args;
};

const std::vector<Call>& calls() {
  static const std::vector<Call> table = {
      {"list_teams", json::object()},
      {"get_current_user", json::object()},
      {"get_roster", {{"team_id", orvane::mock::kTeamId}}},
      {"list_events", json::object()},
      {"get_event",
       {{"event_type", "game"}, {"event_id", 8001}, {"team_id", orvane::mock::kTeamId}}},
      {"get_attendance", json::object()},
      {"list_messages", json::object()},
      {"get_message", {{"message_id", 60001}}},
      {"get_message_bodies", {{"message_ids", {60001, 60002}}}},
      {"list_recipients", json::object()},
      {"list_recipient_lists", json::object()},
      {"list_notifications", json::object()},
      {"set_availability",
       {{"event_type", "practice"}, {"event_id", 7001}, {"player_id", 1}, {"status", "late"}}},
      {"send_message", {{"subject", "Bench"}, {"body", "Bench"}, {"recipient_ids", {1}}}},
      {"update_event",
       {{"event_type", "practice"},
        {"event_id", 7001},
        {"team_id", orvane::mock::kTeamId},
        {"event", {{"notes", "bench"}}}}},
      {"playmetrics_api", {{"method", "GET"}, {"path", "/comm/recipients"}}},
  };
  return table;
}

struct Demo {
  orvane::testing::TempDir home;
  std::unique_ptr<orvane::MCPServer> server;

  explicit Demo(orvane::bench::DemoSize size) {
    orvane::env::set("HOME", home.path().string());
    orvane::env::set("PLAYMETRICS_MOCK", "1");
    const auto file = home.path() / "mock.json";
    orvane::atomic_write_json(file, orvane::bench::demo_store(size));
    orvane::register_mock_store(file);
    server = std::make_unique<orvane::MCPServer>();
  }
};

// Answers each request with the demo store's answer to it, recorded at its
// first request; later requests take copies made ahead by refill().
class RecordedService final : public orvane::DemoBackend {
 public:
  explicit RecordedService(std::unique_ptr<orvane::DemoBackend> real) : real_(std::move(real)) {}
  json account() override { return real_->account(); }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    const std::string key = method + " " + path + " " + orvane::dumps_line(query);
    auto it = answers_.find(key);
    if (it == answers_.end())
      it = answers_.emplace(key, real_->handle(method, path, query, body)).first;
    auto& pool = copies_[key];
    if (pool.empty()) return it->second;
    json answer = std::move(pool.back());
    pool.pop_back();
    return answer;
  }
  // Makes `count` copies of every recorded answer.
  void refill(std::size_t count) {
    for (const auto& [key, answer] : answers_) {
      auto& pool = copies_[key];
      while (pool.size() < count) pool.push_back(answer);
    }
  }

 private:
  std::unique_ptr<orvane::DemoBackend> real_;
  std::map<std::string, json> answers_;
  std::map<std::string, std::vector<json>> copies_;
};

std::string call_line(const Call& call) {
  return orvane::dumps_line({{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "tools/call"},
                             {"params", {{"name", call.tool}, {"arguments", call.args}}}});
}

void BM_ToolCall(benchmark::State& state, const Call& call, orvane::bench::DemoSize size) {
  Demo demo(size);
  const std::string line = call_line(call);
  for (auto _ : state) benchmark::DoNotOptimize(demo.server->handle_line(line));
}

// Two calls of one read taken in turn: a read that keeps its last answer
// builds every answer anew (the first call after a change of the store, less
// the reload).
void BM_Alternating(benchmark::State& state, const Call& first, const Call& second,
                    orvane::bench::DemoSize size) {
  Demo demo(size);
  const std::string lines[] = {call_line(first), call_line(second)};
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(demo.server->handle_line(lines[k++ % 2]));
}

void BM_ToolOnly(benchmark::State& state, const Call& call) {
  orvane::testing::TempDir home;
  orvane::env::set("HOME", home.path().string());
  orvane::env::set("PLAYMETRICS_MOCK", "1");
  const auto file = home.path() / "mock.json";
  // ORVANE_MCP_BENCH_STORE names another demo store file for these rows.
  const char* other = std::getenv("ORVANE_MCP_BENCH_STORE");
  orvane::atomic_write_json(file, other != nullptr
                                      ? orvane::parse_json(orvane::testing::read_text(other))
                                      : orvane::bench::demo_store(orvane::bench::DemoSize::kDemo));
  RecordedService* service = nullptr;
  orvane::set_demo_backend_factory([&] {
    auto recorded = std::make_unique<RecordedService>(
        std::make_unique<orvane::MockStore>(file, orvane::system_clock()));
    service = recorded.get();
    return recorded;
  });
  orvane::MCPServer server;
  const std::string line = call_line(call);
  benchmark::DoNotOptimize(server.handle_line(line));  // records the answers
  constexpr std::size_t kBatch = 64;
  std::size_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      service->refill(kBatch);
      left = kBatch;
      state.ResumeTiming();
    }
    --left;
    benchmark::DoNotOptimize(server.handle_line(line));
  }
  orvane::register_mock_store();
}

// The same read answered as text only: parse, run, hide credentials, one text
// item, the answer line.
void BM_TextOnly(benchmark::State& state, const Call& call) {
  Demo demo(orvane::bench::DemoSize::kDemo);
  orvane::PlayMetricsClient client;
  const std::string line = call_line(call);
  for (auto _ : state) {
    const json message = orvane::parse_json(line);
    json value = orvane::call_tool(client, call.tool, message["params"]["arguments"]);
    orvane::hide_credentials(value);
    const json answer = {
        {"jsonrpc", "2.0"},
        {"id", message["id"]},
        {"result",
         {{"content", json::array({{{"type", "text"}, {"text", orvane::dumps_tool(value)}}})}}}};
    benchmark::DoNotOptimize(orvane::dumps_line(answer));
  }
}

// One demo route through the client, as a tool asks it: get (a new answer
// each time) or get_shared (the answer made once per state and shared).
struct Route {
  const char* name;
  const char* path;
  json query;
};

const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      {"calendar",
       "/user/calendars",
       {{"populate", "team,team:games"},
        {"calendar_filter",
         {{"start_date", orvane::date_plus(-14)},
          {"end_date", orvane::date_plus(21)},
          {"limit", 200},
          {"offset", 0},
          {"only_my_events", true}}}}},
      {"team_roster", "/teams/999001", {{"populate", "team_players,team_players:player"}}},
      {"messages_all", "/comm/messages/all", json::object()},
      {"recipients", "/comm/recipients", json::object()},
  };
  return table;
}

void BM_Route(benchmark::State& state, const Route& route, orvane::bench::DemoSize size,
              bool shared) {
  Demo demo(size);
  orvane::PlayMetricsClient client;
  for (auto _ : state) {
    if (shared) {
      benchmark::DoNotOptimize(client.get_shared(route.path, route.query));
    } else {
      benchmark::DoNotOptimize(client.get(route.path, route.query));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using orvane::bench::DemoSize;
  for (const Route& route : routes()) {
    for (const DemoSize size : {DemoSize::kDemo, DemoSize::kPastCopies, DemoSize::kGrown}) {
      for (const bool shared : {false, true}) {
        benchmark::RegisterBenchmark((std::string(shared ? "route_shared/" : "route/") +
                                      orvane::bench::demo_size_name(size) + "/" + route.name)
                                         .c_str(),
                                     BM_Route, route, size, shared)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  for (const Call& call : calls()) {
    for (const DemoSize size : {DemoSize::kDemo, DemoSize::kPastCopies, DemoSize::kGrown}) {
      benchmark::RegisterBenchmark(
          (std::string(orvane::bench::demo_size_name(size)) + "/" + call.tool).c_str(), BM_ToolCall,
          call, size)
          ->Unit(benchmark::kMicrosecond);
    }
    if (orvane::find_tool(call.tool)->output_schema.is_null()) continue;
    benchmark::RegisterBenchmark((std::string("tool_only/") + call.tool).c_str(), BM_ToolOnly, call)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("text_only/") + call.tool).c_str(), BM_TextOnly, call)
        ->Unit(benchmark::kMicrosecond);
  }
  const std::pair<Call, Call> alternating[] = {
      {{"get_roster", {{"team_id", 999001}}}, {"get_roster", {{"team_id", "999001"}}}},
      {{"get_attendance", orvane::json::object()}, {"get_attendance", {{"team_id", 999001}}}}};
  for (const auto& [first, second] : alternating) {
    for (const DemoSize size : {DemoSize::kDemo, DemoSize::kPastCopies, DemoSize::kGrown}) {
      benchmark::RegisterBenchmark(
          (std::string("alternating/") + orvane::bench::demo_size_name(size) + "/" + first.tool)
              .c_str(),
          BM_Alternating, first, second, size)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  // Rows alternate in random order across repetitions, so the structured and
  // text-only forms of one read meet the same machine load; the report gives
  // the spread over the repetitions.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  if (argc == 1)
    args.insert(args.end(), {repetitions.data(), interleave.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
