// Replies, the manager's own messages and reminders, delivered on the demo
// team: who they reach comes only from PlayMetrics and the stored schedule,
// never from what the page or the model names.
#include "agent/addressees.h"

#include <gtest/gtest.h>

#include "agent/actions.h"
#include "agent/delivery_ledger.h"
#include "agent/testing/agent_test_world.h"
#include "playmetrics_mcp/mock_seed.h"

namespace orvane::agent {
namespace {

using testing::DemoWorld;

// Every test here judges delivery by sent_, which the on_send hook fills, so a refused action can
// be checked both for its sentence and for having posted nothing.
class Addressed : public DemoWorld {
 protected:
  void SetUp() override {
    DemoWorld::SetUp();
    log_->on_send = [this](const json& body) { sent_.push_back(body); };
  }
  // "to" is "Laura" for any message id. The refusal for 60003 still names Marco Reyes, which shows
  // that the addressee comes from src_id and not from this field.
  static json reply_to(int message_id) {
    return {{"id", "reply-" + std::to_string(message_id)},
            {"src_id", message_id},
            {"category", "question"},
            {"audience", "individual"},
            {"to", "Laura"},
            {"draft", "Arrive at 9:15 in the blue kit."},
            {"drafted_at", "2025-03-06T11:00:00Z"},
            {"team_id", mock::kTeamId}};
  }
  // The action goes in by reference because delivery writes delivery_state and sent_to into it,
  // and the tests read them afterwards.
  json deliver(json& action, const std::string& text) {
    return deliver_action(action, json(text), clock_, files_);
  }
  // Gives "" when the delivery went through. Only AgentError is caught, so a failure of another
  // kind ends the test instead of passing as a refusal.
  std::string refusal(json& action, const std::string& text) {
    try {
      deliver(action, text);
    } catch (const AgentError& error) {
      return error.what();
    }
    return "";
  }
  std::vector<json> sent_;
};

TEST_F(Addressed, AReplyGoesToTheSenderAloneOrNowhere) {
  const json recipients = store()["recipients"];
  json twice = recipients;
  // A second Laura Brennan under another id makes the name match two people, which must be refused
  // rather than settled by taking the first.
  twice.push_back({{"id", 999}, {"name", "Laura Brennan"}, {"type", "guardian"}});
  const struct {
    const char* name;
    int message_id;
    json confirmed;       // what the page says the manager confirmed
    json recipient_list;  // null: the demo's own
    const char* error;    // "" when it is sent
  } cases[] = {
      {"the parent", 60005, {"Laura Brennan"}, nullptr, ""},
      {"a sender missing from the list",
       60003,
       {"Marco Reyes"},
       nullptr,
       "Marco Reyes is not in your PlayMetrics recipient list, so Orvane cannot send this reply. "
       "Copy the reply and answer in PlayMetrics."},
      {"a page widening the send",
       60005,
       {"Laura Brennan", "Ethan Cole"},
       nullptr,
       "Who this goes to changed. Preview it again before sending."},
      {"nothing confirmed", 60005, nullptr, nullptr,
       "Who this goes to changed. Preview it again before sending."},
      {"two people of that name",
       60005,
       {"Laura Brennan"},
       twice,
       "Laura Brennan matches more than one person in your PlayMetrics recipient list, so Orvane "
       "cannot send this reply. Copy the reply and answer in PlayMetrics."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    // An answer set for one case would otherwise stay in force for the next, and the doubled
    // recipient list would spoil cases meant to use the demo's own.
    log_->answers.clear();
    if (!c.recipient_list.is_null()) log_->answers["/comm/recipients"] = c.recipient_list;
    json action = reply_to(c.message_id);
    // For a null value the key is left out altogether, so "nothing confirmed" tests an action
    // without confirmed_to, not one with an empty list.
    if (!c.confirmed.is_null()) action["confirmed_to"] = c.confirmed;
    EXPECT_EQ(refusal(action, "Subject: Saturday\nArrive at 9:15 in the blue kit."), c.error);
    if (*c.error != '\0') {
      EXPECT_TRUE(sent_.empty());
      // A refusal must come before the action is marked, so that the manager can still preview it
      // and send it later.
      EXPECT_FALSE(action.contains("delivery_state"));
      continue;
    }
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["recipient_list"], json::array({205}));
    EXPECT_EQ(sent_[0]["title"], "Saturday");
    EXPECT_EQ(action["sent_to"], "Laura Brennan");
    EXPECT_EQ(action["delivery_state"], "sent");
  }
}

TEST_F(Addressed, AtMostOnceAndNeverAutomatically) {
  json reply = reply_to(60005);
  reply["confirmed_to"] = {"Laura Brennan"};
  // Copied before the send, so it carries none of the fields delivery writes. Its refusal must
  // therefore rest on a record kept outside the action's JSON.
  json again = reply;
  deliver(reply, "Arrive at 9:15.");
  EXPECT_EQ(refusal(again, "Arrive at 9:15."), ALREADY_ATTEMPTED_MESSAGE);

  json own = make_own_message("Pizza", "Pizza after the game!", mock::kTeamId,
                              "2025-03-06T11:00:00Z", "1");
  // The braces matter: the inner pair builds one event object and the pair around it makes
  // "events" an array of one, not an object.
  json remind = make_reminder({{"team_id", mock::kTeamId},
                               {"events", {{{"id", "game-1"}, {"no_response", {"Ethan Cole"}}}}}},
                              "game-1", "2025-03-06T11:00:00Z", "2");
  remind["confirmed_to"] = {"Ethan Cole"};
  json fresh = reply_to(60005);
  // A new id and draft keep this reply apart from the one already sent, so the automatic pass
  // meets it as a fresh action.
  fresh["id"] = "reply-b";
  fresh["draft"] = "Other text";
  // With automatic sending switched on, an unchanged count says something about the kinds of
  // action; with it off, nothing would be expected to go out anyway.
  env::set("PLAYMETRICS_AUTO_SEND", "1");
  const std::size_t before = sent_.size();
  json kept = auto_send_actions(json::array({own, remind, fresh}), {}, json(), clock_.now(), clock_,
                                files_);
  EXPECT_EQ(sent_.size(), before);
  for (json& action : kept) {
    // Calls delivery directly, past the selection in auto_send_actions, so the refusal of
    // automatic mode is checked in deliver_action as well.
    EXPECT_THROW(deliver_action(action, action["draft"], clock_, files_, DeliveryMode::automatic),
                 AgentError);
  }
  EXPECT_EQ(sent_.size(), before);
}

TEST_F(Addressed, TheOwnMessageGoesToTheTeamWithItsSubject) {
  // 201 characters is one past the limit, and 42 stands for a subject that is not a string at all;
  // both get the same sentence.
  const struct {
    json subject;
    const char* error;
  } bad[] = {{"", "The subject must be one line of 1 to 200 characters."},
             {"Two\nlines", "The subject must be one line of 1 to 200 characters."},
             {std::string(201, 'x'), "The subject must be one line of 1 to 200 characters."},
             {42, "The subject must be one line of 1 to 200 characters."}};
  for (const auto& c : bad) {
    EXPECT_THROW(
        {
          try {
            make_own_message(c.subject, "Text", mock::kTeamId, "t", "1");
          } catch (const AgentError& error) {
            EXPECT_STREQ(error.what(), c.error);
            // Rethrown after its text is compared, because EXPECT_THROW must still see the
            // exception leave the block.
            throw;
          }
        },
        AgentError);
  }
  json own = make_own_message(" Pizza night ", "Pizza after the game!\nBring $5.", mock::kTeamId,
                              "2025-03-06T11:00:00Z", "1");
  EXPECT_TRUE(sendable_action(own));
  EXPECT_FALSE(team_action(own));  // never one of the automatic kinds
  // No confirmed_to is set here, unlike for a reply or a reminder, and the message still goes out.
  deliver(own, "Subject: Pizza night\nPizza after the game!\nBring $5.");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0]["title"], "Pizza night");
  EXPECT_EQ(sent_[0]["recipient_list"], json::array({1}));  // the team's one recipient
  EXPECT_EQ(sent_[0]["body"], "Pizza after the game!<br>Bring $5.");
}

