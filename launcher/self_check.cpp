// The report: {"ok", "started", "base_url", "resource_dir", "seconds",
// "checks": [{"name", "request", "ok", "status", "ms", "at", "error"}]}.
// Request bodies and the session token never enter it.
#include "launcher/self_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/feed_lock.h"
#include "common/atomic_file.h"
#include "common/http_client.h"
#include "common/json_text.h"
#include "common/paths.h"
#include "common/time_util.h"
#include "launcher/launcher_events.h"
#include "launcher/worker.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace orvane {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartLimit{30};
constexpr double kRequestSeconds = 30;
// The session token in a page is the text between this marker and the next double quote.
constexpr std::string_view kTokenMarker = "window.__HALVIK_TOKEN=\"";

// The demo team's manager, as the demo store knows them.
constexpr std::string_view kDemoSetup =
    R"({"email": "dana.whitfield@example.com", "password": "demo"})";

// In order: later checks rely on the setup done by earlier ones.
// clang-format off
constexpr std::array kChecks = {
    SmokeCheck{.name = "setup page", .method = "GET", .path = "/setup", .contains = "__HALVIK_TOKEN"},
    SmokeCheck{.name = "home page before setup", .method = "GET", .path = "/", .contains = "__HALVIK_TOKEN"},
    SmokeCheck{.name = "write without session token refused", .method = "POST", .path = "/api/setup",
               .body = "{}", .with_token = false, .status = 403, .contains = "Session expired. Reload Orvane."},
    SmokeCheck{.name = "setup with the demo account", .method = "POST", .path = "/api/setup",
               .body = kDemoSetup, .contains = "\"ok\": true"},
    SmokeCheck{.name = "home page after setup", .method = "GET", .path = "/", .contains = "url=/dashboard.html"},
    SmokeCheck{.name = "dashboard page", .method = "GET", .path = "/dashboard.html", .contains = "__HALVIK_TOKEN"},
    SmokeCheck{.name = "page style", .method = "GET", .path = "/app.css"},
    SmokeCheck{.name = "page header script", .method = "GET", .path = "/app-header.js"},
    SmokeCheck{.name = "status", .method = "GET", .path = "/api/status", .contains = "\"configured\": true"},
    SmokeCheck{.name = "refresh on the demo team", .method = "POST", .path = "/api/refresh", .body = "{}",
               .contains = "\"ok\": true"},
    SmokeCheck{.name = "dashboard data", .method = "GET", .path = "/dashboard-data.json", .contains = "\"events\": ["},
    SmokeCheck{.name = "finance page", .method = "GET", .path = "/finance", .contains = "__HALVIK_TOKEN"},
    SmokeCheck{.name = "finance ledger script", .method = "GET", .path = "/finance/ledger.js"},
    SmokeCheck{.name = "finance workspace script", .method = "GET", .path = "/finance/workspace.js"},
    SmokeCheck{.name = "unknown path", .method = "GET", .path = "/no-such-page", .status = 404, .contains = "not found"},
};
// clang-format on

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double rounded(double value) {
  // Rounds to one decimal: 12.37 gives 123.7 + 0.5 = 124.2, cut to 124, so 12.4. The cast cuts
  // toward zero, so this rounds properly for values that are not negative, such as elapsed times.
  return static_cast<double>(static_cast<long long>(value * 10 + 0.5)) / 10;
}

