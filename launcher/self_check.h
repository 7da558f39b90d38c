// The self-check mode ("orvane --smoke-test REPORT"): runs the local app
// against throwaway storage and writes a JSON report of what worked.
//
// prepare_smoke_environment creates a private temporary home folder and makes
// the process environment point every file there: it removes every setting of
// the caller (PLAYMETRICS_*, ANTHROPIC_*, HALVIK_*), sets HOME to the new
// folder, demo mode on, PLAYMETRICS_APP_PORT 0 (a port the system chooses, so
// a running Orvane is never disturbed), no browser and no proxy for loopback.
// It writes the raw process environment and must run before anything reads a
// setting (the settings map takes this environment as the launch one), on the
// main thread. Throws std::runtime_error when the folder cannot be made.
//
// run_smoke_test starts the local app on a worker thread, runs kSmokeChecks
// in order against it (a page's token is taken from the first page served),
// stops the server, writes the report (indent 1) to `report_path` and removes
// the temporary home. Gives 0 when every check passed, 1 otherwise (also when
// the app did not start or the report could not be written). It returns
// holding the feed lock, so no background run touches the removed folder: the
// caller ends the process at once (std::_Exit), without static destructors.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace orvane {

// One request of the self-check and what its answer must show.
struct SmokeCheck {
  std::string_view name;
  std::string_view method;  // "GET" or "POST"
  std::string_view path;
  std::string_view body = {};  // POST: a JSON object, sent as application/json
  bool with_token = true;      // POST: send the page's session token
  int status = 200;
  std::string_view contains = {};  // the answer's body must contain this text
};

std::span<const SmokeCheck> smoke_checks();

std::filesystem::path prepare_smoke_environment();

int run_smoke_test(const std::filesystem::path& report_path, const std::filesystem::path& home);

}  // namespace orvane
