// The background run record: the outcome of the background loop's latest feed
// refresh and watch pass, kept in memory only and reported by the status
// object. Every member starts out null.
//
// Written only by the background loop's thread, read by request threads. Each
// half (feed, watch) is replaced whole under one mutex and `snapshot` copies
// both under it, so a reader never sees one half partly written.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace orvane {

struct FeedRun {
  std::string at;  // start of the run, "YYYY-MM-DDTHH:MM:SSZ"
  bool ok = false;
  std::optional<std::string> error;  // kind and message after a failure
};

struct WatchRun {
  std::string at;
  bool ok = false;
  std::optional<std::string> error;
};

struct RunRecordView {
  std::optional<FeedRun> feed;    // nullopt before the first background refresh
  std::optional<WatchRun> watch;  // nullopt before the first background watch pass
  // The summary of the last successful watch pass; a failure keeps it.
  std::optional<std::string> inbox_summary;
};

class BackgroundRunRecord {
 public:
  void record_feed(FeedRun run);
  // A successful run with its summary, or a failure (summary untouched).
  void record_watch(WatchRun run, std::optional<std::string> summary = std::nullopt);
  RunRecordView snapshot() const;
  void clear();  // tests only

 private:
  mutable std::mutex lock_;
  RunRecordView view_;  // guarded by lock_
};

// The process-wide record.
BackgroundRunRecord& background_run_record();

}  // namespace orvane
