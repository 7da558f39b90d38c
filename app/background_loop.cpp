// The loop's own thread only ever calls begin/tick; the run record is the one
// thing it shares with request threads (see run_record.h).
#include "app/background_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "app/account_settings.h"
#include "app/feed_lock.h"
#include "common/error_name.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/time_util.h"
#include "storage/storage.h"
#include "web/browser_open.h"

namespace orvane {
namespace {

constexpr auto kFirstTickDelay = std::chrono::seconds(15);
// Due times are looked at only on a tick, so a run can start up to about this much late: one due
// 100 seconds after a tick starts at the tick near 120.
constexpr auto kTickPeriod = std::chrono::seconds(30);

// A result that is no object, a missing key and a null all read as "0", so an odd result still
// gives a full line.
std::string count_text(const json& result, const char* key) {
  const json value = result.is_object() ? result.value(key, json(0)) : json(0);
  return value.is_null() ? "0" : id_text(value);
}

}  // namespace

// Two messages, no alerts, one schedule change and three actions read "2 msg, 0 alert, 1 sched, 3
// to review".
std::string inbox_summary(const json& result) {
  return count_text(result, "new_messages") + " msg, " + count_text(result, "notifications") +
         " alert, " + count_text(result, "schedule_changes") + " sched, " +
         count_text(result, "actions") + " to review";
}

// Only these three seams have a default. ops, record and feed_lock are used without a null test,
// so the caller must set them and keep them alive as long as the loop; notices may stay null,
// which turns notices off.
BackgroundLoop::BackgroundLoop(LoopSettings settings, Seams seams)
    : settings_(settings), seams_(std::move(seams)) {
  if (!seams_.configured) seams_.configured = [] { return account_settings().configured; };
  if (!seams_.console) seams_.console = console_line;
  if (!seams_.load_document) seams_.load_document = [] { return agent::load_prev_data(); };
}

void BackgroundLoop::begin(double now) {
  // Zero is always in the past, so the feed runs on the first tick that finds the account
  // configured.
  feed_due_ = 0;
  // The first inbox check waits one inbox period held between 20 and 60 seconds: 300 gives 60, 45
  // stays 45, 5 gives 20. A period of 0 gives 20 as well, but tick never starts a check then.
  watch_due_ = now + static_cast<double>(std::min<std::int64_t>(
                         60, std::max<std::int64_t>(20, settings_.inbox_seconds)));
}

void BackgroundLoop::tick(double now) {
  bool configured = false;
  bool has_ai = false;
  try {
    configured = seams_.configured();
    // The tests run left to right, so the AI settings are not asked about without an account or
    // with inbox checks turned off.
    has_ai = configured && settings_.inbox_seconds > 0 && seams_.ops->ai_configured();
  } catch (const std::exception& error) {
    // The settings could not be read: nothing runs this tick, the next tries again.
    seams_.console("auto status failed: " + std::string(error.what()));
    return;
  }
  // The feed goes first when both are due. Both get the same time, so a slow feed run does not
  // push back the next inbox check.
  if (configured && now >= feed_due_) run_feed(now);
  if (has_ai && now >= watch_due_) run_watch(now);
}

// One hold of the feed lock covers both readings and the run, so other holders of the lock cannot
// slip a change in between and have it taken for this run's work.
void BackgroundLoop::guarded(const std::function<void()>& run, CheckRun& check) {
  std::lock_guard<std::mutex> hold(*seams_.feed_lock);
  const auto read_document = [this] {
    try {
      return seams_.load_document();
    } catch (const std::exception&) {
      // An unreadable document counts as empty: the readings serve only the notices and must not
      // fail the run.
      return json::object();
    }
  };
  if (seams_.notices != nullptr) check.before = read_document();
  try {
    run();
  } catch (const std::exception&) {
    // A run may have changed the document before it failed, so it is read again before the error
    // goes on.
    if (seams_.notices != nullptr) check.after = read_document();
    throw;
  }
  if (seams_.notices != nullptr) check.after = read_document();
}

// Called after guarded has released the feed lock, so a slow notice does not hold up requests. A
// failure here is only logged, as the run is already recorded.
void BackgroundLoop::tell(CheckRun& check, double now) {
  if (seams_.notices == nullptr) return;
  try {
    seams_.notices->after_check(check, static_cast<std::int64_t>(now));
  } catch (const std::exception& error) {
    seams_.console("desktop notice failed: " + std::string(error.what()));
  }
}

void BackgroundLoop::run_feed(double now) {
  FeedRun run;
  run.at = iso(now);
  std::string line;
  CheckRun check;
  try {
    json result;
    guarded([&] { result = seams_.ops->build_feed(false); }, check);
    run.ok = true;
    line = "auto-refresh: " + count_text(result, "events") + " events";
  } catch (const std::exception& error) {
    run.ok = false;
    run.error = describe_error(error);
    check.error = error.what();
    line = "auto-refresh failed: " + std::string(error.what());
  }
  seams_.record->record_feed(std::move(run));
  seams_.console(line);
  // Counted from the start of the tick and set after a failure too, so a failed refresh waits a
  // full period: with 600 seconds, a run at 1000 is next due at 1600 either way.
  feed_due_ = now + static_cast<double>(settings_.refresh_seconds);
  tell(check, now);
}

void BackgroundLoop::run_watch(double now) {
  WatchRun run;
  run.at = iso(now);
  // Stays empty when the check fails, so the record can tell a failure from a check that found
  // nothing, whose summary is all zeros.
  std::optional<std::string> summary;
  std::string line;
  CheckRun check;
  try {
    json result;
    guarded([&] { result = seams_.ops->run_watch(false); }, check);
    run.ok = true;
    summary = inbox_summary(result);
    line = "auto inbox check: " + *summary;
  } catch (const std::exception& error) {
    run.ok = false;
    run.error = describe_error(error);
    check.error = error.what();
    line = "auto inbox check failed: " + std::string(error.what());
  }
  seams_.record->record_watch(std::move(run), std::move(summary));
  seams_.console(line);
  watch_due_ = now + static_cast<double>(settings_.inbox_seconds);
  tell(check, now);
}

void start_background_loop(const std::string& base_url) {
  LoopSettings settings;
  settings.refresh_seconds = refresh_period_seconds();
  // A negative period becomes 0, which tick takes as inbox checks turned off.
  settings.inbox_seconds = std::max<std::int64_t>(0, inbox_period_seconds());
  // The thread is detached and outlives this call, so it takes its own copies of the settings and
  // the address.
  std::thread([settings, base_url] {
    BackgroundLoop::Seams seams;
    seams.ops = &assistant();
    seams.record = &background_run_record();
    seams.feed_lock = &feed_lock();
    // Lives as long as the process: clicks on earlier notices still open pages.
    static auto* notifier =
        new LibnotifyNotifier([](const std::string& url) { open_in_browser(url); });
    // Lives in the thread's own frame, which the endless loop below never leaves, so the pointer
    // handed to the seams stays valid. Without a base address it stays empty and guarded skips its
    // readings.
    std::optional<CheckNotices> notices;
    if (!base_url.empty()) {
      notices.emplace(
          *notifier,
          [ops = seams.ops] {
            // The preferences are loaded at each call, so a change needs no restart. A missing
            // value counts as "on"; only "off" silences the notices.
            return ops->load_prefs().value("desktop_notifications", json("on")) != "off";
          },
          base_url);
      seams.notices = &*notices;
    }
    BackgroundLoop loop(settings, std::move(seams));
    std::this_thread::sleep_for(kFirstTickDelay);
    // Called after the delay, so the wait for the first inbox check is counted from here and not
    // from the program's start.
    loop.begin(system_clock().now());
    for (;;) {
      loop.tick(system_clock().now());
      std::this_thread::sleep_for(kTickPeriod);
    }
  }).detach();
}

}  // namespace orvane
