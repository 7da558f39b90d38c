// One owner lookup of a live loopback connection (web/peer_owner.h), by
// netlink and by the /proc tables, with `state.range(0)` other connections
// open (the /proc tables list them all; netlink looks up one).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <vector>

#include "web/peer_owner.h"

namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

void run_lookups(benchmark::State& state, const orvane::PeerOwner& owners) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {ip::make_address("127.0.0.1"), 0});
  std::vector<tcp::socket> crowd;
  for (int64_t i = 0; i < state.range(0); ++i) {
    crowd.emplace_back(io).connect(acceptor.local_endpoint());
    crowd.push_back(acceptor.accept());
  }
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  const tcp::socket accepted = acceptor.accept();
  const tcp::endpoint here = accepted.local_endpoint();
  const tcp::endpoint peer = accepted.remote_endpoint();
  for (auto _ : state) {
    if (!owners.owner(here, peer)) state.SkipWithError("not found");
  }
}

void BM_NetlinkLookup(benchmark::State& state) {
  run_lookups(state, *orvane::netlink_peer_owner());
}
void BM_ProcLookup(benchmark::State& state) { run_lookups(state, *orvane::proc_peer_owner()); }
BENCHMARK(BM_NetlinkLookup)->Arg(0)->Arg(32)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcLookup)->Arg(0)->Arg(32)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
