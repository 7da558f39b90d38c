// orvane-agent: the assistant's command line (see agent/cli.h).
#include <iostream>

#include "agent/cli.h"
#include "playmetrics_mcp/mock_store.h"

int main(int argc, char** argv) {
  orvane::register_mock_store();
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvane::agent::agent_main(args, std::cout, std::cerr);
}
