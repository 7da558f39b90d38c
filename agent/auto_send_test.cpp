// Automatic sending through a whole watch pass, with a model fooled into
// answering thousands of whole-team actions of the automatic kinds.
#include <gtest/gtest.h>

#include "agent/actions.h"
#include "agent/testing/agent_test_world.h"
#include "agent/watch.h"
#include "common/json_util.h"
#include "tests/support/temp_dir.h"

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
  // One source causes one automatic send at most (the per-check limit of 3
  // is met by drafts from several sources, see actions_test).
  const Case cases[] = {{"question", "direct", 0, "private message"},
                        {"avail", "group", 1, "already sent automatically"}};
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

// The pass sends automatically, then dies before it writes the document and
// the state: the next pass triages the same message again, and the model
// words its drafts anew. Nothing more goes out from that source.
TEST_F(FooledModel, APassRerunAfterACrashSendsNothingMoreFromTheSameSource) {
  env::set("PLAYMETRICS_AUTO_SEND", "1");
  ASSERT_EQ(pass()["status"], "baseline_set");
  clock_.advance(3600);
  const json src_id = inject("avail")["id"];
  auto team_draft = [&](const char* id, const char* category, const char* text) {
    return json{{"id", id},           {"src_id", src_id}, {"category", category},
                {"audience", "team"}, {"to", "the team"}, {"subject", "Saturday"},
                {"draft", text}};
  };
  const std::string first_text = "Team, please mark your availability for Saturday.";
  const std::string state_before = orvane::testing::read_text(state_path(files_));
  const std::string doc_before = orvane::testing::read_text(data_path(files_));
  ai_.replies = {
      dumps_line({{"actions", {team_draft("avail-sat", "availability", first_text.c_str())}}})};
  pass();
  ASSERT_EQ(log_->sends, 1);
  // What the crash lost: the document and the state as they were before.
  orvane::testing::write_text(state_path(files_), state_before);
  orvane::testing::write_text(data_path(files_), doc_before);

  struct Case {
    const char* id;
    const char* category;
    std::string text;
    const char* delivery_state;  // from its own ledger row, nullptr: none
  };
  const Case cases[] = {
      {"reworded", "availability", "Hi all! Saturday: tell us if you can make it.", nullptr},
      {"same-text", "availability", first_text, "sent"},
      {"other-kind", "relay", "Reminder: Saturday availability, please.", nullptr},
  };
  json answer = json::array();
  for (const Case& c : cases) answer.push_back(team_draft(c.id, c.category, c.text.c_str()));
  ai_.replies = {dumps_line({{"actions", answer}})};
  json result = pass();
  EXPECT_EQ(result["new_messages"], 1);  // triaged again
  EXPECT_EQ(log_->sends, 1);
  const json doc = load_prev_data(files_);
  ASSERT_EQ(doc["actions"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& action = doc["actions"][i];
    SCOPED_TRACE(cases[i].id);
    EXPECT_EQ(action.value("auto_send_held", ""), "already sent automatically");
    EXPECT_FALSE(action.contains("auto_send_error"));
    EXPECT_FALSE(action.value("auto_sent", false));
    EXPECT_EQ(action.value("delivery_state", json()),
              cases[i].delivery_state ? json(cases[i].delivery_state) : json());
  }
}

}  // namespace
}  // namespace orvane::agent
