// What a background check has to tell the manager on the desktop, decided
// from what the check left behind: the dashboard data document before and
// after the run, and the run's error. At most one notice per kind per check,
// in this order:
//   "drafts"   drafts to review that were not in the document before;
//   "sent"     actions sent automatically during the run (auto_sent);
//   "verify"   deliveries that became "unknown": sent or not, PlayMetrics
//              must be checked before anything is sent again;
//   "short"    games starting within 48 hours with fewer players available
//              than a game needs, each announced once per process;
//   "sign_in"  the sign-in to PlayMetrics refused (changed e-mail or
//              password, a disabled account), once until a run succeeds.
// Nothing new gives no notice. Urls: the dashboard at the section that shows
// the item ("dashboard.html#drafts-card", "#gaps-card"), or the Settings page
// for a sign-in failure.
//
// check_notices is pure (memory aside): event starts are read as the
// computer's local wall clock ("date" and "time" of the dashboard event).
// CheckNotices is its shell: it asks `enabled` (the preference) first and
// hands each notice to the notifier. Neither is thread-safe: the background
// loop's thread alone calls them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/desktop_notifier.h"
#include "common/json_text.h"

namespace orvane {

inline constexpr std::int64_t kShortNoticeHorizon = 48 * 3600;

struct NoticeMemory {
  std::set<std::string> short_games;  // event ids already announced short
  bool sign_in_refused = false;       // announced, no success since
};

struct CheckRun {
  json before;                       // the data document before the run
  json after;                        // and after it (unchanged after a failure)
  std::optional<std::string> error;  // the run's error message, when it failed
};

std::vector<DesktopNotice> check_notices(const CheckRun& run, NoticeMemory& memory,
                                         std::int64_t now, const std::string& base_url);

class CheckNotices {
 public:
  CheckNotices(DesktopNotifier& notifier, std::function<bool()> enabled, std::string base_url);

  void after_check(const CheckRun& run, std::int64_t now);

 private:
  DesktopNotifier& notifier_;
  std::function<bool()> enabled_;
  std::string base_url_;
  NoticeMemory memory_;
};

}  // namespace orvane
