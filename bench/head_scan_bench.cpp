// A head of many short lines ("x\n") arriving a byte per read, through the
// whole exchange (framing, parsing, the refusal): the time should grow in
// step with the number of lines. Goal: under 50 ms for 32,000 lines in the
// optimised build.
//   orvane_head_scan_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <string>

#include "web/exchange.h"
#include "web/response.h"

namespace {

class OkHandler : public orvane::RequestHandler {
 public:
  orvane::HeadDecision on_head(const orvane::HttpRequest&,
                               const orvane::RequestContext&) const override {
    return orvane::HeadDecision::answer_now(orvane::text_response("ok", 200));
  }
};

void BM_HeadOfShortLinesAByteAtATime(benchmark::State& state) {
  std::string raw = "GET / HTTP/1.1\r\n";
  for (int64_t i = 0; i < state.range(0); ++i) raw += "x\n";
  raw += "\n";
  const OkHandler handler;
  const orvane::RequestContext context;
  for (auto _ : state) {
    std::size_t at = 0;
    const auto result = orvane::run_exchange(handler, context, [&](std::string& buffer) {
      if (at == raw.size()) return false;
      buffer += raw[at++];
      return true;
    });
    if (!result.answer || result.answer->find(" 400 ") == std::string::npos) {
      state.SkipWithError("the head was not refused");
    }
  }
  state.counters["bytes"] = static_cast<double>(raw.size());
}
BENCHMARK(BM_HeadOfShortLinesAByteAtATime)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Arg(32000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
