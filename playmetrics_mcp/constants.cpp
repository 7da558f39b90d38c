// The start settings are read from the launch environment on first use, so a
// settings file merged later can never move the service elsewhere.
#include "playmetrics_mcp/constants.h"

#include <mutex>

#include "common/env.h"

#ifndef ORVANE_DEFAULT_FIREBASE_API_KEY
#define ORVANE_DEFAULT_FIREBASE_API_KEY ""
#endif

namespace orvane {
namespace {

// Cuts to the span between the first and last character that is not a blank: "  b-1  " has begin 2
// and end 4, so three characters remain. A text of blanks only must leave early, because substr
// would throw on npos.
std::string trimmed(std::string text) {
  const auto* blanks = " \t\r\n\f\v";
  const auto begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

// Unset, empty and blank-only variables are treated alike: each yields the fallback.
std::string start_setting(const char* name, std::string_view fallback) {
  std::string value = trimmed(env::launch(name).value_or(""));
  return value.empty() ? std::string(fallback) : value;
}

std::string without_trailing_slash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

const ServiceEndpoints& start_endpoints() {
  // A function-local static is initialised exactly once even when several threads arrive together,
  // so the four settings are read as one set. Only the two origins lose their trailing slashes;
  // the other two are complete endpoints.
  static const ServiceEndpoints endpoints{
      without_trailing_slash(start_setting("PLAYMETRICS_API_BASE", DEFAULT_API_BASE)),
      without_trailing_slash(start_setting("PLAYMETRICS_APP_ORIGIN", DEFAULT_APP_ORIGIN)),
      start_setting("PLAYMETRICS_IDENTITY_TOOLKIT_URL", DEFAULT_IDENTITY_TOOLKIT),
      start_setting("PLAYMETRICS_SECURE_TOKEN_URL", DEFAULT_SECURE_TOKEN),
  };
  return endpoints;
}

std::mutex override_mutex;
std::optional<ServiceEndpoints> override_endpoints;  // guarded by override_mutex

}  // namespace

// Returns a copy, so the caller's strings outlive a later change of the override. While an
// override is set, the start settings are not read at all.
ServiceEndpoints service_endpoints() {
  {
    std::lock_guard lock(override_mutex);
    if (override_endpoints) return *override_endpoints;
  }
  return start_endpoints();
}

std::string API_BASE() { return service_endpoints().api_base; }
std::string APP_ORIGIN() { return service_endpoints().app_origin; }
std::string IDENTITY_TOOLKIT() { return service_endpoints().identity_toolkit; }
std::string SECURE_TOKEN() { return service_endpoints().secure_token; }

// Kept apart from the endpoints, so a test override leaves it unchanged.
const std::string& BUILD_VERSION() {
  static const std::string value =
      start_setting("PLAYMETRICS_BUILD_VERSION", DEFAULT_BUILD_VERSION);
  return value;
}

std::string_view DEFAULT_FIREBASE_API_KEY() { return ORVANE_DEFAULT_FIREBASE_API_KEY; }

void set_service_endpoints_for_testing(std::optional<ServiceEndpoints> endpoints) {
  std::lock_guard lock(override_mutex);
  override_endpoints = std::move(endpoints);
}

}  // namespace orvane
