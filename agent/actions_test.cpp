/*
 * Checks the life of an action from revision and expiry to delivery, first on the pure functions
 * with literal JSON, then with the demo world's service, clock and files. Most tests are tables of
 * named cases. The delivery tests compare three records of one attempt: the action's members, the
 * ledger row and the number of sends the service saw. Many of them start again from a new
 * team_relay() action, as if the stored record were lost, so that only the ledger can refuse. The
 * demo clock starts at 2025-03-06T12:00:00Z, which the expected stamps rely on.
 */
#include "agent/actions.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "agent/delivery_ledger.h"
#include "agent/sent_match.h"
#include "agent/testing/agent_test_world.h"
#include "common/crypto.h"
#include "playmetrics_mcp/client.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using testing::DemoWorld;
using testing::kManagerEmail;
using testing::team_relay;

// A stamp that cannot be parsed fails the test but does not stop it; the result is then whatever
// parse_iso left in t.
std::int64_t at(const std::string& stamp) {
  std::int64_t t = 0;
  EXPECT_TRUE(parse_iso(stamp, t)) << stamp;
  return t;
}

TEST(ActionRevision, HashesTheSortedSevenMembersOnly) {
  json action = {{"urgency", "soon"},         {"id", "a"},     {"src_id", 5},
                 {"draft", "Caf\u00e9 at 9"}, {"team_id", 12}, {"audience", "team"},
                 {"category", "relay"}};
  EXPECT_EQ(action_revision(action),
            sha256_hex("{\"audience\": \"team\", \"category\": \"relay\", \"draft\": \"Caf\\u00e9 "
                       "at 9\", \"drafted_at\": null, \"id\": \"a\", \"src_id\": 5, \"team_id\": "
                       "12}"));
  json other = action;
  // urgency and quote are outside the hashed members, so editing them must leave the revision
  // alone.
  other["urgency"] = "urgent";
  other["quote"] = "something else";
  EXPECT_EQ(action_revision(other), action_revision(action));
  for (const char* key :
       {"draft", "team_id", "src_id", "audience", "category", "drafted_at", "id"}) {
    SCOPED_TRACE(key);
    json changed = action;
    // A string member gets "!" added; the numbers 5 and 12 and the absent drafted_at become "x".
    // Each of the seven members is thus really changed, and each must change the hash by itself.
    changed[key] = changed.value(key, json()).is_string()
                       ? json(changed[key].get<std::string>() + "!")
                       : json("x");
    EXPECT_NE(action_revision(changed), action_revision(action));
  }
}

