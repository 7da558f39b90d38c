/*
 * Runs reconcile_deliveries and verify_delivery against a real ledger file and a mock service. The
 * fixture makes uncertain attempts by letting a send end in a time-out, with or without the
 * message reaching the mock store, and then looks for them with a new client. One test writes
 * ledger rows directly and checks what the document takes from them; the others check the outcome
 * of a look on the action and, for new attempts, on the row. The tests share the fixture's clock
 * and files, so ledger keys and times can be predicted.
 */
#include "agent/delivery_check.h"

#include <gtest/gtest.h>

#include "agent/actions.h"
#include "agent/delivery_ledger.h"
#include "agent/testing/agent_test_world.h"
#include "common/json_util.h"
#include "playmetrics_mcp/client.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using testing::DemoWorld;
using testing::kManagerEmail;
using testing::team_relay;

class DeliveryCheck : public DemoWorld {
 protected:
  fs::path ledger_path() const { return delivery_ledger_path(data_path(files_)); }
  std::string key(const json& action) const { return action_delivery_key(action, kManagerEmail); }
  // A send whose answer never came back: the service has the message when
  // `reached`, the ledger row stays "unknown" either way.
  json uncertain_send(json action, const std::string& text, bool reached) {
    // With `reached` the message is stored first and the 504 thrown after it, so deliver_action
    // sees the same failure in both cases and just the store differs.
    log_->on_send = [this, reached](const json& body) {
      if (reached) MockStore(mock_, clock_).handle("POST", "/comm/messages", nullptr, body);
      throw ApiError("gateway time-out", 504);
    };
    EXPECT_THROW(deliver_action(action, text, clock_, files_), AgentError);
    // Cleared so that a later send does not run into this time-out.
    log_->on_send = nullptr;
    EXPECT_EQ(action["delivery_state"], "unknown");
    return action;
  }
  CheckOutcome look(json& action) {
    PlayMetricsClient client;
    return verify_delivery(action, client, clock_, files_);
  }
};

TEST_F(DeliveryCheck, TheDocumentTakesTheLedgersWord) {
  json fresh = team_relay();
  EXPECT_EQ(reconcile_deliveries(fresh, files_), 0u);
  EXPECT_FALSE(fs::exists(ledger_path()));  // nothing made just to read

  struct Case {
    const char* name;
    const char* row;  // "" for no row
    json expect;      // members the action must then hold
  };
  const Case cases[] = {
      {"no row", "", json::object()},
      {"reserved",
       "sending",
       {{"delivery_state", "sending"}, {"attempted_at", "2025-03-06T11:00:00Z"}}},
      {"unknown",
       "unknown",
       {{"delivery_state", "unknown"}, {"attempted_at", "2025-03-06T11:00:00Z"}}},
      {"sent",
       "sent",
       {{"delivery_state", "sent"},
        {"sent_at", "2025-03-06T11:00:09Z"},
        {"message_id", "70001"},
        {"auto_sent", true},
        {"sent_subject", "Fields"}}},
  };
  json document = {{"team_id", 999001}, {"actions", json::array()}};
  for (const Case& c : cases) {
    json action = team_relay();
    action["id"] = c.name;
    // The draft is part of the delivery key, so a different text gives each case its own row; with
    // equal drafts the second reserve would return false.
    action["draft"] = std::string("Team, ") + c.name + ".";
    document["actions"].push_back(action);
    if (*c.row == '\0') continue;
    DeliveryLedger ledger(ledger_path());
    // All rows are reserved as "auto", yet auto_sent is expected on the sent case alone, since
    // reconcile_deliveries adds it just for sent rows.
    ASSERT_TRUE(ledger.reserve(key(action), "2025-03-06T11:00:00Z", "auto",
                               R"({"subject": "Fields", "body": "x"})"));
    if (std::string(c.row) == "unknown") ledger.mark_unknown(key(action));
    if (std::string(c.row) == "sent")
      ledger.mark_sent(key(action), "2025-03-06T11:00:09Z", "70001");
  }
  // A question is not a whole-team delivery, so it must come back exactly as it was put in.
  json question = team_relay();
  question["category"] = "question";
  document["actions"].push_back(question);
  // Three are the reserved, unknown and sent cases; the action without a row and the question do
  // not count.
  EXPECT_EQ(reconcile_deliveries(document, files_), 3u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const json& action = document["actions"][i];
    if (cases[i].expect.empty()) {
      EXPECT_FALSE(action.contains("delivery_state"));
    }
    for (const auto& [k, v] : cases[i].expect.items()) EXPECT_EQ(action.value(k, json()), v) << k;
  }
  EXPECT_EQ(document["actions"].back(), question);
  EXPECT_EQ(reconcile_deliveries(document, files_), 0u);  // nothing more to change
}