// The first event decides: ready is returned, a failure puts its message in error. The steady
// clock keeps the limit right when the system time is changed.
std::optional<LauncherReady> wait_until_ready(LauncherQueue& queue, std::string& error) {
  const auto deadline = Steady::now() + kStartLimit;
  while (Steady::now() < deadline) {
    if (auto event = queue.try_pop()) {
      if (auto* ready = std::get_if<LauncherReady>(&*event)) return std::move(*ready);
      error = std::get<LauncherFailed>(*event).message;
      return std::nullopt;
    }
    // try_pop does not wait, so the pause keeps this loop from using a whole processor core.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "The local app did not report ready within 30 seconds.";
  return std::nullopt;
}

// Gives an empty string when the marker or its closing quote is absent, which run_check treats as
// "no token yet".
std::string token_in(const std::string& page) {
  const auto at = page.find(kTokenMarker);
  if (at == std::string::npos) return {};
  const auto start = at + kTokenMarker.size();
  const auto end = page.find('"', start);
  return end == std::string::npos ? std::string() : page.substr(start, end - start);
}

// Sends one request and turns the outcome into a report row. An exception derived from
// std::exception becomes the row's error, so later checks still run; status stays 0 when no answer
// came. The token is both input and output: it is sent with POSTs and filled from the first page
// that holds one.
json run_check(HttpTransport& http, const std::string& base_url, const SmokeCheck& check,
               std::string& token) {
  const std::string request = std::string(check.method) + " " + std::string(check.path);
  json row = {{"name", check.name}, {"request", request}, {"at", iso(system_clock().now())}};
  HeaderList headers;
  if (check.method == "POST") {
    headers.emplace_back("Content-Type", "application/json");
    if (check.with_token) headers.emplace_back("X-Halvik-Token", token);
  }
  std::string error;
  int status = 0;
  const auto start = Steady::now();
  try {
    const HttpResult answer =
        http.send(std::string(check.method), base_url + std::string(check.path.substr(1)), headers,
                  std::string(check.body), kRequestSeconds);
    status = answer.status;
    if (token.empty()) token = token_in(answer.body);
    // The status is compared first, so a wrong status hides a missing text. The messages name what
    // was expected and the status received, without quoting the body, which may hold the token.
    if (status != check.status) {
      error = "expected status " + std::to_string(check.status) + ", got " + std::to_string(status);
    } else if (!check.contains.empty() && answer.body.find(check.contains) == std::string::npos) {
      error = "the answer lacks \"" + std::string(check.contains) + "\"";
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  row["ok"] = error.empty();
  row["status"] = status;
  row["ms"] = rounded(ms_since(start));
  row["error"] = error;
  return row;
}

// Entries have the form NAME=value, so testing the start of the entry tests the name.
bool is_setting(std::string_view entry) {
  return entry.starts_with("PLAYMETRICS_") || entry.starts_with("ANTHROPIC_") ||
         entry.starts_with("HALVIK_");
}

}  // namespace

// The array has static storage, so the span stays valid for the life of the program.
std::span<const SmokeCheck> smoke_checks() { return kChecks; }

std::filesystem::path prepare_smoke_environment() {
  const char* tmp = ::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-smoke-XXXXXX";
  // mkdtemp replaces the six X characters in place, so from here on pattern is the path of the new
  // folder, open to its owner alone.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Could not create a temporary folder from " + pattern + ".");
  }
  // Names are collected first because unsetenv changes the environ array, and removing entries
  // while walking it could skip some.
  std::vector<std::string> settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (is_setting(text)) settings.emplace_back(text.substr(0, text.find('=')));
  }
  // The removal must come before the new values are set: PLAYMETRICS_MOCK and the other
  // PLAYMETRICS_ settings below match a removed prefix and would be wiped out too.
  for (const auto& name : settings) ::unsetenv(name.c_str());
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("PLAYMETRICS_MOCK", "1", 1);
  ::setenv("PLAYMETRICS_APP_PORT", "0", 1);
  ::setenv("PLAYMETRICS_APP_NO_BROWSER", "1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  return pattern;
}

int run_smoke_test(const std::filesystem::path& report_path, const std::filesystem::path& home) {
  const auto started = Steady::now();
  // The report begins as failed, and "ok" is replaced after the checks have run.
  json report = {{"ok", false},
                 {"started", iso(system_clock().now())},
                 {"base_url", ""},
                 {"resource_dir", resource_dir().string()},
                 {"checks", json::array()}};
  bool all_passed = false;

  LauncherQueue queue;
  start_worker(queue, local_app_runner());
  std::string start_error;
  const auto start = Steady::now();
  std::optional<LauncherReady> ready = wait_until_ready(queue, start_error);
  // The start gets a row with the same keys as a request, so a failed start can be read in the
  // same list. It has no request, hence the empty text and status 0.
  report["checks"].push_back(json{{"name", "local app started"},
                                  {"request", ""},
                                  {"at", iso(system_clock().now())},
                                  {"ok", ready.has_value()},
                                  {"status", 0},
                                  {"ms", rounded(ms_since(start))},
                                  {"error", start_error}});
  if (ready) {
    report["base_url"] = ready->base_url;
    CurlTransport http(false);
    std::string token;
    // Set to true only once the app is ready, so a failed start, which runs no checks, cannot
    // count as a pass.
    all_passed = true;
    for (const SmokeCheck& check : kChecks) {
      json row = run_check(http, ready->base_url, check, token);
      // A failed check does not stop the loop, so the report covers the whole table. The result
      // must be read before the row is moved into the report.
      all_passed = all_passed && row["ok"].get<bool>();
      report["checks"].push_back(std::move(row));
    }
    ready->shutdown();
  }
  report["ok"] = all_passed;
  // Rounds the milliseconds before dividing: 1234.56 becomes 1234.6 and is stored as about 1.2346
  // seconds.
  report["seconds"] = rounded(ms_since(started)) / 1000.0;

  // Kept apart from all_passed, since a report that cannot be written must give 1 even when the
  // checks passed.
  int code = all_passed ? 0 : 1;
  try {
    atomic_write(report_path, dumps_file(report) + "\n", ".smoke-report-");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not write the self-check report %s: %s\n",
                 report_path.string().c_str(), e.what());
    code = 1;
  }
  std::printf("Self-check %s: %s\n", all_passed ? "passed" : "failed", report_path.c_str());
  // The caller ends the process with std::_Exit, which need not flush buffered output, so the line
  // could be lost without this.
  std::fflush(stdout);
  // No background run may write into the folder while it goes or after: the
  // feed lock stays held until the process ends.
  feed_lock().lock();
  // With an error code, remove_all reports filesystem errors without throwing, so a folder that
  // cannot be removed does not change the result.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return code;
}

}  // namespace orvane
