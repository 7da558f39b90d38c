// The manager's "It was not sent: send it now" through the send route, over
// a fake assistant: it goes out only after a look made now found nothing.
#include "app/send_action.h"

#include <gtest/gtest.h>

#include "common/env.h"
#include "storage/storage.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

class Resend : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("HOME", home_.path().string());
    env::unset("PLAYMETRICS_EMAIL");
    json action = {{"id", "a"},
                   {"src_id", "m-1"},
                   {"category", "relay"},
                   {"audience", "team"},
                   {"to", "the team"},
                   {"draft", "Bring water."},
                   {"team_id", 12},
                   {"delivery_state", "unknown"},
                   {"drafted_at", "2026-01-01T00:00:00Z"}};
    agent::atomic_json(agent::agent_files().dashboard_data,
                       {{"team_id", 12}, {"actions", {action}}});
    ops_ = assistant();
    ops_.reconcile_deliveries = [](json&) { return std::size_t{0}; };
    ops_.still_fresh = [](json&, const json&, std::int64_t) { return true; };
    ops_.verify_delivery = [this](json& a) {
      a["checked_at"] = "2026-01-01T01:00:00Z";
      return look_;
    };
    ops_.resend_action = [this](json& a, const std::string& text) -> json {
      resent_.push_back(text);
      a["delivery_state"] = "sent";
      return {{"id", 5}};
    };
    ops_.deliver_action = [](json&, const std::string&) -> json {
      throw std::runtime_error("Already sent or delivery needs verification in PlayMetrics.");
    };
  }
  json payload(bool resend) {
    json stored = agent::load_prev_data()["actions"][0];
    json p = {{"action_id", "a"},
              {"revision", ops_.action_revision(stored)},
              {"approved", true},
              {"draft", "Bring water!"}};
    if (resend) p["resend"] = true;
    return p;
  }

  testing::TempDir home_;
  Assistant ops_;
  std::mutex lock_;
  std::string look_ = "not found";
  std::vector<std::string> resent_;
};

TEST_F(Resend, OnlyAfterALookNowFindsNothing) {
  const struct {
    const char* look;
    const char* error;  // "" when it is sent
  } cases[] = {
      {"found",
       "It had already reached the team: Orvane found it among your sent messages in "
       "PlayMetrics, so it was not sent again."},
      {"could not check",
       "Orvane could not look in PlayMetrics, so nothing was sent. Try again in a moment."},
      {"not found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.look);
    look_ = c.look;
    json answer = send_action(payload(true), ops_, lock_);
    EXPECT_EQ(answer["ok"], *c.error == '\0');
    if (*c.error != '\0') {
      EXPECT_EQ(answer["error"], c.error);
    }
    // The look is recorded in the document either way.
    EXPECT_EQ(agent::load_prev_data()["actions"][0]["checked_at"], "2026-01-01T01:00:00Z");
  }
  EXPECT_EQ(resent_, std::vector<std::string>{"Bring water!"});

  // "resend" must be a boolean; a plain approval never resends.
  json odd = payload(true);
  odd["resend"] = "true";
  EXPECT_EQ(send_action(odd, ops_, lock_)["error"],
            "Explicit approval and the exact message are required.");
  EXPECT_EQ(send_action(payload(false), ops_, lock_)["ok"], false);
  EXPECT_EQ(resent_.size(), 1u);
}

}  // namespace
}  // namespace orvane
