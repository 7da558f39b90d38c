// Whether the PlayMetrics account is configured, as the setup page route and
// the status object decide it: the settings file is merged first, then each of
// PLAYMETRICS_EMAIL and PLAYMETRICS_PASSWORD is taken from the process
// environment when it holds the key, otherwise from the settings file; the
// account is configured when both are non-empty. The password itself never
// leaves this function. Thread-safe.
#pragma once

#include <string>

namespace orvane {

struct AccountSettings {
  std::string email;  // as stored (not trimmed), "" when none
  bool configured = false;
};

AccountSettings account_settings();

}  // namespace orvane
