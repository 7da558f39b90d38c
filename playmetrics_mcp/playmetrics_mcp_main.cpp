// playmetrics-mcp: the service command line (see playmetrics_mcp/cli.h).
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "playmetrics_mcp/cli.h"
#include "playmetrics_mcp/mock_store.h"
#include "web/dashboard_preview.h"

int main(int argc, char** argv) {
  // A client that goes away mid-answer must not kill the server with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  orvane::register_mock_store();
  const std::vector<std::string> args(argv + 1, argv + argc);
  orvane::CliHooks hooks;
  hooks.dashboard = [] { return orvane::run_dashboard(std::cout); };
  return orvane::run_cli(args, std::cout, std::cerr, hooks);
}
