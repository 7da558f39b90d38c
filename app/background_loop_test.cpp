/*
 * Drives BackgroundLoop with hand-picked times over fake operations and compares what ran, what
 * was printed and what the run record holds. The loop tests build a LoopRig, call `begin` once and
 * then `tick` with rising times, so the due-time arithmetic can be checked to the second without
 * threads or sleeping. The fakes append to `runs`, the console seam appends to `lines`, and flags
 * on the rig switch configuration and failures between ticks. The last test leaves the loop aside
 * and uses a real thread to check that record snapshots stay consistent during writes.
 */
#include "app/background_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "playmetrics_mcp/api_error.h"

namespace orvane {
namespace {

constexpr double kStart = 1767225600.0;  // 2026-01-01T00:00:00Z

// A loop over fakes that records what ran and what was printed.
struct LoopRig {
  // The fakes and seams capture `this` and addresses of members, so a rig must stay where it was
  // built.
  explicit LoopRig(LoopSettings settings) {
    ops.ai_configured = [this] { return has_ai; };
    ops.build_feed = [this](bool reset) -> json {
      EXPECT_FALSE(reset);
      EXPECT_FALSE(lock.try_lock()) << "the feed runs under the feed lock";
      // Noted before the possible throw, so `runs` lists failed attempts as well as successful
      // ones.
      runs.push_back("feed");
      if (feed_error) throw ApiError("PlayMetrics is down.");
      return {{"status", "ok"}, {"events", 4}};
    };
    ops.run_watch = [this](bool reset) -> json {
      EXPECT_FALSE(reset);
      EXPECT_FALSE(lock.try_lock()) << "the watch runs under the feed lock";
      runs.push_back("watch");
      if (watch_error) throw std::runtime_error("model overloaded");
      return {{"status", "ok"}, {"new_messages", 2}, {"schedule_changes", 1}, {"actions", 3}};
    };
    BackgroundLoop::Seams seams;
    seams.ops = &ops;
    seams.record = &record;
    seams.feed_lock = &lock;
    seams.configured = [this] { return configured; };
    seams.console = [this](std::string_view line) { lines.emplace_back(line); };
    loop.emplace(settings, std::move(seams));
  }

