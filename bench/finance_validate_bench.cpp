// validate() on a generated 10,000-entry ledger (every type, 2,000 transfers,
// 500 reversals) saved against the same ledger without its last 1,000 entries
// (so both the immutability pairing and the whole walk run), and against the
// initial state (the walk alone, as for a restore). Target: median
// below 20 ms. The heap peak of one validation (bytes allocated beyond what
// the two states already hold) is reported as the counter "peak_heap_MB";
// target below 30 MB.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "bench/finance_ledger_gen.h"
#include "finance/ledger.h"
#include "finance/line_form.h"
#include "finance/store.h"

namespace {

std::atomic<long long> g_live{0}, g_peak{0};

void note_alloc(std::size_t n) {
  long long now = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every allocation carries its size in front so that frees can be counted.
void* operator new(std::size_t n) {
  auto* block = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *block = n;
  note_alloc(n);
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  g_live.fetch_sub(static_cast<long long>(*block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using orvane::json;

// state.range(0): the number of entries already saved in the previous state.
static void BM_Validate10k(benchmark::State& state) {
  json candidate = orvane::finance::bench::bench_state();
  json previous = candidate;
  auto& saved = previous["book"]["entries"];
  saved.erase(saved.begin() + state.range(0), saved.end());
  orvane::finance::validate(candidate, previous);  // must be valid
  long long peak_extra = 0;
  for (auto _ : state) {
    long long base = g_live.load();
    g_peak.store(base);
    orvane::finance::validate(candidate, previous);
    peak_extra = std::max(peak_extra, g_peak.load() - base);
  }
  state.counters["entries"] = static_cast<double>(candidate["book"]["entries"].size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak_extra) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Validate10k)
    ->Arg(9000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// validate_lines() on the same books as their stored forms, as a save runs
// it: the saved entries come back byte for byte and are not read into JSON
// values, the rest go through every rule. Same cases and counters as above.
static void BM_ValidateLines10k(benchmark::State& state) {
  namespace fin = orvane::finance;
  static constexpr std::string_view kPath[] = {"book", "entries"};
  json candidate = fin::bench::bench_state();
  json previous = candidate;
  auto& saved = previous["book"]["entries"];
  saved.erase(saved.begin() + state.range(0), saved.end());
  struct Lines {
    fin::LineForm form;
    json frame;
  };
  auto lines_of = [](const json& s) {
    Lines lines{*fin::line_form(fin::state_text(s), kPath), s};
    lines.frame["book"]["entries"] = json::array();
    return lines;
  };
  const Lines now = lines_of(candidate), before = lines_of(previous);
  const fin::BookLines c{now.frame, now.form.text, now.form.items};
  const fin::BookLines p{before.frame, before.form.text, before.form.items};
  if (!fin::validate_lines(c, p)) throw std::runtime_error("not judged");
  long long peak_extra = 0;
  for (auto _ : state) {
    long long base = g_live.load();
    g_peak.store(base);
    fin::validate_lines(c, p);
    peak_extra = std::max(peak_extra, g_peak.load() - base);
  }
  state.counters["entries"] = static_cast<double>(c.entries.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak_extra) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ValidateLines10k)
    ->Arg(9000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
