// Steady-state cost of one PlayMetrics call through the session client over
// loopback: after the first call signs in, each call is one HTTP exchange.
#include <benchmark/benchmark.h>

#include "common/env.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/constants.h"
#include "tests/fakes/fake_services.h"
#include "tests/support/temp_dir.h"

namespace {

// The library may call this function several times to find an iteration count; each call builds
// fresh fakes, a fresh home and a new client, so its sign-in count starts anew.
void BM_SteadyStateGet(benchmark::State& state) {
  orvane::testing::TempDir home;
  orvane::env::set("HOME", home.path().string());
  orvane::env::set("PLAYMETRICS_EMAIL", "bench@example.com");
  orvane::env::set("PLAYMETRICS_PASSWORD", "bench-password");
  orvane::env::set("PLAYMETRICS_FIREBASE_API_KEY", "bench-key");
  orvane::testing::FakeFirebase firebase;
  orvane::testing::FakePlayMetrics pm;
  pm.route("GET", "/user/calendars",
           orvane::testing::json_reply({{"data", orvane::json::array()}}));
  orvane::set_service_endpoints_for_testing(orvane::ServiceEndpoints{
      pm.base_url(), pm.base_url(), firebase.sign_in_url(), firebase.token_url()});
  orvane::PlayMetricsClient client;
  const orvane::json query = {
      {"populate", orvane::CALENDAR_POPULATE},
      {"calendar_filter",
       {{"start_date", "2026-01-01"}, {"limit", 100}, {"only_my_events", true}}}};
  // Untimed: this call pays for the sign-in, so the loop measures calls made with the session
  // already open.
  client.get("/user/calendars", query);
  for (auto _ : state) benchmark::DoNotOptimize(client.get("/user/calendars", query));
  // A value of 1 shows that the timed calls reused the first session; more would mean that
  // sign-ins are part of the time.
  state.counters["sign_ins"] = firebase.sign_in_count();
}
BENCHMARK(BM_SteadyStateGet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
