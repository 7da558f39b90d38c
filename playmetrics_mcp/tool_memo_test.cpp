// The reads that keep their last answer (get_roster, get_attendance) against
// a server built anew for each call: the same bytes when nothing changed, and
// a change of the store, made by another process or by a write tool, seen at
// the next call.
#include "playmetrics_mcp/tool_memo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/env.h"
#include "common/json_text.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/demo_backend.h"
#include "playmetrics_mcp/mcp_server.h"
#include "playmetrics_mcp/mock_seed.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/testing/tool_test_fakes.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

// Serves as a filter that differs from the plain writer's; no writer in the test below writes
// text, so what it hides plays no part.
bool hide_all(std::string_view) { return true; }

TEST(AnswerMemo, GivesItsEntryOnlyForTheSameInputsFirstAnswerAndForm) {
  AnswerMemo memo;
  const auto answer = std::make_shared<const json>(json{{"a", 1}});
  // Equal JSON in a second object, to show that the memo goes by the identity of an answer and not
  // by its content.
  const auto same_content = std::make_shared<const json>(*answer);
  std::string text;
  // Three writer forms: no filter, the form the entry is remembered with, and the same filter with
  // another hidden text.
  JsonLineWriter plain(text), hiding(text, hide_all, "(hidden)"), other_text(text, hide_all, "x");
  EXPECT_EQ(memo.candidate("in", answer, plain), nullptr);  // nothing kept yet
  auto entry = std::make_shared<AnswerMemo::Entry>();
  entry->inputs = "in";
  entry->answers = {answer};
  entry->filter = hide_all;
  entry->hidden_text = "(hidden)";
  memo.remember(entry, "{}");
  const auto kept = memo.candidate("in", answer, hiding);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->text, "{}");
  // Each of the next four calls departs from the matching one above in a single argument: the
  // inputs, the answer object, then twice the writer's form.
  EXPECT_EQ(memo.candidate("in2", answer, hiding), nullptr);
  EXPECT_EQ(memo.candidate("in", same_content, hiding), nullptr);
  EXPECT_EQ(memo.candidate("in", answer, plain), nullptr);
  EXPECT_EQ(memo.candidate("in", answer, other_text), nullptr);
  // The memo watches its answers without holding them: once the service let
  // go of one, nothing matches it.
  {
    // The only owner of this answer, so that the reset below really frees it.
    auto passing = std::make_shared<const json>(json{{"b", 2}});
    // A copy, because remember() writes the text into the entry it is given, and the entry
    // remembered before must stay as it is.
    auto watched = std::make_shared<AnswerMemo::Entry>(*entry);
    watched->answers = {passing};
    memo.remember(watched, "{}");
    EXPECT_NE(memo.candidate("in", passing, hiding), nullptr);
    // Expires at the reset only if neither the memo nor its entry holds a strong reference to the
    // answer.
    const std::weak_ptr<const json> gone = passing;
    passing.reset();
    EXPECT_TRUE(gone.expired());
    // The content is the same again, but the watched object is gone: its weak pointer now locks to
    // null, which differs from the new object.
    EXPECT_EQ(memo.candidate("in", std::make_shared<const json>(json{{"b", 2}}), hiding), nullptr);
    // Here both sides are null and would compare equal, so this rests on the explicit null check
    // in same_answer.
    EXPECT_FALSE(AnswerMemo::same_answer(gone, nullptr));
  }
  // Puts a matching entry back first; otherwise the null expected at the end could be left over
  // from the expired answer.
  memo.remember(std::make_shared<AnswerMemo::Entry>(*entry), "{}");
  ASSERT_NE(memo.candidate("in", answer, hiding), nullptr);
  // A longer answer is not kept, and the one before is forgotten.
  memo.remember(std::make_shared<AnswerMemo::Entry>(*entry),
                std::string(AnswerMemo::kMaxText + 1, ' '));
  EXPECT_EQ(memo.candidate("in", answer, hiding), nullptr);
}

