#include "app/account_settings.h"

#include "common/env.h"
#include "common/settings.h"

namespace orvane {

AccountSettings account_settings() {
  load_dotenv();
  auto values = read_env();
  for (const char* key : {"PLAYMETRICS_EMAIL", "PLAYMETRICS_PASSWORD"}) {
    if (auto value = env::get(key)) values[key] = *value;
  }
  AccountSettings account;
  account.email = values["PLAYMETRICS_EMAIL"];
  account.configured = !account.email.empty() && !values["PLAYMETRICS_PASSWORD"].empty();
  return account;
}

}  // namespace orvane