// Each case patches one member of an action that is sendable as it stands, so a false result comes
// from that member alone.
TEST(TeamAction, OnlyExplicitWholeTeamMessagesOfTheSendableKinds) {
  struct Case {
    const char* name;
    json patch;
    bool sendable;
  };
  const Case cases[] = {
      {"the team", json::object(), true},
      {"Whole Team and a blank", {{"to", "Whole Team "}}, true},
      {"team", {{"to", "TEAM"}}, true},
      {"the team (U15)", {{"to", "the team (U15)"}}, false},
      {"team members", {{"to", "team members"}}, false},
      {"no to", {{"to", nullptr}}, false},
      {"individual", {{"audience", "individual"}}, false},
      {"question", {{"category", "question"}}, false},
      {"no team id", {{"team_id", nullptr}}, false},
      {"availability", {{"category", "availability"}}, true},
      {"event change", {{"category", "event_change"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json action = team_relay();
    for (const auto& [key, value] : c.patch.items()) {
      // A null in the patch means the member is taken out, not stored as null, so "no to" and "no
      // team id" test absent members.
      if (value.is_null())
        action.erase(key);
      else
        action[key] = value;
    }
    EXPECT_EQ(team_action(action), c.sendable);
  }
}

// Both games expire at noon on 9 March, whether they start at 15:00 or 23:30, because the UTC date
// alone counts. The late game also has a January drafted_at that would have expired long before,
// which shows that the start wins.
TEST(ActionExpiry, EventDayNoonOrFiveDaysOfAge) {
  json starts = {{"game-8001", "2025-03-08T15:00:00Z"},
                 {"game-8002", "2025-03-08T23:30:00Z"},
                 {"game-8003", "not a time"}};
  // A value far from the dates in the table, so a case that used the fallback by mistake would
  // stand out.
  const double fallback = 1e9;
  struct Case {
    const char* name;
    json action;
    std::string expires;
  };
  const Case cases[] = {
      {"afternoon game", {{"src_id", "game-8001"}}, "2025-03-09T12:00:00Z"},
      {"late game",
       {{"src_id", "game-8002"}, {"drafted_at", "2025-01-01T00:00:00Z"}},
       "2025-03-09T12:00:00Z"},
      {"message drafted Monday",
       {{"src_id", 60001}, {"drafted_at", "2025-03-03T10:00:00Z"}},
       "2025-03-08T10:00:00Z"},
      {"unreadable start ages",
       {{"src_id", "game-8003"}, {"drafted_at", "2025-03-03 10:00:00"}},
       "2025-03-08T10:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iso(action_expiry(c.action, starts, fallback)), c.expires);
  }
  // Neither a start nor a drafted_at can be read here, so the age counts from the fallback:
  // 1000000000 + 432000.
  EXPECT_EQ(action_expiry({{"src_id", 1}, {"drafted_at", "garbage"}}, starts, fallback),
            fallback + 5 * 86400);
}

// Covers both patterns and the limits around them: the arrow character, upper case, one final line
// break, and a second line that stops the quote from matching. The last case has equal places but
// is a relay, so its text is not examined.
TEST(NoopVenue, SamePlaceWrittenDifferentlyIsNoChange) {
  struct Case {
    const char* name;
    json action;
    bool noop;
  };
  const Case cases[] = {
      {"quote, same field relabelled",
       {{"category", "event_change"},
        {"quote", "was Downs 25 -> Williamson County Soccer Complex (Downs) West 25"}},
       true},
      {"quote, other pitch number",
       {{"category", "event_change"}, {"quote", "was Riverside 3 -> Riverside 4"}},
       false},
      {"quote, arrow character and a final line break",
       {{"category", "event_change"}, {"quote", "WAS Downs 25 \u2192 Downs Park 25\n"}},
       true},
      {"quote, arrow not at the end of a line",
       {{"category", "event_change"}, {"quote", "was Downs 25 -> Downs 25\nand more"}},
       false},
      {"draft, same place",
       {{"category", "event_change"},
        {"draft", "Team, Saturday is on Downs Park 25 instead of Downs 25. See you."}},
       true},
      {"draft, real move",
       {{"category", "event_change"},
        {"draft", "Team, Saturday is on Riverside 4 instead of Riverside 3.\nThanks"}},
       false},
      {"not an event change",
       {{"category", "relay"}, {"quote", "was Downs 25 -> Downs 25"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_noop_venue_action(c.action), c.noop);
  }
}

// At noon on 6 March the past game expired the day before, at noon on 5 March, and the next game
// runs until noon on 9 March. The two messages lie one second either side of the five-day limit:
// 11:59:59 on 1 March is out, 12:00:01 is in.
TEST(PruneStaleActions, StampsKeepsAndCounts) {
  const double now = static_cast<double>(at("2025-03-06T12:00:00Z"));
  // An entry that is not an object must be passed over without an error when the starts are
  // collected.
  json snapshot = {{"game-8001", {{"start", "2025-03-04T15:00:00Z"}}},
                   {"game-8002", {{"start", "2025-03-08T15:00:00Z"}}},
                   {"practice-1", "not an entry"}};
  json actions = json::array({
      {{"id", "past-game"}, {"src_id", "game-8001"}},
      {{"id", "next-game"}, {"src_id", "game-8002"}},
      {{"id", "old"}, {"src_id", 60001}, {"drafted_at", "2025-03-01T11:59:59Z"}},
      {{"id", "young"}, {"src_id", 60002}, {"drafted_at", "2025-03-01T12:00:01Z"}},
      "not an action",
      {{"id", "noop"},
       {"category", "event_change"},
       {"quote", "was A 1 -> A Park 1"},
       {"drafted_at", "2025-03-06T00:00:00Z"}},
  });
  PruneResult result = prune_stale_actions(actions, snapshot, now);
  // The four are the past game, the old message, the string that is no action, and the venue
  // change between two names of one place.
  EXPECT_EQ(result.dropped, 4u);
  ASSERT_EQ(result.kept.size(), 2u);
  EXPECT_EQ(result.kept[0]["id"], "next-game");
  EXPECT_EQ(result.kept[0]["drafted_at"], "2025-03-06T12:00:00Z");  // stamped, in place too
  EXPECT_EQ(actions[1]["drafted_at"], "2025-03-06T12:00:00Z");
  // The later call without a snapshot keeps three, since the past game now ages from the stamp
  // this first call wrote into `actions`.
  EXPECT_EQ(result.kept[1]["id"], "young");
  // Without a snapshot the event's action ages from its (new) stamp instead.
  EXPECT_EQ(prune_stale_actions(actions, nullptr, now).kept.size(), 3u);
}

// Adds nothing to the demo world; it gives these tests a suite name of their own.
class AutoSendSettings : public DemoWorld {};

// The switch accepts "1" with blanks around it and nothing else tried here, "true" included. For
// the kinds, an empty value means all of them, while "none" and unknown words leave the list
// empty.
TEST_F(AutoSendSettings, SwitchAndKinds) {
  EXPECT_FALSE(auto_send_enabled());
  env::set("PLAYMETRICS_AUTO_SEND", " 1 ");
  EXPECT_TRUE(auto_send_enabled());
  env::set("PLAYMETRICS_AUTO_SEND", "true");
  EXPECT_FALSE(auto_send_enabled());
  const std::vector<std::string> all = {"event_change", "availability", "relay"};
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", all},
      {" ALL ", all},
      {"relay", {"relay"}},
      {" Relay , availability,bogus", {"relay", "availability"}},
      {"none", {}},
      {"question", {}},
  };
  // The result is compared as an ordered list, so the kinds must come out in the order the setting
  // names them.
  for (const auto& [raw, kinds] : cases) {
    SCOPED_TRACE(raw);
    env::set("PLAYMETRICS_AUTO_SEND_KINDS", raw);
    EXPECT_EQ(auto_send_kinds(), kinds);
  }
  // Read from the settings file at each call.
  env::unset("PLAYMETRICS_AUTO_SEND");
  // The variable was unset just before, so the value can come only from the file, written after
  // the earlier calls had already read the settings.
  orvane::testing::write_text(dir_ / "no-settings.env", "PLAYMETRICS_AUTO_SEND=1\n");
  EXPECT_TRUE(auto_send_enabled());
}

class TeamMessageTest : public DemoWorld {};

// An empty `error` marks a case that must succeed. The long texts show that the limit is inclusive
// and is applied before trimming: 20,000 letters pass, while the same letters and a blank do not.
TEST_F(TeamMessageTest, SubjectBodyAndRefusals) {
  struct Case {
    const char* name;
    json text;
    std::string subject, body, error;
  };
  const std::string long_text(20000, 'x');
  const Case cases[] = {
      {"plain", "  Team, see you at 9.  ", "Team update", "Team, see you at 9.", ""},
      {"subject line", "SUBJECT: Field change \nLine <one> & more\nLine 'two' \"q\"",
       "Field change", "Line &lt;one&gt; &amp; more<br>Line &#x27;two&#x27; &quot;q&quot;", ""},
      {"20000 characters", long_text, "Team update", long_text, ""},
      {"20001 with a trailing blank", long_text + " ", "", "",
       "Message must contain 1\u201320,000 characters."},
      {"blank", " \n\t ", "", "", "Message must contain 1\u201320,000 characters."},
      {"not text", 42, "", "", "Message must contain 1\u201320,000 characters."},
      {"subject only", "Subject: Field change", "", "", "This is not a complete team message."},
      {"empty subject", "Subject:  \nBody", "", "", "This is not a complete team message."},
      {"internal note", "(Internal) check refs", "", "", "This is not a complete team message."},
      {"internal checklist", "Subject: x\nINTERNAL CHECKLIST: refs", "", "",
       "This is not a complete team message."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the check for an empty list in the handler speaks of this case and
    // not of the one before.
    log_->requests.clear();
    try {
      TeamMessage prepared = prepare_team_message(c.text, 999001);
      // Reached when nothing was thrown; a case that expected a refusal fails here.
      ASSERT_EQ(c.error, "");
      // The whole message is compared, so an extra or missing member fails as well as a wrong one.
      EXPECT_EQ(prepared.message, (json{{"subject", c.subject},
                                        {"body", c.body},
                                        {"recipient_ids", {1}},
                                        {"team_tags", {999001}},
                                        {"send_now", true}}));
      EXPECT_TRUE(prepared.client->enable_writes());
      EXPECT_EQ(prepared.email, kManagerEmail);
    } catch (const AgentError& error) {
      EXPECT_EQ(error.what(), c.error);
      EXPECT_TRUE(log_->requests.empty());  // refused before any service call
    }
  }
}

// Covers the ways a recipient can name its team: through a linked team's name, a linked id or a
// team_id of its own. The refusals show that an id outweighs an equal name, that two candidates
// are as bad as none, and that a null recipient_id is not replaced by the entry's id.
TEST_F(TeamMessageTest, TeamAndRecipientMatching) {
  const json seeded = store();
  // Links its team by name without any id, the form that goes through the name rule of
  // prepare_team_message.
  const json team_entry = {
      {"id", 1}, {"recipient_id", 1}, {"type", "team"}, {"teams", {{{"name", "U15 Boys Blue"}}}}};
  struct Case {
    const char* name;
    json recipients;
    json team_id;
    json result;  // the recipient id, or the error text
  };
  const std::string no_team = "The draft's team is not available on this account. Refresh first.";
  const std::string no_match =
      "Could not uniquely match this team's recipient. Send in PlayMetrics.";
  const Case cases[] = {
      {"by name", {team_entry}, 999001, 1},
      {"team id as text", {team_entry}, "999001", 1},
      {"other team id", {team_entry}, 5, no_team},
      {"no team id", {team_entry}, nullptr, no_team},
      {"linked by id", {{{"id", 7}, {"type", "Team"}, {"teams", {{{"id", 999001}}}}}}, 999001, 7},
      {"own team_id",
       {{{"recipient_id", "r9"}, {"type", "team"}, {"team_id", "999001"}}},
       999001,
       "r9"},
      {"linked to another id",
       {{{"id", 7}, {"type", "team"}, {"teams", {{{"id", 5}, {"name", "U15 Boys Blue"}}}}}},
       999001,
       no_match},
      {"two for the same id",
       {{{"id", 7}, {"type", "team"}, {"team_id", 999001}},
        {{"id", 8}, {"type", "team"}, {"team_id", 999001}}},
       999001,
       no_match},
      {"null recipient id",
       {{{"recipient_id", nullptr}, {"id", 3}, {"type", "team"}, {"team_id", 999001}}},
       999001,
       no_match},
      {"players only", {{{"id", 101}, {"type", "player"}, {"team_id", 999001}}}, 999001, no_match},
      {"links two teams by name",
       {{{"id", 1},
         {"type", "team"},
         {"teams", {{{"name", "U15 Boys Blue"}}, {{"name", "U15 Boys Blue"}}}}}},
       999001,
       no_match},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from the seeded store and replaces the recipients only, so no case sees the
    // entries of another.
    json state = seeded;
    state["recipients"] = c.recipients;
    set_store(state);
    try {
      TeamMessage prepared = prepare_team_message("Team, hello.", c.team_id);
      // `result` has two uses. If a case that should be refused succeeds, its error text is
      // compared with a recipient id here and fails.
      EXPECT_EQ(prepared.message["recipient_ids"], json::array({c.result}));
    } catch (const AgentError& error) {
      EXPECT_EQ(error.what(), c.result.get<std::string>());
    }
  }
}

// The helpers work on the ledger file directly, apart from the action, so a test can compare what
// was recorded with what the action claims.
class Delivery : public DemoWorld {
 protected:
  fs::path ledger_path() const { return delivery_ledger_path(data_path(files_)); }
  // Rebuilds the key by hand from e-mail, team, source and draft rather than through
  // action_delivery_key, so a change in how that function forms the identity shows up. It needs an
  // action with a src_id and a string draft.
  std::string key(const json& action) const {
    return delivery_key(kManagerEmail, action["team_id"], id_text(action["src_id"]),
                        action["draft"].get<std::string>());
  }
  // Opens the ledger anew for each look, so it sees what was committed to the file.
  std::string row(const json& action) { return DeliveryLedger(ledger_path()).state(key(action)); }
  // Takes the action by value: marks that deliver_action sets are lost, and the caller's action
  // can be tried again unchanged. The result is empty when the send went through.
  std::string refusal(json action, const json& text) {
    try {
      deliver_action(action, text, clock_, files_);
    } catch (const AgentError& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(Delivery, SendsOnceRecordsAndReplacesTheDraft) {
  json action = team_relay();
  // Kept because a successful send replaces the draft; the ledger row can be found again only by
  // the drafted text.
  const json original = action;
  json result = deliver_action(action, "Subject: Fields\nGrass closed <Tue>.", clock_, files_);
  EXPECT_TRUE(result.contains("id"));
  EXPECT_EQ(action["delivery_state"], "sent");
  EXPECT_EQ(action["sent_at"], "2025-03-06T12:00:00Z");
  EXPECT_EQ(action["draft"], "Subject: Fields\nGrass closed <Tue>.");
  EXPECT_EQ(log_->sends, 1);
  // The store shows what the service received: the subject became the title, the markup was
  // escaped and the team tag was kept.
  json sent = store()["messages"].back();
  EXPECT_EQ(sent["title"], "Fields");
  EXPECT_EQ(sent["body"], "Grass closed &lt;Tue&gt;.");
  EXPECT_EQ(sent["recipient_list"], json::array({1}));
  EXPECT_EQ(sent["extra"], (json{{"team_tags", {999001}}}));
  EXPECT_EQ(row(original), "sent");  // keyed by the drafted text, not the approved one

  // The ledger file must be readable and writable by its owner alone, and its directory closed to
  // everybody else.
  EXPECT_EQ((fs::status(ledger_path()).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ((fs::status(ledger_path().parent_path()).permissions() & fs::perms::all),
            fs::perms::owner_all);

  // The record says sent; a rebuilt record with the same draft hits the ledger.
  EXPECT_EQ(refusal(action, "again"),
            "Already sent or delivery needs verification in PlayMetrics.");
  EXPECT_EQ(refusal(original, "again"),
            "This message was already attempted. Verify delivery in PlayMetrics; it will not be "
            "resent.");
  EXPECT_EQ(log_->sends, 1);
}

// These refusals come before the ledger is opened: from the kind, from the action's state, from
// the text or from the team lookup. The missing ledger file at the end is the proof of that.
TEST_F(Delivery, RefusalsRecordNothing) {
  struct Case {
    const char* name;
    json patch;
    json text;
    std::string error;
  };
  const Case cases[] = {
      {"question",
       {{"category", "question"}},
       "Hi",
       "Only explicitly addressed team messages can be sent here. Refresh older drafts."},
      {"sending",
       {{"delivery_state", "sending"}},
       "Hi",
       "Already sent or delivery needs verification in PlayMetrics."},
      {"unknown",
       {{"delivery_state", "unknown"}},
       "Hi",
       "Already sent or delivery needs verification in PlayMetrics."},
      {"sent_at",
       {{"sent_at", "2025-03-01T00:00:00Z"}},
       "Hi",
       "Already sent or delivery needs verification in PlayMetrics."},
      {"internal", json::object(), "(internal) refs", "This is not a complete team message."},
      {"other team",
       {{"team_id", 5}},
       "Hi",
       "The draft's team is not available on this account. Refresh first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json action = team_relay();
    for (const auto& [k, v] : c.patch.items()) action[k] = v;
    EXPECT_EQ(refusal(action, c.text), c.error);
    EXPECT_FALSE(action.contains("delivery_state") && c.patch.empty());
  }
  EXPECT_EQ(log_->sends, 0);
  EXPECT_FALSE(fs::exists(ledger_path()));
}

TEST_F(Delivery, AFailedSendIsUnknownAndNeverRetried) {
  // The service call fails after the attempt was reserved. The test cannot tell whether a real
  // message would have arrived, and neither can the code, hence "unknown".
  log_->on_send = [](const json&) { throw ApiError("gateway time-out", 504); };
  json action = team_relay();
  const json original = action;
  try {
    // Passes a member of the action itself as the approved text, which deliver_action must copy
    // before it adds members to the action.
    deliver_action(action, action["draft"], clock_, files_);
    FAIL() << "delivered";
  } catch (const AgentError& error) {
    EXPECT_STREQ(error.what(),
                 "Delivery needs verification in PlayMetrics. Do not retry automatically.");
    try {
      // The sentence for the manager must not hide the reason: the service's own error is nested
      // in it and is taken out here.
      std::rethrow_if_nested(error);
      FAIL() << "no cause attached";
    } catch (const ApiError& cause) {
      EXPECT_STREQ(cause.what(), "gateway time-out");
    }
  }
  EXPECT_EQ(action["delivery_state"], "unknown");
  EXPECT_FALSE(action.contains("sent_at"));
  EXPECT_EQ(row(original), "unknown");
  // With the failure removed, a second attempt would succeed if it got as far as the service, so
  // the refusal must come from the ledger. The count stays at 1, the failed send.
  log_->on_send = nullptr;
  EXPECT_EQ(refusal(original, original["draft"]),
            "This message was already attempted. Verify delivery in PlayMetrics; it will not be "
            "resent.");
  EXPECT_EQ(log_->sends, 1);
}

// Following the link would create or change a ledger in a file that is not one. Opening must fail
// with a system_error before anything is sent or marked.
TEST_F(Delivery, ALinkAtTheLedgerPathIsRefused) {
  fs::create_directories(ledger_path().parent_path());
  fs::path victim = dir_ / "victim.txt";
  orvane::testing::write_text(victim, "keep");
  // Group read is set on purpose: the ledger's own mode is owner only, so a permission change
  // through the link would be seen at the end.
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(victim, ledger_path());
  json action = team_relay();
  EXPECT_THROW(deliver_action(action, action["draft"], clock_, files_), std::system_error);
  EXPECT_EQ(log_->sends, 0);
  EXPECT_FALSE(action.contains("delivery_state"));
  EXPECT_EQ(orvane::testing::read_text(victim), "keep");
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The process dies while the send is under way (a send that never answers);
// after a restart no second attempt reaches the service.
TEST_F(Delivery, KilledDuringTheSendIsNeverSentAgain) {
  // The pipe lets the child report that it is inside the send. The parent kills it only after
  // that, so the kill cannot come before the reservation was made.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    log_->on_send = [&](const json&) {
      char byte = 1;
      (void)!write(ready[1], &byte, 1);
      // Holds the child between the reservation and the outcome, the state a crash in the middle
      // of a send leaves behind.
      for (;;) pause();  // never answers
    };
    json action = team_relay();
    try {
      deliver_action(action, action["draft"], clock_, files_);
    } catch (...) {
    }
    // _exit skips the exit handlers and destructors the child has in common with the parent, so
    // the child does not run the rest of the tests or tidy away their files.
    _exit(3);  // only reached when the send was never started
  }
  // With the parent's writing end closed, read gives 0 if the child dies early; were it left open,
  // the read would wait forever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child never reached the send";
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  // Collects the child, and the check after it makes sure that the signal ended it and not the
  // _exit.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  json action = team_relay();  // the record was lost with the process
  EXPECT_EQ(row(action), "sending");
  EXPECT_EQ(refusal(action, action["draft"]),
            "This message was already attempted. Verify delivery in PlayMetrics; it will not be "
            "resent.");
  // The counter lives in memory, so the child's send does not appear in the parent's copy.
  EXPECT_EQ(log_->sends, 0);  // nothing in this process reached the service
  EXPECT_EQ(store()["messages"].size(), 6u);
}

// Runs the same three drafts under four settings: off, no kinds, relay only and all kinds. Each
// call gets the unmarked `fresh` list again, so what carries over from one to the next is the
// ledger alone.
TEST_F(Delivery, AutoSendByKind) {
  json availability = team_relay();
  availability["id"] = "chase";
  availability["src_id"] = 60003;
  availability["category"] = "availability";
  availability["draft"] = "Team, please mark Saturday.";
  json question = team_relay();
  question["id"] = "kit";
  question["src_id"] = 60005;
  question["category"] = "question";
  question["audience"] = "individual";
  question["to"] = "Jordan";
  const json fresh = {team_relay(), availability, question};
  const double now = clock_.now();
  AutoSendSources sources;
  sources.message_reach = {{"60002", "broadcast"}, {"60003", "group"}, {"60005", "direct"}};

  // Equality with the input shows that nothing was marked, stamped or dropped while the switch is
  // off.
  EXPECT_EQ(auto_send_actions(fresh, sources, nullptr, now, clock_, files_),
            fresh);  // off by default
  env::set("PLAYMETRICS_AUTO_SEND", "1");
  env::set("PLAYMETRICS_AUTO_SEND_KINDS", "none");
  json held = auto_send_actions(fresh, sources, nullptr, now, clock_, files_);
  EXPECT_EQ(held[0]["auto_send_held"], "relay");
  EXPECT_EQ(held[1]["auto_send_held"], "availability");
  // The question is for one person and so no team action; it gets no hold, not even for its
  // category.
  EXPECT_EQ(held[2], question);
  EXPECT_EQ(log_->sends, 0);

  env::set("PLAYMETRICS_AUTO_SEND_KINDS", "relay");
  json kept = auto_send_actions(fresh, sources, nullptr, now, clock_, files_);
  EXPECT_EQ(kept[0]["auto_sent"], true);
  EXPECT_EQ(kept[0]["delivery_state"], "sent");
  EXPECT_EQ(kept[1]["auto_send_held"], "availability");
  EXPECT_FALSE(kept[1].contains("delivery_state"));
  EXPECT_EQ(kept[2], question);
  EXPECT_EQ(log_->sends, 1);

  env::set("PLAYMETRICS_AUTO_SEND_KINDS", "");
  // The relay was sent by the call before, and its row now holds it back. The same text also finds
  // its own row, so the action takes the state "sent". The availability draft goes out, which
  // makes two sends in all.
  kept = auto_send_actions(fresh, sources, nullptr, now, clock_, files_);
  EXPECT_EQ(kept[0]["auto_send_held"], "already sent automatically");
  EXPECT_EQ(kept[0]["delivery_state"], "sent");  // its own row: never a fresh draft
  EXPECT_FALSE(kept[0].contains("auto_send_error"));
  EXPECT_EQ(kept[1]["auto_sent"], true);
  EXPECT_EQ(log_->sends, 2);
}

// Only what the team could already see goes out on its own.
TEST_F(Delivery, AutoSendRelaysOnlyWhatTheTeamSaw) {
  env::set("PLAYMETRICS_AUTO_SEND", "1");
  // One source of each kind, and messages of each reach, an empty one among them. The cases name
  // some sources as numbers and some as text, which must make no difference.
  AutoSendSources sources;
  sources.changes = {"game-8001"};
  sources.notifications = {"n-7"};
  sources.message_reach = {
      {"60002", "broadcast"}, {"60003", "group"}, {"60005", "direct"}, {"60006", ""}};
  struct Case {
    json src_id;
    const char* held;  // nullptr: sent
  };
  const Case cases[] = {
      {"game-8001", nullptr},
      {"n-7", nullptr},
      {60002, nullptr},
      {"60003", nullptr},
      {60005, "private message"},
      {"60006", "private message"},
      {"60099", "source not found"},
      {"game-9999", "source not found"},
  };
  json fresh = json::array();
  for (const Case& c : cases) {
    json action = team_relay();
    action["id"] = "a-" + id_text(c.src_id);
    action["src_id"] = c.src_id;
    action["draft"] = "Team, about " + id_text(c.src_id) + ".";
    fresh.push_back(action);
  }
  // Over three calls, so the per-check limit never decides.
  json kept = json::array();
  // The eight drafts are passed in parts of 3, 3 and 2. The kept lists are joined in order, so
  // kept[i] still belongs to cases[i].
  for (std::size_t start = 0; start < fresh.size(); start += 3) {
    json part(fresh.begin() + static_cast<std::ptrdiff_t>(start),
              fresh.begin() + static_cast<std::ptrdiff_t>(std::min(start + 3, fresh.size())));
    for (json& a : auto_send_actions(part, sources, nullptr, clock_.now(), clock_, files_))
      kept.push_back(a);
  }
  ASSERT_EQ(kept.size(), std::size(cases));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(id_text(cases[i].src_id));
    if (cases[i].held == nullptr) {
      EXPECT_EQ(kept[i].value("auto_sent", false), true);
      EXPECT_FALSE(kept[i].contains("auto_send_held"));
    } else {
      // A held draft stays one the manager can send, so it must have no delivery_state.
      EXPECT_EQ(kept[i].value("auto_send_held", ""), cases[i].held);
      EXPECT_FALSE(kept[i].contains("delivery_state"));
    }
  }
  // Equals the number of cases without a reason to hold.
  EXPECT_EQ(log_->sends, 4);
}

TEST_F(Delivery, AutoSendStopsAtThreeACheckAndTenADay) {
  env::set("PLAYMETRICS_AUTO_SEND", "1");
  // Each draft answers a group message of its own: one source sends once.
  AutoSendSources sources;
  // Registers a group message for each draft it makes. auto_send_actions takes `sources` by
  // reference, so it sees the new entries although both are arguments of the same call.
  auto drafts = [&sources](int count, const std::string& tag) {
    json out = json::array();
    for (int i = 0; i < count; ++i) {
      json action = team_relay();
      action["id"] = tag + std::to_string(i);
      action["src_id"] = "m-" + tag + std::to_string(i);
      sources.message_reach[action["src_id"]] = "group";
      action["draft"] = "Team, note " + tag + std::to_string(i) + ".";
      out.push_back(action);
    }
    return out;
  };
  // "sent" counts the auto_sent flag; any other word is compared with auto_send_held.
  auto count = [](const json& kept, const char* what) {
    return std::count_if(kept.begin(), kept.end(), [&](const json& a) {
      return std::string(what) == "sent" ? a.value("auto_sent", false)
                                         : a.value("auto_send_held", "") == what;
    });
  };
  {
    // Automatic attempts of yesterday and the manager's own sends of today don't count.
    DeliveryLedger ledger(ledger_path());
    // Twenty of each is twice the daily limit, so if either sort were counted, no draft below
    // would be sent.
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(ledger.reserve("old" + std::to_string(i), "2025-03-05T12:00:00Z", "auto"));
      ASSERT_TRUE(ledger.reserve("own" + std::to_string(i), "2025-03-06T09:00:00Z", "manager"));
    }
  }
  // Seven drafts against the limit of three a check: three are sent and four held. The day's count
  // is then 3.
  json kept = auto_send_actions(drafts(7, "a"), sources, nullptr, clock_.now(), clock_, files_);
  EXPECT_EQ(count(kept, "sent"), 3);
  EXPECT_EQ(count(kept, "limit"), 4);
  for (int check = 0; check < 3; ++check) {  // 3 + 3 + 3 + 1 = 10 in the day
    kept = auto_send_actions(drafts(5, "b" + std::to_string(check)), sources, nullptr, clock_.now(),
                             clock_, files_);
    // The first two rounds send three each and bring the day to 9. The third has room for one
    // more, although its own limit would allow three.
    EXPECT_EQ(count(kept, "sent"), check < 2 ? 3 : 1) << check;
  }
  EXPECT_EQ(log_->sends, 10);
  // The next local day starts afresh.
  clock_.advance(86400);
  // A day later, the ten attempts lie before the new local midnight, so both drafts go out.
  kept = auto_send_actions(drafts(2, "c"), sources, nullptr, clock_.now(), clock_, files_);
  EXPECT_EQ(count(kept, "sent"), 2);
}

// A refusal by the ledger never leaves a draft that looks sendable.
TEST_F(Delivery, AlreadyAttemptedMarksTheAction) {
  struct Case {
    const char* state;
    const char* delivery_state;
  };
  for (const Case& c :
       {Case{"sending", "sending"}, Case{"unknown", "unknown"}, Case{"sent", "sent"}}) {
    SCOPED_TRACE(c.state);
    json action = team_relay();
    action["draft"] = std::string("Team, ") + c.state + ".";
    {
      DeliveryLedger ledger(ledger_path());
      ASSERT_TRUE(ledger.reserve(key(action), "2025-03-06T11:00:00Z"));
      if (std::string(c.state) == "unknown") ledger.mark_unknown(key(action));
      if (std::string(c.state) == "sent")
        ledger.mark_sent(key(action), "2025-03-06T11:00:05Z", "77");
    }
    // refusal works on a copy and so checks the sentence only. The call below repeats the attempt
    // on `marked`, to see what was written to the action.
    EXPECT_EQ(refusal(action, action["draft"]), ALREADY_ATTEMPTED_MESSAGE);
    json marked = action;
    try {
      deliver_action(marked, marked["draft"], clock_, files_);
    } catch (const AgentError&) {
    }
    EXPECT_EQ(marked["delivery_state"], c.delivery_state);
    if (std::string(c.state) == "sent") {
      EXPECT_EQ(marked["sent_at"], "2025-03-06T11:00:05Z");
      EXPECT_EQ(marked["message_id"], "77");
    } else {
      // The time is that of the row, 11:00, not the 12:00 of the clock at the refused attempt.
      EXPECT_EQ(marked["attempted_at"], "2025-03-06T11:00:00Z");
    }
  }
  EXPECT_EQ(log_->sends, 0);
}

// The manager's "send it now" after a look that found nothing: a new row
// naming the first, which stays; never without that look.
TEST_F(Delivery, ResendIsANewRowNamingTheFirst) {
  json action = team_relay();
  const std::string first = key(action);
  {
    DeliveryLedger ledger(ledger_path());
    ASSERT_TRUE(ledger.reserve(first, "2025-03-06T11:00:00Z"));
  }
  action["delivery_state"] = "sending";
  // Always sends the same approved text, which differs from nothing the key depends on: the
  // identity comes from the action's draft.
  auto resend = [&](json& a) -> std::string {
    try {
      deliver_action(a, "Team, grass fields are closed.", clock_, files_, DeliveryMode::resend);
    } catch (const AgentError& error) {
      return error.what();
    }
    return "";
  };
  // Two conditions are tried one at a time: this copy is "sending" but has no check result, while
  // `fresh` has no delivery state at all.
  json unchecked = action;
  EXPECT_NE(resend(unchecked), "");  // no look yet
  json fresh = team_relay();
  EXPECT_NE(resend(fresh), "");  // a fresh draft is no resend
  EXPECT_EQ(log_->sends, 0);

  action["check_result"] = "not found";
  EXPECT_EQ(resend(action), "");
  EXPECT_EQ(action["delivery_state"], "sent");
  EXPECT_EQ(log_->sends, 1);
  DeliveryLedger ledger(ledger_path());
  EXPECT_EQ(ledger.state(first), "sending");  // the first row stays
  // The key of the second row can be computed from the first, which is how a repeated resend from
  // the same row would meet it.
  std::optional<DeliveryRow> second = ledger.row(retry_key(first));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, "sent");
  EXPECT_EQ(second->retry_of, first);
  EXPECT_EQ(second->how, "manager");
  // latest must follow the chain from the first key to the retry; deliver_action relies on this to
  // see that the message went out.
  EXPECT_EQ(ledger.latest(first)->id, second->id);

  // Once sent, no further resend, even from a stale copy of the record.
  json stale = team_relay();
  stale["delivery_state"] = "unknown";
  stale["check_result"] = "not found";
  EXPECT_EQ(resend(stale), "Already sent or delivery needs verification in PlayMetrics.");
  EXPECT_EQ(stale["delivery_state"], "sent");
  EXPECT_EQ(log_->sends, 1);
}

// A source causes at most one automatic send, whoever reserved it first and
// however the draft is worded; the check and the reservation are one
// ledger transaction, so a second process cannot slip in between.
TEST_F(Delivery, OneAutomaticSendPerSource) {
  env::set("PLAYMETRICS_AUTO_SEND", "1");
  AutoSendSources sources;
  sources.message_reach = {{"60002", "broadcast"}, {"60003", "group"}};
  // Keeps the team and src_id and changes id and draft, so the delivery key is new while the
  // source key stays the same.
  auto reworded = [](json action, const char* text) {
    action["id"] = std::string("re-") + text;
    action["draft"] = text;
    return action;
  };

  // The manager sent a draft of 60002: no automatic send from it after.
  json mine = team_relay();
  deliver_action(mine, mine["draft"], clock_, files_);
  json kept = auto_send_actions(json::array({reworded(team_relay(), "Team, no grass Tuesday.")}),
                                sources, nullptr, clock_.now(), clock_, files_);
  EXPECT_EQ(kept[0]["auto_send_held"], "already sent by you");
  // The reworded text has no row of its own, so the action is held without taking the state of the
  // manager's send.
  EXPECT_FALSE(kept[0].contains("delivery_state"));
  EXPECT_EQ(log_->sends, 1);

  // Another process reserved an automatic send of 60003 after this one looked.
  json other = team_relay();
  other["src_id"] = 60003;
  const std::string source = action_source_key(other, kManagerEmail);
  {
    DeliveryLedger ledger(ledger_path());
    // Two different keys with one source: the first takes the source, and the second is refused
    // and leaves no row.
    EXPECT_EQ(ledger.reserve_automatic("k1", source, "2025-03-06T11:00:00Z", "{}"),
              ReserveOutcome::reserved);
    EXPECT_EQ(ledger.reserve_automatic("k2", source, "2025-03-06T11:00:01Z", "{}"),
              ReserveOutcome::source_taken);
    EXPECT_FALSE(ledger.row("k2"));
    EXPECT_EQ(ledger.row("k1")->source, source);
  }
  json late = reworded(other, "Team, the fields are shut on Tuesday.");
  // Calls deliver_action directly, passing by the look that auto_send_actions takes first, so the
  // refusal must come from the reservation itself.
  EXPECT_THROW(deliver_action(late, late["draft"], clock_, files_, DeliveryMode::automatic),
               AgentError);
  EXPECT_EQ(late["auto_send_held"], "already sent automatically");
  EXPECT_FALSE(late.contains("delivery_state"));
  EXPECT_EQ(log_->sends, 1);
  // The manager may still send it: the choice is theirs.
  deliver_action(late, late["draft"], clock_, files_);
  EXPECT_EQ(late["delivery_state"], "sent");
  EXPECT_EQ(log_->sends, 2);
}

// A ledger made before the extra columns keeps its rows and its guard.
TEST_F(Delivery, AnOlderLedgerIsWidenedInPlace) {
  json action = team_relay();
  fs::create_directories(ledger_path().parent_path());
  {
    SQLite::Database db(ledger_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE deliveries (id TEXT PRIMARY KEY, state TEXT NOT NULL, at TEXT NOT NULL)");
    db.exec("INSERT INTO deliveries VALUES ('" + key(action) +
            "', 'sent', '2025-03-01T00:00:00Z')");
  }
  DeliveryLedger ledger(ledger_path());
  std::optional<DeliveryRow> old = ledger.row(key(action));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->state, "sent");
  // The old row has no sender recorded, so `how` reads as empty; its key alone is enough to refuse
  // the send.
  EXPECT_EQ(old->how, "");
  EXPECT_EQ(refusal(action, action["draft"]), ALREADY_ATTEMPTED_MESSAGE);
  // New rows can use the added columns in the same file.
  EXPECT_TRUE(ledger.reserve("new", "2025-03-06T12:00:00Z", "auto", "{}"));
  EXPECT_EQ(ledger.row("new")->how, "auto");
}

}  // namespace
}  // namespace orvane::agent
