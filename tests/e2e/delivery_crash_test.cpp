// kill -9 at every step of an approved send, then a restart: the draft ends
// sent, needing checking, or sendable, never sendable-looking but refused,
// and after the manager resolves it the team has the message exactly once.
//
// The send runs through the real send route, action lifecycle and delivery
// ledger in a forked child against the demo service; the child kills itself
// at the step under test. The restart is this process: the start-up
// reconciliation, the look in PlayMetrics, and the manager's decision.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "agent/actions.h"
#include "app/assistant.h"
#include "app/send_action.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/time_util.h"
#include "playmetrics_mcp/demo_backend.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/tool_args.h"
#include "storage/storage.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

enum class Step { before_reservation, after_reservation, during_send, after_send, before_write };

// The child kills itself when the step is reached. Set before the fork.
Step g_step = Step::before_reservation;
bool g_armed = false;  // the service has answered the send

// Thursday 2025-03-06 12:00 UTC, and the first reading after the service
// answered (the moment the delivery stamps sent_at) is the last one.
class KillingClock final : public Clock {
 public:
  double now() const override {
    if (g_armed) raise(SIGKILL);
    return 1741262400.0;
  }
};
const FakeClock kStoreClock{1741262400.0};

class CrashingStore final : public DemoBackend {
 public:
  CrashingStore(fs::path file, bool crash) : store_(std::move(file), kStoreClock), crash_(crash) {}
  json account() override { return store_.account(); }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    if (!crash_ || method != "POST" || path != "/comm/messages")
      return store_.handle(method, path, query, body);
    if (g_step == Step::after_reservation) raise(SIGKILL);  // it never reaches the service
    json answer = store_.handle(method, path, query, body);
    if (g_step == Step::during_send) raise(SIGKILL);  // reached; the answer is lost
    if (g_step == Step::after_send) g_armed = true;
    return answer;
  }

 private:
  MockStore store_;
  bool crash_;
};

const testing::TempDir& home() {
  static const testing::TempDir dir;
  return dir;
}

class DeliveryCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("HOME", home().path().string());
    env::set_launch_for_test("PLAYMETRICS_DASHBOARD_DATA",
                             (home() / ".halvik" / "dashboard-data.json").string());
    env::set_launch_for_test("PLAYMETRICS_WATCH_STATE", (home() / "watch.json").string());
    env::set("PLAYMETRICS_MOCK", "1");
    env::set("PLAYMETRICS_EMAIL", "dana.whitfield@example.com");
    env::set("PLAYMETRICS_ENV_FILE", (home() / "none.env").string());
    env::unset("PLAYMETRICS_AUTO_SEND");
    ASSERT_EQ(agent::agent_files().dashboard_data, home() / ".halvik" / "dashboard-data.json")
        << "the assistant's paths were fixed by an earlier test";
    fs::remove_all(agent::data_path().parent_path());
    fs::remove(agent::state_path());
    mock_ = home() / "mock.json";
    fs::remove(mock_);
    MockStore seed(mock_, kStoreClock);
    set_tools_clock(&kStoreClock);
    use_store(false);
    agent::atomic_json(agent::agent_files().dashboard_data,
                       {{"team_id", 999001}, {"actions", {draft()}}});
  }
  void TearDown() override {
    set_demo_backend_factory(nullptr);
    set_tools_clock(nullptr);
  }

  void use_store(bool crash) {
    set_demo_backend_factory([this, crash]() -> std::unique_ptr<DemoBackend> {
      return std::make_unique<CrashingStore>(mock_, crash);
    });
  }
  static json draft() {
    return {{"id", "closure"},
            {"src_id", 60002},
            {"category", "relay"},
            {"audience", "team"},
            {"to", "the team"},
            {"team_id", 999001},
            {"draft", "Team, grass fields are closed today."},
            {"drafted_at", "2025-03-06T12:00:00Z"}};
  }
  json stored_action() { return agent::load_prev_data()["actions"][0]; }
  json approve(bool resend = false) {
    json payload = {{"action_id", "closure"},
                    {"revision", ops_.action_revision(stored_action())},
                    {"approved", true},
                    {"draft", "Subject: Fields\nGrass closed <today>."}};
    if (resend) payload["resend"] = true;
    return payload;
  }
  int team_copies() {
    const MockStore store(mock_, kStoreClock);
    int n = 0;
    for (const json& m : store.state()["messages"]) n += m["title"] == "Fields";
    return n;
  }
  static std::string look_of(const json& action) {
    const std::string state = action.value("delivery_state", "");
    if (state.empty()) return "sendable";
    return state == "sent" ? "sent" : "needs checking";
  }

  // The approved send in a child that dies at `step`.
  void crash_at(Step step) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_step = step;
      use_store(true);
      Assistant ops = assistant();
      static const KillingClock clock;
      ops.deliver_action = [step](json& action, const std::string& text) {
        if (step == Step::before_reservation) raise(SIGKILL);
        json result = agent::deliver_action(action, json(text), clock, agent::agent_files());
        if (step == Step::before_write) raise(SIGKILL);
        return result;
      };
      std::mutex lock;
      send_action(approve(), ops, lock, kStoreClock);
      _exit(0);  // the step was never reached
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }

  fs::path mock_;
  Assistant ops_ = assistant();
  std::mutex lock_;
};

TEST_F(DeliveryCrash, EveryStepEndsSentCheckedOrSendableAndNeverTwice) {
  const struct {
    Step step;
    const char* name;
    const char* after_restart;  // how Home shows the draft
    const char* look;           // what the look in PlayMetrics finds ("" when none is needed)
    int copies_before;          // messages the team has before the manager acts
  } cases[] = {
      {Step::before_reservation, "before the reservation", "sendable", "", 0},
      {Step::after_reservation, "after the reservation", "needs checking", "not found", 0},
      {Step::during_send, "during the send", "needs checking", "found", 1},
      {Step::after_send, "after the send", "needs checking", "found", 1},
      {Step::before_write, "before the document write", "sent", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    crash_at(c.step);
    EXPECT_EQ(team_copies(), c.copies_before);

    reconcile_queue(ops_, lock_);  // the restart
    EXPECT_EQ(look_of(stored_action()), c.after_restart);
    if (look_of(stored_action()) == "needs checking") {
      EXPECT_TRUE(stored_action().contains("attempted_at"));
      // A plain approval of what may have gone out is refused, and says so.
      json refused = send_action(approve(), ops_, lock_, kStoreClock);
      EXPECT_EQ(refused["ok"], false);
      EXPECT_EQ(look_of(refused["action"]), "needs checking");
      const json looked = verify_action({{"action_id", "closure"}}, ops_, lock_);
      EXPECT_EQ(looked["outcome"], c.look);
    }
    if (look_of(stored_action()) == "needs checking") {
      // Not found: the manager decides it was not sent.
      json resent = send_action(approve(true), ops_, lock_, kStoreClock);
      EXPECT_EQ(resent["ok"], true) << dumps_line(resent);
    } else if (look_of(stored_action()) == "sendable") {
      EXPECT_EQ(send_action(approve(), ops_, lock_, kStoreClock)["ok"], true);
    }
    EXPECT_EQ(look_of(stored_action()), "sent");
    EXPECT_EQ(team_copies(), 1);

    // Nothing sends it again: neither an approval nor a resend.
    EXPECT_EQ(send_action(approve(), ops_, lock_, kStoreClock)["ok"], false);
    EXPECT_EQ(send_action(approve(true), ops_, lock_, kStoreClock)["ok"], false);
    EXPECT_EQ(team_copies(), 1);
    TearDown();
  }
}

}  // namespace
}  // namespace orvane