TEST_F(DeliveryCheck, ALookFindsWhatReachedTheTeamAndOnlyThat) {
  // Reached, with the manager's edited text (the document never learnt it).
  json reached = uncertain_send(team_relay(), "Subject: Fields\nGrass closed <Tue>.", true);
  const json stored_message = store()["messages"].back();
  EXPECT_EQ(look(reached), CheckOutcome::found);
  EXPECT_EQ(reached["delivery_state"], "sent");
  EXPECT_EQ(reached["message_id"], stored_message["id"]);
  EXPECT_EQ(reached["verified"], true);
  EXPECT_EQ(reached["sent_at"], stored_message["sent_at"]);
  EXPECT_EQ(reached["sent_subject"], "Fields");
  DeliveryLedger ledger(ledger_path());
  // The key comes from an untouched team_relay(), not from the edited text: a delivery is
  // identified by its stored draft, whatever was finally sent.
  EXPECT_EQ(ledger.row(key(team_relay()))->state, "sent");
  EXPECT_EQ(ledger.row(key(team_relay()))->message_id, id_text(stored_message["id"]));
  EXPECT_EQ(look(reached), CheckOutcome::not_needed);

  // Never reached: not found, and it stays uncertain until the manager decides.
  json lost = team_relay();
  // The new draft matters as well as the id: the first attempt's row already holds the old draft's
  // key, and a taken key is refused.
  lost["id"] = "lost";
  lost["draft"] = "Team, practice moved to turf.";
  lost = uncertain_send(lost, lost["draft"], false);
  EXPECT_EQ(look(lost), CheckOutcome::not_found);
  EXPECT_EQ(lost["delivery_state"], "unknown");
  EXPECT_EQ(lost["check_result"], "not found");
  EXPECT_EQ(lost["checked_at"], "2025-03-06T12:00:00Z");
  EXPECT_EQ(ledger.row(key(lost))->state, "unknown");

  // The service down: no verdict either way.
  log_->fail_prefix = {"/comm/messages/updates"};
  // The copy still carries "not found" from the look before, so this also shows that a failed look
  // replaces an older result.
  json down = lost;
  EXPECT_EQ(look(down), CheckOutcome::failed);
  EXPECT_EQ(down["check_result"], "could not check");
  EXPECT_EQ(down["check_error"], "service down");
  EXPECT_EQ(log_->sends, 2);  // only the two original attempts ever reached the service
}

TEST_F(DeliveryCheck, ARowOfAnOlderLedgerIsLookedForByItsDraft) {
  json action = team_relay();
  {
    DeliveryLedger ledger(ledger_path());
    // An empty `how` and the default empty message read back just as the null columns of a widened
    // ledger do. The block closes this connection before reconcile_deliveries opens its own.
    ASSERT_TRUE(ledger.reserve(key(action), "2025-03-06T11:59:00Z", ""));
  }
  MockStore(mock_, clock_)
      .handle("POST", "/comm/messages", nullptr,
              {{"title", "Team update"},
               {"body", "Team, grass fields are closed Tuesday."},
               {"recipient_list", {1}},
               {"extra", {{"team_tags", {999001}}}}});
  json document = {{"actions", {action}}};
  // The row is still "sending", which the document takes over together with its time; without that
  // state the look below would answer not_needed.
  EXPECT_EQ(reconcile_deliveries(document, files_), 1u);
  // With no stored message, the subject and body to match come from the draft, and the recipient
  // list to match is empty.
  EXPECT_EQ(look(document["actions"][0]), CheckOutcome::found);
}

}  // namespace
}  // namespace orvane::agent
