// The `playmetrics-mcp` command line. Options are looked for anywhere among
// the arguments; after the settings file is merged (and "--mock" turned demo
// mode on), the first of these that is present decides:
//   --help / -h        the usage text, exit 0
//   --list-tools       one line per tool: name in 22 columns, the first line
//                      of its description; exit 0
//   --mock-reset       delete the demo store file; exit 0
//   --mock-inject KIND add a demo inbox message (demo mode on); exit 0, 2 when
//                      KIND is missing, 1 when it is unknown
//   --dashboard        the read-only dashboard viewer (hook), its exit code
//   --probe            the connectivity probe: 0, or 1 after a failed sign-in
//   otherwise          the tool server on standard input/output until input
//                      ends or an interrupt; exit 0
// Human-readable lines go to `out`, failures of the command to `err`; the
// tool server writes protocol lines only to file descriptor 1.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace orvane {

struct CliHooks {
  // Runs the dashboard viewer and gives its exit code (lives in the app
  // library, which builds on this one).
  std::function<int()> dashboard;
};

// `main` without the process: the arguments after the command name.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CliHooks& hooks = {});

// `run_probe`: signs in once and tries the endpoints the tools rely on,
// writing one check line each to `out`. 1 when the sign-in fails (nothing
// else is requested then), else 0.
int run_probe(std::ostream& out);

// The "--help" text.
std::string usage_text();

}  // namespace orvane
