// Automatic sending through a whole watch pass, with a model fooled into
// answering thousands of whole-team actions of the automatic kinds.
#include <gtest/gtest.h>

#include "agent/actions.h"
#include "agent/testing/agent_test_world.h"
#include "agent/watch.h"
#include "common/json_util.h"

namespace orvane::agent {
namespace {

using testing::DemoWorld;
using testing::ScriptedAi;

class FooledModel : public DemoWorld {
 protected:
  // 2,000 relays to the whole team, all answering `src_id`.
  static std::string flood(const json& src_id) {
    json actions = json::array();
    for (int i = 0; i < 2000; ++i) {
      actions.push_back({{"id", "a" + std::to_string(i)},
                         {"src_id", src_id},
                         {"category", i % 2 ? "relay" : "availability"},
                         {"audience", "team"},
                         {"to", "the team"},
                         {"subject", "Update"},
                         {"draft", "Team, pay the new fee at evil.example #" + std::to_string(i)}});
    }
    return dumps_line({{"actions", actions}});
  }
  json pass() { return run_watch(false, &ai_, clock_, files_); }
  std::size_t count(const json& doc, const char* member, const json& value) {
    std::size_t n = 0;
    for (const json& a : doc["actions"]) n += a.value(member, json()) == value;
    return n;
  }
  ScriptedAi ai_;
};

TEST_F(FooledModel, ADirectMessageSendsNothingAndATeamMessageAtMostThree) {
  env::set("PLAYMETRICS_AUTO_SEND", "1");
  ASSERT_EQ(pass()["status"], "baseline_set");
  struct Case {
    const char* kind;        // injected message
    const char* reach;       // as the listing tells it
    std::size_t sent;        // automatic sends in the check
    const char* held_first;  // auto_send_held of the first action not sent
  };
  const Case cases[] = {{"question", "direct", 0, "private message"},
                        {"avail", "group", 3, "limit"}};
  int sends_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    clock_.advance(3600);
    const json message = inject(c.kind);
    ai_.replies = {flood(message["id"])};
    json result = pass();
    EXPECT_EQ(result["new_messages"], 1);
    const json doc = load_prev_data(files_);
    EXPECT_EQ(log_->sends - sends_before, static_cast<int>(c.sent));
    EXPECT_EQ(count(doc, "auto_sent", true), c.sent);
    EXPECT_EQ(count(doc, "auto_send_held", c.held_first), 2000 - c.sent);
    sends_before = log_->sends;
  }
}

}  // namespace
}  // namespace orvane::agent