// Runs servers against a demo store kept in a temporary file. Every backend the factory builds
// reads that same file, so rewriting it from the test stands for a write by another process.
class KeptAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("HOME", home_.path().string());
    env::set("PLAYMETRICS_MOCK", "1");
    // The clock is set first, and the demo state is made from the same clock, so the dates in the
    // store fit the time the tools see.
    set_tools_clock(&clock_);
    atomic_write_json(file_, mock::demo_state(clock_.now()));
    set_demo_backend_factory([this] { return std::make_unique<MockStore>(file_, clock_); });
  }
  void TearDown() override {
    // The factory captures this fixture and the tools hold a pointer to its clock, so both are
    // taken back before the members are destroyed.
    set_demo_backend_factory(nullptr);
    set_tools_clock(nullptr);
    env::unset("PLAYMETRICS_MOCK");
  }

  static std::string call(MCPServer& server, const char* tool, const json& args) {
    // A line that gets no response gives the empty string instead of an exception.
    return server
        .handle_line(dumps_line({{"jsonrpc", "2.0"},
                                 {"id", 1},
                                 {"method", "tools/call"},
                                 {"params", {{"name", tool}, {"arguments", args}}}}))
        .value_or("");
  }
  // The answer of a server with a client of its own, so nothing it answers
  // was kept from before.
  static std::string fresh(const char* tool, const json& args) {
    MCPServer server;
    return call(server, tool, args);
  }

  testing::TempDir home_;
  FakeClock clock_{testing::kToolNow};
  // Built from home_, which therefore has to be declared before it.
  std::filesystem::path file_ = home_.path() / "mock.json";
};

struct Read {
  const char* tool;
  json args;
};

// Several argument sets for each of the two tools: the team id as a number and as text, raw
// output, another team, and a date range. Going through them in turn makes a tool's one remembered
// entry be replaced by its next call with other arguments.
std::vector<Read> kept_reads() {
  const json team = mock::kTeamId;
  return {{"get_roster", {{"team_id", team}}},
          {"get_roster", {{"team_id", std::to_string(mock::kTeamId)}}},
          {"get_roster", {{"team_id", team}, {"raw", true}}},
          {"get_attendance", json::object()},
          {"get_attendance", {{"team_id", team}}},
          {"get_attendance", {{"team_id", 1}}},
          {"get_attendance", {{"start_date", "2020-01-01"}, {"end_date", "2026-01-01"}}}};
}

TEST_F(KeptAnswerTest, RepeatedAndAlternatingCallsAnswerAsAServerBuiltAnew) {
  std::vector<std::string> want;
  // The expected answers each come from a server of their own, before the long-lived server below
  // has answered anything.
  for (const Read& read : kept_reads()) want.push_back(fresh(read.tool, read.args));
  MCPServer server;
  // Seven reads, asked twice in each of three passes, make 42 comparisons. The later passes return
  // to reads whose entry another read of the same tool has since replaced.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE(std::string(kept_reads()[k].tool) + " " + dumps_line(kept_reads()[k].args) +
                   " pass " + std::to_string(pass));
      // Each call twice: the first follows another call, the second itself.
      EXPECT_EQ(call(server, kept_reads()[k].tool, kept_reads()[k].args), want[k]);
      EXPECT_EQ(call(server, kept_reads()[k].tool, kept_reads()[k].args), want[k]);
    }
  }
}

TEST_F(KeptAnswerTest, AChangeOfTheStoreIsSeenAtTheNextCall) {
  const json team = {{"team_id", mock::kTeamId}};
  MCPServer server;
  const std::string roster = call(server, "get_roster", team);
  const std::string attendance = call(server, "get_attendance", json::object());
  // Without responses in the answer, the rename below would have no player row to show up in.
  ASSERT_NE(attendance.find("\"responses\""), std::string::npos) << attendance;

  // Another process renames a player: both reads name them anew.
  json state = parse_json(testing::read_text(file_));
  // A reference into state, so the new name is part of the document written back to the file.
  json& player = state["team"]["team_players"][0]["player"];
  const std::string old_name = player["first_name"].get<std::string>();
  player["first_name"] = "Renamed";
  clock_.advance(1);
  atomic_write_json(file_, state);
  const std::string renamed_roster = call(server, "get_roster", team);
  const std::string renamed_attendance = call(server, "get_attendance", json::object());
  // The inequalities show that the kept text was not copied again; the comparisons with a fresh
  // server show that the rebuilt text is right.
  EXPECT_NE(renamed_roster, roster);
  EXPECT_NE(renamed_attendance, attendance);
  EXPECT_NE(renamed_attendance.find("Renamed"), std::string::npos);
  EXPECT_EQ(renamed_roster, fresh("get_roster", team));
  EXPECT_EQ(renamed_attendance, fresh("get_attendance", json::object()));

  // This server's own write changes one player's status.
  const json& event = state["practices"][0];
  // Goes through the same server that holds the remembered attendance, so its own write must make
  // that entry stop matching too.
  const json answer = parse_json(call(server, "set_availability",
                                      {{"event_type", "practice"},
                                       {"event_id", event["id"]},
                                       {"player_id", state["team"]["team_players"][0]["player_id"]},
                                       {"status", "injured"}}));
  ASSERT_FALSE(answer["result"].value("isError", false)) << answer.dump();
  const std::string after_write = call(server, "get_attendance", json::object());
  EXPECT_NE(after_write, renamed_attendance);
  EXPECT_EQ(after_write, fresh("get_attendance", json::object()));
  // With no change in between, the repeated call must give the same bytes, whether copied or
  // built.
  EXPECT_EQ(call(server, "get_attendance", json::object()), after_write);
}

