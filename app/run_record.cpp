/*
 * Holds the latest feed and watch outcomes in one process-wide object, where each call takes the
 * same mutex for its whole body.
 */
#include "app/run_record.h"

#include <utility>

namespace orvane {

void BackgroundRunRecord::record_feed(FeedRun run) {
  std::lock_guard<std::mutex> hold(lock_);
  view_.feed = std::move(run);
}

void BackgroundRunRecord::record_watch(WatchRun run, std::optional<std::string> summary) {
  std::lock_guard<std::mutex> hold(lock_);
  view_.watch = std::move(run);
  // A run recorded without a summary, even a successful one, leaves the earlier summary standing.
  if (summary) view_.inbox_summary = std::move(summary);
}

RunRecordView BackgroundRunRecord::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return view_;
}

void BackgroundRunRecord::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  view_ = RunRecordView{};
}

BackgroundRunRecord& background_run_record() {
  static BackgroundRunRecord record;
  return record;
}

}  // namespace orvane
