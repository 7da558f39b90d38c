// The send route over a fake assistant: the manager's "It was not sent: send
// it now" goes out only after a look made now found nothing; the subject
// field and the confirmed names reach delivery; new drafts of the manager's
// own are addressed from the server's data.
#include "app/send_action.h"

#include <gtest/gtest.h>

#include "agent/actions.h"
#include "agent/addressees.h"
#include "common/env.h"
#include "storage/storage.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

// Seeds a stored document with one action and replaces the delivery calls with lambdas.
// send_action loads and writes that document itself, so the tests see its effects by loading it
// again.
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
    // Zero changes leave queue.changed false, so a write seen after a refusal comes from
    // send_action's own steps.
    ops_.reconcile_deliveries = [](json&) { return std::size_t{0}; };
    ops_.still_fresh = [](json&, const json&, std::int64_t) { return true; };
    // The mark goes on the action inside the loaded document, so it reaches the disk only if
    // send_action writes back. look_ is read at call time, which lets a test change the outcome
    // between sends.
    ops_.verify_delivery = [this](json& a) {
      a["checked_at"] = "2026-01-01T01:00:00Z";
      return look_;
    };
    ops_.resend_action = [this](json& a, const std::string& text) -> json {
      resent_.push_back(text);
      a["delivery_state"] = "sent";
      return {{"id", 5}};
    };
    // A plain approval ends here; send_action catches the throw and answers with ok false.
    ops_.deliver_action = [](json&, const std::string&) -> json {
      throw std::runtime_error("Already sent or delivery needs verification in PlayMetrics.");
    };
  }
  // Reads the stored action afresh because send_action refuses a revision that differs from the
  // current one, and an earlier call may have changed the action. The draft ends in "!" where the
  // stored one ends in ".", which shows whose text was sent.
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
  // One entry after three sends: "found" and "could not check" returned before resend_action was
  // reached.
  EXPECT_EQ(resent_, std::vector<std::string>{"Bring water!"});

  // "resend" must be a boolean; a plain approval never resends.
  json odd = payload(true);
  odd["resend"] = "true";
  EXPECT_EQ(send_action(odd, ops_, lock_)["error"],
            "Explicit approval and the exact message are required.");
  // look_ is still "not found" from the last case, so a resend would go through; the count staying
  // at 1 shows that this call took the other path.
  EXPECT_EQ(send_action(payload(false), ops_, lock_)["ok"], false);
  EXPECT_EQ(resent_.size(), 1u);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// What the page adds to an approval: the subject field and the names shown.
class SendChoices : public Resend {};

TEST_F(SendChoices, TheSubjectFieldAndTheConfirmedNamesReachDelivery) {
  std::vector<std::pair<std::string, json>> delivered;
  ops_.action_revision = [](const json& a) { return agent::action_revision(a); };
  ops_.deliver_action = [&](json& a, const std::string& text) -> json {
    // Captures confirmed_to as it stands during delivery, since send_action must set or erase it
    // before this call.
    delivered.emplace_back(text, a.value("confirmed_to", json()));
    return json::object();
  };
  json stored = agent::load_prev_data()["actions"][0];
  stored.erase("delivery_state");
  agent::atomic_json(agent::agent_files().dashboard_data, {{"team_id", 12}, {"actions", {stored}}});
  // A braced name becomes a JSON array and a bare one stays a string, so {"Laura Brennan"} is
  // accepted as a list while "Laura Brennan" is refused.
  const struct {
    json subject, to;
    bool ok;
    const char* text;
  } cases[] = {
      {nullptr, nullptr, true, "Bring water!"},
      {"Water", {"Laura Brennan"}, true, "Subject: Water\nBring water!"},
      {"Two\nlines", nullptr, false, ""},
      {7, nullptr, false, ""},
      {nullptr, "Laura Brennan", false, ""},
      {nullptr, {"Laura", 5}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dumps_line(c.subject) + " " + dumps_line(c.to));
    delivered.clear();
    json p = payload(false);
    // Null rows leave the key out, which send_action reads as no subject or no confirmed names.
    if (!c.subject.is_null()) p["subject"] = c.subject;
    if (!c.to.is_null()) p["to"] = c.to;
    json answer = send_action(p, ops_, lock_);
    EXPECT_EQ(answer["ok"], c.ok);
    if (!c.ok) {
      EXPECT_EQ(answer["error"], "Explicit approval and the exact message are required.");
      EXPECT_TRUE(delivered.empty());
      continue;
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first, c.text);
    // With no names given, confirmed_to is absent and the fake's json() fallback equals the null
    // in the row.
    EXPECT_EQ(delivered[0].second, c.to);
  }
}

TEST_F(SendChoices, ComposeAndRemindStoreDraftsTheServerAddresses) {
  // Without this function set, new drafts would be answered with can_send false.
  ops_.sendable_action = [](const json& a) { return agent::sendable_action(a); };
  agent::atomic_json(agent::agent_files().dashboard_data,
                     {{"team_id", 12},
                      {"events", {{{"id", "game-1"}, {"no_response", {"Ethan Cole"}}}}},
                      {"actions", json::array()}});
  // The refusal happens before anything is stored, so this call adds nothing to the final count.
  EXPECT_EQ(compose_action({{"subject", ""}, {"text", "Hi"}}, ops_, lock_)["ok"], false);
  json own = compose_action({{"subject", "Pizza"}, {"text", "Pizza after."}}, ops_, lock_);
  ASSERT_EQ(own["ok"], true);
  EXPECT_EQ(own["action"]["draft"], "Subject: Pizza\nPizza after.");
  EXPECT_EQ(own["action"]["can_send"], true);

  // The page names an event, never the people: they come from the stored
  // availability, and asking twice gives the one open reminder.
  json first = remind_action({{"event_id", "game-1"}, {"to", {"Everyone"}}}, ops_, lock_);
  // Matches the first reminder by category and event_id, and that one has no delivery_state text
  // yet, so it is returned instead of a new draft.
  json second = remind_action({{"event_id", "game-1"}}, ops_, lock_);
  ASSERT_EQ(first["ok"], true);
  EXPECT_EQ(first["action"]["remind_names"], json({"Ethan Cole"}));
  EXPECT_EQ(second["action"]["id"], first["action"]["id"]);
  // No stored event has this id, so the error thrown while building the reminder becomes the
  // answer.
  EXPECT_EQ(remind_action({{"event_id", "game-2"}}, ops_, lock_)["error"],
            "This event is no longer on the schedule. Refresh first.");
  // Two drafts from five calls: the Pizza message and the first reminder. The repeat reused one,
  // and the two refusals stored none.
  EXPECT_EQ(agent::load_prev_data()["actions"].size(), 2u);
}

}  // namespace
}  // namespace orvane