// A service that gives the very same answer object for a route until the test
// replaces that route's answer: the feed stays the same object while one
// roster changes, as no store of this system does yet.
using Routes = std::map<std::string, std::shared_ptr<const json>>;
// Shares its route map with the test, so a pointer replaced there is what the next request gets.
class KeptRoutes final : public DemoBackend {
 public:
  explicit KeptRoutes(std::shared_ptr<Routes> routes) : routes_(std::move(routes)) {}
  json account() override { return json::object(); }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    // Copies the content out; only handle_shared keeps the identity that the memo compares.
    return *handle_shared(method, path, query, body);
  }
  std::shared_ptr<const json> handle_shared(const std::string& method, const std::string& path,
                                            const json&, const json&) override {
    const auto it = routes_->find(method + " " + path);
    // Erasing a route is thus how the test makes one read fail while the others still work.
    if (it == routes_->end()) throw ApiError("no route", 404);
    return it->second;
  }

 private:
  std::shared_ptr<Routes> routes_;
};

// The calendar feed stays one object throughout, so a check of the first answer alone would still
// match after the roster changed. Only asking for the later answers again can reveal the new
// roster.
TEST(KeptAnswer, EachAnswerReadIsCheckedNotOnlyTheFirst) {
  env::set("PLAYMETRICS_MOCK", "1");
  FakeClock clock(testing::kToolNow);  // 2025-03-06
  set_tools_clock(&clock);
  auto routes = std::make_shared<Routes>();
  set_demo_backend_factory([routes] { return std::make_unique<KeptRoutes>(routes); });
  // Makes a new object at each call, even for a name used before.
  const auto roster_of = [](const char* name) {
    return std::make_shared<const json>(
        json{{"name", "U15"},
             {"team_players", {{{"player_id", 1}, {"player", {{"first_name", name}}}}}}});
  };
  (*routes)["GET /user/calendars"] = std::make_shared<const json>(parse_json(R"([{"team": {
      "id": 999001, "name": "U15", "practices": [{"id": 5, "start_time": "2025-03-08T17:00:00Z",
      "player_availability": [{"player_id": 1, "status": "present"}]}]}}])"));
  (*routes)["GET /teams/999001"] = roster_of("Zoe");
  {
    // The scope ends the server before the factory and clock it works with are reset.
    MCPServer server;
    const auto call = [&](const char* tool) {
      return server
          .handle_line(
              dumps_line({{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", {{"team_id", 999001}}}}}}))
          .value_or("");
    };
    const std::string zoe = call("get_attendance");
    const std::string zoe_roster = call("get_roster");
    EXPECT_NE(zoe.find("Zoe"), std::string::npos) << zoe;
    EXPECT_EQ(call("get_attendance"), zoe);

    (*routes)["GET /teams/999001"] = roster_of("Yan");  // the feed object is kept
    const std::string yan = call("get_attendance");
    EXPECT_EQ(yan.find("Zoe"), std::string::npos) << yan;
    EXPECT_NE(yan.find("Yan"), std::string::npos) << yan;
    EXPECT_NE(call("get_roster").find("Yan"), std::string::npos);

    (*routes)["GET /teams/999001"] = roster_of("Zoe");  // a new object, the same content
    // The roster objects differ from the first ones, so the text is built again, and equal content
    // must give equal bytes.
    EXPECT_EQ(call("get_attendance"), zoe);
    EXPECT_EQ(call("get_roster"), zoe_roster);

    routes->erase("GET /teams/999001");  // the roster fails: its rows go by id
    // Asked twice: the first call follows an answer made with a roster, the second follows one
    // made while the roster failed. Both must name the player by id.
    EXPECT_NE(call("get_attendance").find("player 1"), std::string::npos);
    EXPECT_NE(call("get_attendance").find("player 1"), std::string::npos);
    (*routes)["GET /teams/999001"] = roster_of("Zoe");
    // Once the roster is back, the answer with ids must not be repeated.
    EXPECT_EQ(call("get_attendance"), zoe);
  }
  set_demo_backend_factory(nullptr);
  set_tools_clock(nullptr);
  env::unset("PLAYMETRICS_MOCK");
}

}  // namespace
}  // namespace orvane
