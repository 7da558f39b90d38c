// orvane-agent: the assistant's command line (see agent/cli.h).
#include <iostream>

#include "agent/cli.h"
#include "agent/huge_heap.h"
#include "playmetrics_mcp/mock_store.h"

int main(int argc, char** argv) {
  // A pass is short and allocation-heavy: about 9 MB of heap for a refresh
  // of a store ten times the demo's, which would otherwise take a page fault
  // per 4 KB (a third of the refresh's time).
  orvane::agent::reserve_huge_heap(std::size_t{16} << 20);
  orvane::register_mock_store();
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvane::agent::agent_main(args, std::cout, std::cerr);
}
