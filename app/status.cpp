#include "app/status.h"

#include <algorithm>
#include <cmath>

#include "agent/ai_spend.h"
#include "app/account_settings.h"
#include "app/autostart.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "common/time_util.h"
#include "storage/storage.h"

namespace orvane {
namespace {

double minutes_one_decimal(std::int64_t seconds) {
  return std::round(static_cast<double>(seconds) / 60.0 * 10.0) / 10.0;
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

}  // namespace

json status_object(const Assistant& ops, const RunRecordView& runs) {
  const AccountSettings account = account_settings();  // merges the settings file
  const json state = agent::load_state();
  std::vector<std::string> kinds = ops.auto_send_kinds();
  std::sort(kinds.begin(), kinds.end());

  json status = json::object();
  status["api_version"] = 2;
  status["configured"] = account.configured;
  status["email"] = account.email;
  status["has_key"] = ops.ai_configured();
  status["last_run"] = state.value("last_run", json());
  status["baseline_set"] = truthy(state.value("last_ts", json()));
  status["background"] = autostart_names(desktop_program());
  status["auto_minutes"] = minutes_one_decimal(refresh_period_seconds());
  status["inbox_minutes"] = minutes_one_decimal(std::max<std::int64_t>(0, inbox_period_seconds()));
  status["last_auto"] = runs.feed ? json(runs.feed->at) : json();
  status["last_auto_ok"] = runs.feed ? json(runs.feed->ok) : json();
  status["last_auto_error"] = runs.feed ? optional_text(runs.feed->error) : json();
  status["last_inbox"] = runs.watch ? json(runs.watch->at) : json();
  status["last_inbox_ok"] = runs.watch ? json(runs.watch->ok) : json();
  status["last_inbox_error"] = runs.watch ? optional_text(runs.watch->error) : json();
  status["last_inbox_summary"] = optional_text(runs.inbox_summary);
  status["auto_send"] = ops.auto_send_enabled();
  status["auto_send_kinds"] = kinds;
  status["auto_send_all_kinds"] = ops.all_auto_send_kinds;
  status["prefs"] = ops.load_prefs();
  status["pref_tones"] = ops.pref_tones;
  // This month's model calls and their estimated cost (the demo model's free).
  json spend = agent::month_record(json_member(state, "ai_month"), today().substr(0, 7));
  spend["estimate"] = agent::spend_text(spend["microdollars"].get<long long>());
  status["ai_month"] = spend;
  status["demo"] = flag("PLAYMETRICS_MOCK");
  return status;
}

}  // namespace orvane