  Assistant ops;
  BackgroundRunRecord record;
  std::mutex lock;
  bool configured = true;
  bool has_ai = true;
  bool feed_error = false;
  bool watch_error = false;
  std::vector<std::string> runs;
  std::vector<std::string> lines;
  // Optional because the loop can be built only once the constructor body has wired the seams.
  // Declared last, it is destroyed before the operations, record and lock it points to.
  std::optional<BackgroundLoop> loop;
};

TEST(InboxSummary, AMissingOrNullCountIsZero) {
  const std::pair<json, const char*> rows[] = {
      {{{"new_messages", 2}, {"notifications", 1}, {"schedule_changes", 0}, {"actions", 3}},
       "2 msg, 1 alert, 0 sched, 3 to review"},
      {{{"status", "baseline_set"}}, "0 msg, 0 alert, 0 sched, 0 to review"},
      {{{"new_messages", nullptr}, {"actions", 4}}, "0 msg, 0 alert, 0 sched, 4 to review"},
      {json::array(), "0 msg, 0 alert, 0 sched, 0 to review"},
  };
  for (const auto& [result, line] : rows) {
    SCOPED_TRACE(dumps_line(result));
    EXPECT_EQ(inbox_summary(result), line);
  }
}

TEST(BackgroundLoop, FeedFirstThenWatchOnTheirOwnCadences) {
  LoopRig rig({.refresh_seconds = 90 * 60, .inbox_seconds = 180 * 60});
  rig.loop->begin(kStart);
  rig.loop->tick(kStart);  // feed due at once, watch after 60 s
  rig.loop->tick(kStart + 30);
  rig.loop->tick(kStart + 60);
  rig.loop->tick(kStart + 90 * 60);  // feed again
  // The feed ran at 5400 s, so it is due again at 10800; the watch ran at 60 s and is due at
  // 10860. This tick at 10859 therefore runs the feed alone, and the next one the watch alone.
  rig.loop->tick(kStart + 60 + 180 * 60 - 1);
  rig.loop->tick(kStart + 60 + 180 * 60);
  EXPECT_EQ(rig.runs, (std::vector<std::string>{"feed", "watch", "feed", "feed", "watch"}));
  ASSERT_GE(rig.lines.size(), 2u);
  EXPECT_EQ(rig.lines[0], "auto-refresh: 4 events");
  EXPECT_EQ(rig.lines[1], "auto inbox check: 2 msg, 0 alert, 1 sched, 3 to review");

  const RunRecordView view = rig.record.snapshot();
  ASSERT_TRUE(view.feed && view.watch);
  EXPECT_EQ(view.feed->at, "2026-01-01T03:00:59Z");  // the third run, due at 03:00
  EXPECT_TRUE(view.feed->ok);
  EXPECT_FALSE(view.feed->error);
  EXPECT_EQ(view.watch->at, "2026-01-01T03:01:00Z");
  EXPECT_EQ(view.inbox_summary, "2 msg, 0 alert, 1 sched, 3 to review");
}

TEST(BackgroundLoop, WatchDueTimeFollowsTheInboxPeriod) {
  const struct {
    std::int64_t inbox_seconds;
    std::vector<double> ticks;  // seconds after begin
    std::vector<std::string> runs;
  } cases[] = {
      {0, {0, 60, 3600}, {"feed"}},                                    // off: never a watch
      {15, {0, 19, 20, 50, 80}, {"feed", "watch", "watch", "watch"}},  // 0.25 min: every tick
      {180 * 60, {0, 59, 60}, {"feed", "watch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inbox_seconds);
    LoopRig rig({.refresh_seconds = 90 * 60, .inbox_seconds = c.inbox_seconds});
    rig.loop->begin(kStart);
    for (double t : c.ticks) rig.loop->tick(kStart + t);
    EXPECT_EQ(rig.runs, c.runs);
  }
}

TEST(BackgroundLoop, HeldBackRunsHappenAtTheFirstTickAfterTheirCondition) {
  LoopRig rig({.refresh_seconds = 90 * 60, .inbox_seconds = 180 * 60});
  rig.configured = false;
  rig.has_ai = false;
  rig.loop->begin(kStart);
  rig.loop->tick(kStart);
  // Both runs are long overdue here but held back. Their due times stay put, which is why one tick
  // after the condition changes is enough below.
  rig.loop->tick(kStart + 3600);
  EXPECT_TRUE(rig.runs.empty());
  EXPECT_FALSE(rig.record.snapshot().feed);

  rig.configured = true;  // setup done: the feed runs at the next tick, the watch still waits
  rig.loop->tick(kStart + 3630);
  EXPECT_EQ(rig.runs, (std::vector<std::string>{"feed"}));
  EXPECT_FALSE(rig.record.snapshot().watch);

  rig.has_ai = true;
  rig.loop->tick(kStart + 3660);
  EXPECT_EQ(rig.runs, (std::vector<std::string>{"feed", "watch"}));
}

TEST(BackgroundLoop, FailuresAreRecordedAndWaitTheirFullPeriod) {
  LoopRig rig({.refresh_seconds = 900, .inbox_seconds = 900});
  rig.loop->begin(kStart);
  // The watch is first due at min(60, max(20, 900)) = 60, so this tick runs both. The next due
  // time is 960, and after the failures there it is 1860.
  rig.loop->tick(kStart + 60);  // feed and watch both due: feed first
  rig.feed_error = true;
  rig.watch_error = true;
  rig.loop->tick(kStart + 960);
  rig.loop->tick(kStart + 1000);  // nothing retried early
  rig.loop->tick(kStart + 1860);
  EXPECT_EQ(rig.runs,
            (std::vector<std::string>{"feed", "watch", "feed", "watch", "feed", "watch"}));

  const RunRecordView view = rig.record.snapshot();
  EXPECT_FALSE(view.feed->ok);
  // The record puts the error's type name before the message, while the console line carries the
  // message alone.
  EXPECT_EQ(view.feed->error, "ApiError: PlayMetrics is down.");
  EXPECT_EQ(view.feed->at, "2026-01-01T00:31:00Z");
  EXPECT_FALSE(view.watch->ok);
  EXPECT_EQ(view.watch->error, "runtime_error: model overloaded");
  // A failed pass keeps the last good summary.
  EXPECT_EQ(view.inbox_summary, "2 msg, 0 alert, 1 sched, 3 to review");
  EXPECT_EQ(rig.lines.back(), "auto inbox check failed: model overloaded");
  // The feed precedes the watch within a tick, so its failure is the last line but one.
  EXPECT_EQ(rig.lines[rig.lines.size() - 2], "auto-refresh failed: PlayMetrics is down.");
}

TEST(BackgroundRunRecord, ReadersSeeWholeHalvesWhileTheLoopWrites) {
  BackgroundRunRecord record;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      const bool ok = i % 2 == 0;
      // Even rounds write a success without an error, odd rounds a failure with one, so a mix of
      // two writes would show up as a mismatch.
      record.record_feed({.at = ok ? "ok-time" : "bad-time",
                          .ok = ok,
                          .error = ok ? std::nullopt : std::optional<std::string>("E: x")});
    }
    done = true;
  });
  while (!done) {
    const auto view = record.snapshot();
    // A snapshot taken before the first write has no feed half yet.
    if (!view.feed) continue;
    ASSERT_EQ(view.feed->ok, view.feed->at == "ok-time");
    ASSERT_EQ(view.feed->ok, !view.feed->error.has_value());
  }
  writer.join();
}

}  // namespace
}  // namespace orvane