TEST_F(Addressed, AReminderReachesExactlyWhoHasNotAnswered) {
  const json document = {{"team_id", mock::kTeamId},
                         {"events",
                          {{{"id", "game-8842"},
                            {"title", "vs Rangers"},
                            {"day", "Sat Mar 8"},
                            {"time", "10:00 AM"},
                            {"available", {"Noah Patel"}},
                            {"no_response", {"Ethan Cole", "Mason Reid", "Nobody Listed"}}},
                           {{"id", "practice-1"}, {"no_response", json::array()}}}}};
  // Two different reasons to refuse: practice-1 exists but its no_response list is empty, while
  // game-404 is not in the document.
  EXPECT_THROW(make_reminder(document, "practice-1", "t", "1"), AgentError);
  EXPECT_THROW(make_reminder(document, "game-404", "t", "1"), AgentError);

  json remind = make_reminder(document, "game-8842", "2025-03-06T11:00:00Z", "1");
  // The draft keeps all three names, even the one the recipient list lacks; only
  // resolve_addressees splits them into names and missing.
  EXPECT_EQ(remind["remind_names"], json({"Ethan Cole", "Mason Reid", "Nobody Listed"}));
  EXPECT_EQ(message_kind(remind), MessageKind::reminder);
  PlayMetricsClient client;
  Addressees people = resolve_addressees(remind, client);
  EXPECT_EQ(people.names, (std::vector<std::string>{"Ethan Cole", "Mason Reid"}));
  EXPECT_EQ(people.missing, std::vector<std::string>{"Nobody Listed"});

  // Only the people found are confirmed. Delivery compares this list with the one it works out
  // itself, so the missing name has no place in it.
  remind["confirmed_to"] = {"Ethan Cole", "Mason Reid"};
  deliver(remind, remind["draft"].get<std::string>());
  ASSERT_EQ(sent_.size(), 1u);
  // The ids follow the order of the names: Ethan Cole is 101 and Mason Reid is 104.
  EXPECT_EQ(sent_[0]["recipient_list"], json::array({101, 104}));
  EXPECT_EQ(sent_[0]["title"], "Are you coming? vs Rangers, Sat Mar 8 10:00 AM");
  EXPECT_EQ(remind["sent_to"], "Ethan Cole, Mason Reid");
}

}  // namespace
}  // namespace orvane::agent
