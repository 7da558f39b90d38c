// Desktop notifications as a desktop receives them: a private session bus
// with the tests' own notification server, the background loop's checks over
// a fake assistant, and libnotify in between. Each test runs in its own
// process (CTest), so GLib's one session connection belongs to one bus.
#include "app/desktop_notifier.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "app/background_loop.h"
#include "common/env.h"
#include "playmetrics_mcp/api_error.h"
#include "tests/fakes/fake_notification_server.h"
#include "tests/support/background_process.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

// GLib and GDBus keep some allocations of their worker thread until the
// process ends, unfreed by design; they are not this program's leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libgobject-2.0.so\nleak:libnotify.so\n";
}

namespace orvane {
namespace {

using namespace std::chrono_literals;
constexpr const char* kBase = "http://127.0.0.1:8765/";
constexpr double kStart = 1767225600.0;

// A loop whose watch pass turns `document` into `next`.
struct NoticeRig {
  explicit NoticeRig(DesktopNotifier& notifier)
      : notices(
            notifier, [this] { return enabled; }, kBase) {
    ops.ai_configured = [] { return true; };
    ops.build_feed = [](bool) -> json { return {{"events", 0}}; };
    ops.run_watch = [this](bool) -> json {
      if (watch_error) throw ApiError(*watch_error);
      document = next;
      return {{"status", "ok"}};
    };
    BackgroundLoop::Seams seams;
    seams.ops = &ops;
    seams.record = &record;
    seams.feed_lock = &lock;
    seams.configured = [] { return true; };
    seams.console = [](std::string_view) {};
    seams.notices = &notices;
    seams.load_document = [this] { return document; };
    loop.emplace(LoopSettings{.refresh_seconds = 3600, .inbox_seconds = 60}, std::move(seams));
    loop->begin(kStart);
  }

  Assistant ops;
  BackgroundRunRecord record;
  std::mutex lock;
  bool enabled = true;
  std::optional<std::string> watch_error;
  json document = json::object();
  json next = json::object();
  CheckNotices notices;
  std::optional<BackgroundLoop> loop;
};

json draft(const char* id, const char* subject) {
  return {{"id", id}, {"subject", subject}, {"draft", "x"}};
}

class OnAPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      bus_.emplace();
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << e.what();
    }
    env::set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }
  std::optional<testing::SessionBus> bus_;
};

TEST_F(OnAPrivateBus, EachCheckShowsOneNoticePerKindAndAClickOpensItsPage) {
  testing::FakeNotificationServer server(bus_->address());
  std::mutex opened_lock;
  std::vector<std::string> opened;
  LibnotifyNotifier notifier([&](const std::string& url) {
    std::lock_guard hold(opened_lock);
    opened.push_back(url);
  });
  NoticeRig rig(notifier);

  rig.next = {{"actions",
               {draft("a1", "<b>Kit</b> colour & Saturday?"),
                draft("a2", "Carpool"),
                {{"id", "a3"},
                 {"subject", "Field moved"},
                 {"auto_sent", true},
                 {"delivery_state", "sent"}}}}};
  rig.loop->tick(kStart + 60);  // feed and watch: two checks
  notifier.flush();
  ASSERT_TRUE(server.wait_for_calls(2));
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(notifier.shown(), 2u);
  EXPECT_EQ(calls[0].app_name, "Orvane");
  EXPECT_EQ(calls[0].icon, "orvane");
  EXPECT_EQ(calls[0].summary, "2 drafts to review");
  EXPECT_EQ(calls[0].body, "&lt;b&gt;Kit&lt;/b&gt; colour &amp; Saturday?\nCarpool");
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open in Orvane"}));
  EXPECT_EQ(calls[0].text_hints["desktop-entry"], "orvane");
  EXPECT_EQ(calls[1].summary, "1 message sent to the team for you");

  server.click(calls[0].id);
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard hold(opened_lock);
    return !opened.empty();
  }));
  {
    std::lock_guard hold(opened_lock);
    EXPECT_EQ(opened, std::vector<std::string>{std::string(kBase) + "dashboard.html#drafts-card"});
  }

  // Nothing new, then switched off: nothing more reaches the server.
  rig.loop->tick(kStart + 120);
  rig.enabled = false;
  rig.next["actions"].push_back(draft("a4", "Snacks"));
  rig.loop->tick(kStart + 180);
  notifier.flush();
  EXPECT_EQ(server.calls().size(), 2u);

  // A refused sign-in: once, pointing at Settings.
  rig.enabled = true;
  rig.watch_error = "Firebase sign-in failed (check PLAYMETRICS_EMAIL / PLAYMETRICS_PASSWORD): x";
  rig.loop->tick(kStart + 240);
  rig.loop->tick(kStart + 300);
  notifier.flush();
  ASSERT_TRUE(server.wait_for_calls(3));
  calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].summary, "Orvane could not sign in to PlayMetrics");
}

TEST_F(OnAPrivateBus, ABusWithoutANotificationServerShowsNothing) {
  LibnotifyNotifier notifier({});
  NoticeRig rig(notifier);
  rig.next = {{"actions", {draft("a1", "Kit")}}};
  rig.loop->tick(kStart + 60);
  notifier.flush();
  EXPECT_EQ(notifier.shown(), 0u);
  EXPECT_EQ(notifier.dropped(), 1u);
  EXPECT_TRUE(rig.record.snapshot().watch->ok);
}

TEST(NoSessionBus, NothingIsShownOneDebugLineAndTheCheckGoesOn) {
  testing::TempDir runtime;
  env::unset("DBUS_SESSION_BUS_ADDRESS");
  env::set("XDG_RUNTIME_DIR", runtime.path().string());
  env::set("PLAYMETRICS_DEBUG", "1");
  LibnotifyNotifier notifier({});
  NoticeRig rig(notifier);
  rig.next = {{"actions", {draft("a1", "Kit")}}};
  ::testing::internal::CaptureStderr();
  rig.loop->tick(kStart + 60);
  rig.next["actions"].push_back(draft("a2", "More"));
  rig.loop->tick(kStart + 120);
  notifier.flush();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(notifier.shown(), 0u);
  EXPECT_EQ(notifier.dropped(), 2u);
  EXPECT_EQ(err, "[playmetrics-mcp] desktop notifications not shown: no session bus\n");
  const RunRecordView view = rig.record.snapshot();
  ASSERT_TRUE(view.watch);
  EXPECT_TRUE(view.watch->ok);
  env::unset("PLAYMETRICS_DEBUG");
}

}  // namespace
}  // namespace orvane
