// The assistant's command line (orvane-agent). Flags are matched anywhere
// among the arguments; unknown arguments are ignored.
//
//   --paths             print {account_scope, state_path, data_path, roster_path}
//                       (indent 1) and exit 0
//   --refresh [--reset] run the dashboard feed; print its result (indent 1) and
//                       exit 0, or "error: <message>" and exit 1
//   (otherwise)         the watch pass: exit 2 with "No AI configured. ..." when
//                       no AI endpoint is set; this build has no watch pass yet,
//                       so it says so and exits 2 without touching any file
//
// Output goes to `out`, failures other than the service's to `err`.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace orvane::agent {

int agent_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvane::agent
