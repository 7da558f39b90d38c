#include "app/account_settings.h"

#include "common/env.h"
#include "common/settings.h"

namespace orvane {

// The settings file's values are the kept map (read_env_kept), looked up in
// place; only the two keys are copied.
AccountSettings account_settings() {
  load_dotenv();
  const auto stored = read_env_kept();
  const auto value_of = [&](const char* key) {
    if (auto value = env::get(key)) return std::move(*value);
    const auto it = stored->find(key);
    return it == stored->end() ? std::string() : it->second;
  };
  AccountSettings account;
  account.email = value_of("PLAYMETRICS_EMAIL");
  account.configured = !account.email.empty() && !value_of("PLAYMETRICS_PASSWORD").empty();
  return account;
}

}  // namespace orvane
