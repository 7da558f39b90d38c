// The background refresh and watch loop: while the local app runs, one thread
// refreshes the dashboard feed every REFRESH_SECONDS and runs the watch pass
// every INBOX_SECONDS (never when that is 0), each under the feed lock (taken
// anew for each run), and records each outcome in the background run record
// with a console line ("auto-refresh: N events", "auto-refresh failed: ...",
// "auto inbox check: <summary>", "auto inbox check failed: ...").
//
// BackgroundLoop holds the schedule and is driven by `begin` and `tick` with
// the time, so tests run it without threads or sleeping. `start_background_loop`
// runs the real one: 15 s after start the first tick, then one every 30 s, on
// a detached thread that ends with the process. Errors of a run never end the
// loop; a failed run waits its full period like a successful one. Due times do
// not move while the account is not configured (or, for the watch, no AI is
// set), so a held-back run happens at the first tick after that changes.
// After each run, with `notices` given, the data document as the run found it
// and as it left it (both read under the same hold of the feed lock) and the
// run's error go to CheckNotices, outside the lock (check_notices.h).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/assistant.h"
#include "app/check_notices.h"
#include "app/run_record.h"
#include "common/json_text.h"

namespace orvane {

struct LoopSettings {
  std::int64_t refresh_seconds = 90 * 60;  // at least 15
  std::int64_t inbox_seconds = 180 * 60;   // 0: no watch pass
};

// "%s msg, %s alert, %s sched, %s to review" from a watch result's
// new_messages, notifications, schedule_changes and actions (0 when absent or
// null).
std::string inbox_summary(const json& watch_result);

class BackgroundLoop {
 public:
  struct Seams {
    const Assistant* ops = nullptr;         // required
    BackgroundRunRecord* record = nullptr;  // required
    std::mutex* feed_lock = nullptr;        // required
    std::function<bool()> configured;       // e-mail and password set (settings merged)
    std::function<void(std::string_view)> console;
    CheckNotices* notices = nullptr;      // null: no desktop notifications
    std::function<json()> load_document;  // default: the dashboard data document
  };

  BackgroundLoop(LoopSettings settings, Seams seams);

  // Sets the due times when the loop begins ticking at `now`: the feed at
  // once, the watch after min(60, max(20, inbox_seconds)) seconds.
  void begin(double now);
  // One tick at `now`: the feed when due, then the watch when due.
  void tick(double now);

 private:
  void run_feed(double now);
  void run_watch(double now);
  // Runs `run` under the feed lock, with the document read before and after
  // it when notices are wanted; rethrows what `run` throws.
  void guarded(const std::function<void()>& run, CheckRun& check);
  void tell(CheckRun& check, double now);

  LoopSettings settings_;
  Seams seams_;
  double feed_due_ = 0;
  double watch_due_ = 0;
};

// Starts the real loop on its own detached thread and returns at once.
// `base_url` (the local app's address) leads the notices' links; empty: no
// desktop notifications.
void start_background_loop(const std::string& base_url = "");

}  // namespace orvane
