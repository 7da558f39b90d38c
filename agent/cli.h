// The assistant's command line (orvane-agent). Flags are matched anywhere
// among the arguments; unknown arguments are ignored.
//
//   --help              print the usage and exit 0
//   --paths             print {account_scope, state_path, data_path, roster_path}
//                       (indent 1) and exit 0
//   --refresh [--reset] run the dashboard feed; print its result (indent 1) and
//                       exit 0, or "error: <message>" and exit 1. No AI needed.
//   [--reset]           the watch pass (reset: set a new baseline): without an
//                       AI endpoint print "No AI configured. ..." and exit 2
//                       touching nothing; print the result (indent 1) and
//                       exit 0, or "error: <message>" (AgentError, ApiError)
//                       and exit 1
//
// Results and the manager's error lines go to `out`; any other failure is
// written to `err` and gives exit 1.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace orvane::agent {

// The usage text of --help.
std::string agent_usage();

int agent_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvane::agent
