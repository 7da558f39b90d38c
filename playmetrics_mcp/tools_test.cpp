/*
 * Checks the tool catalogue and its dispatch from the outside. The registry tests pin what a
 * client sees: names, order, schemas, hints and the whole listed text. The dispatch tests run
 * call_tool against a scripted client, for unknown names and bad arguments. The demo tests run the
 * tools against a seeded store in a temporary file, including writes that a second client must
 * read back. Several checks address tools by their position in the catalogue, so adding or moving
 * a tool means changing those numbers, the name list and the stored list text together.
 */
#include "playmetrics_mcp/tools.h"

#include <gtest/gtest.h>

#include <set>

#include "common/env.h"
#include "common/json_util.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/testing/tool_test_fakes.h"
#include "playmetrics_mcp/tool_args.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

// Compares the names in order, then applies the same rules to every descriptor, so a newly added
// tool is covered by them without a case of its own.
TEST(ToolRegistry, CatalogueOrderAndDescriptors) {
  const std::vector<std::string> expected = {
      "list_teams",         "get_current_user", "get_roster",           "list_events",
      "get_event",          "get_attendance",   "list_messages",        "get_message",
      "get_message_bodies", "list_recipients",  "list_recipient_lists", "list_notifications",
      "set_availability",   "send_message",     "update_event",         "playmetrics_api"};
  std::vector<std::string> names;
  for (const ToolEntry& tool : tools()) names.push_back(tool.name);
  EXPECT_EQ(names, expected);
  // Equal sizes together with the lookup of each expected name prove that the map holds these
  // tools and no others.
  EXPECT_EQ(tool_impls().size(), expected.size());
  for (const auto& name : expected) EXPECT_TRUE(tool_impls().count(name)) << name;

  const json list = tool_descriptors();
  ASSERT_EQ(list.size(), expected.size());
  for (const json& d : list) {
    SCOPED_TRACE(d["name"].get<std::string>());
    // items() is walked to collect the keys in the order they are written, which an equality check
    // on JSON objects need not catch.
    std::vector<std::string> keys, schema_keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    for (const auto& [k, v] : d["inputSchema"].items()) schema_keys.push_back(k);
    // The hint decides which shape is expected: reads must carry an outputSchema, and writes must
    // not have the key at all.
    const bool read = d["annotations"]["readOnlyHint"] == true;
    if (read) {
      EXPECT_EQ(keys, (std::vector<std::string>{"name", "title", "description", "inputSchema",
                                                "outputSchema", "annotations"}));
      EXPECT_EQ(d["outputSchema"]["type"], "object");
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"name", "title", "description", "inputSchema",
                                                "annotations"}));
    }
    // The title appears twice in a descriptor, at the top and among the annotations, and the two
    // must agree.
    EXPECT_EQ(d["annotations"]["title"], d["title"]);
    EXPECT_FALSE(d["title"].get<std::string>().empty());
    EXPECT_EQ(schema_keys,
              (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
    EXPECT_EQ(d["inputSchema"]["type"], "object");
    EXPECT_EQ(d["inputSchema"]["additionalProperties"], false);
    const std::string description = d["description"];
    // Equal to its trimmed form means that no blank or line break is left at either end, as can
    // easily happen where a text is put together from several literals.
    EXPECT_EQ(description, trim(description));
    EXPECT_FALSE(description.empty());
    // With additionalProperties false, a required name that is missing from the properties could
    // not be satisfied by any argument object.
    for (const json& req : d["inputSchema"]["required"]) {
      EXPECT_TRUE(d["inputSchema"]["properties"].contains(req.get<std::string>())) << req;
    }
    for (const auto& [prop, schema] : d["inputSchema"]["properties"].items()) {
      // type first, then enum or items, then description.
      std::vector<std::string> order;
      for (const auto& [k, v] : schema.items()) order.push_back(k);
      // A key's position in this list is its rank. A property with type and description gives 0,
      // 3, which is sorted; description before type would give 3, 0 and fail.
      static const std::vector<std::string> kRank = {"type", "enum", "items", "description"};
      std::vector<std::size_t> ranks;
      for (const auto& k : order) {
        auto it = std::find(kRank.begin(), kRank.end(), k);
        // Stops at a key outside the list, because the end iterator would otherwise give rank 4
        // and could pass as sorted.
        ASSERT_NE(it, kRank.end()) << prop << " has " << k;
        ranks.push_back(static_cast<std::size_t>(it - kRank.begin()));
      }
      EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << prop;
    }
  }
  EXPECT_EQ(list[0]["description"],
            "List the teams the authenticated coach/manager has access to. Returns id, name, age "
            "group, season and club for each. Use the id with the other team tools.");
}

// The whole tools/list text, order included: clients cache it and compare it
// across versions, so a change must show here first. The file is the
// dumps_tool form of {"tools": [...]} with a final line end.
TEST(ToolRegistry, ListTextByteForByte) {
  const std::string golden = testing::read_text(std::string(ORVANE_SOURCE_DIR) +
                                                "/playmetrics_mcp/testdata/tools_list.json");
  // An empty stored text stops the test here, ahead of a comparison that would print the entire
  // list.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(dumps_tool(json{{"tools", tool_descriptors()}}) + "\n", golden);
}

// Names the four writes with their exact hints and then requires each remaining tool to be a plain
// read. A new write that is not added to the table therefore fails as a read.
TEST(ToolRegistry, HintsTellReadsFromLiveWrites) {
  struct Case {
    const char* name;
    const char* annotations;  // without the title
  } cases[] = {
      {"set_availability",
       R"({"readOnlyHint": false, "destructiveHint": true, "idempotentHint": true, "openWorldHint": true})"},
      {"send_message",
       R"({"readOnlyHint": false, "destructiveHint": true, "idempotentHint": false, "openWorldHint": true})"},
      {"update_event",
       R"({"readOnlyHint": false, "destructiveHint": true, "idempotentHint": false, "openWorldHint": true})"},
      {"playmetrics_api",
       R"({"readOnlyHint": false, "destructiveHint": true, "idempotentHint": false, "openWorldHint": true})"},
  };
  std::set<std::string> writes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writes.insert(c.name);
    const ToolEntry* tool = find_tool(c.name);
    ASSERT_NE(tool, nullptr);
    // A copy, since erasing the title must not touch the shared catalogue entry.
    json hints = tool->annotations;
    hints.erase("title");
    EXPECT_EQ(dumps_line(hints), c.annotations);
    EXPECT_TRUE(tool->output_schema.is_null());
  }
  std::size_t reads = 0;
  for (const ToolEntry& tool : tools()) {
    if (writes.count(tool.name)) continue;
    SCOPED_TRACE(tool.name);
    ++reads;
    // The expected text is built from the tool's own title, so one comparison covers the title,
    // the two read hints and the absence of any other hint.
    EXPECT_EQ(
        dumps_line(tool.annotations),
        R"({"title": ")" + tool.title + R"(", "readOnlyHint": true, "idempotentHint": true})");
    EXPECT_EQ(tool.output_schema["type"], "object");
  }
  // Twelve reads and the four writes above make up the sixteen tools; the count also shows that
  // the loop did not skip more than it should.
  EXPECT_EQ(reads, 12u);
  EXPECT_EQ(find_tool("nope"), nullptr);
}

// An object passes through as it is. Lists, texts and null are wrapped under "result", so null
// gives {"result": null} and not an empty object.
TEST(ToolRegistry, StructuredAnswerIsAlwaysAnObject) {
  EXPECT_EQ(structured_answer(json{{"count", 1}}), (json{{"count", 1}}));
  EXPECT_EQ(structured_answer(json::array({1, 2})), (json{{"result", {1, 2}}}));
  EXPECT_EQ(structured_answer(json("text")), (json{{"result", "text"}}));
  EXPECT_EQ(structured_answer(nullptr), (json{{"result", nullptr}}));
}

// Compares chosen schemas as text, so the order of the keys counts. The cases range from no
// arguments at all to enums, id lists and a mix of required and optional properties.
TEST(ToolRegistry, SchemasExactly) {
  struct Case {
    // Position in the catalogue, counted from 0: 2 is get_roster and 12 is set_availability.
    std::size_t index;
    const char* schema;
  } cases[] = {
      {1, R"({"type": "object", "properties": {}, "required": [], "additionalProperties": false})"},
      {2,
       R"({"type": "object", "properties": {"team_id": {"type": ["integer", "string"], )"
       R"("description": "Team id from list_teams."}, "raw": {"type": "boolean", "description": )"
       R"("Return the raw API response."}}, "required": ["team_id"], "additionalProperties": false})"},
      {4,
       R"({"type": "object", "properties": {"event_type": {"type": "string", "enum": ["practice", "game"], )"
       R"("description": "Kind of event."}, "event_id": {"type": ["integer", "string"], "description": )"
       R"("Event id from list_events."}, "team_id": {"type": ["integer", "string"], "description": )"
       R"("Required when event_type is 'game'."}}, "required": ["event_type", "event_id"], )"
       R"("additionalProperties": false})"},
      {8,
       R"({"type": "object", "properties": {"message_ids": {"type": "array", "items": {"type": )"
       R"(["integer", "string"]}, "description": "Message ids from list_messages."}}, "required": )"
       R"(["message_ids"], "additionalProperties": false})"},
      {12,
       R"({"type": "object", "properties": {"event_type": {"type": "string", "enum": ["game", "practice", )"
       R"("event"]}, "event_id": {"type": ["integer", "string"]}, "player_id": {"type": ["integer", )"
       R"("string"], "description": "Player id (from get_roster / get_attendance)."}, "status": )"
       R"({"type": "string", "enum": ["present", "absent", "late", "injured", "none"]}, "team_id": )"
       R"({"type": ["integer", "string"], "description": "Required for game and event types."}, )"
       R"("notes": {"type": "string", "description": "Optional note shown with the response."}}, )"
       R"("required": ["event_type", "event_id", "player_id", "status"], "additionalProperties": false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tools()[c.index].name);
    EXPECT_EQ(dumps_line(tools()[c.index].input_schema), c.schema);
  }
  const json& api = tools()[15].input_schema["properties"];
  // The body may be any JSON value, so its schema must not carry a type; the text comparison would
  // show one.
  EXPECT_EQ(dumps_line(api["body"]), R"({"description": "JSON request body for write methods."})");
  EXPECT_EQ(api["method"]["enum"], (json{"GET", "POST", "PUT", "PATCH", "DELETE"}));
  // Order of the send_message properties: the three required ones come first, then the optional
  // ones.
  std::vector<std::string> send_props;
  for (const auto& [k, v] : tools()[13].input_schema["properties"].items()) send_props.push_back(k);
  EXPECT_EQ(send_props,
            (std::vector<std::string>{"subject", "body", "recipient_ids", "cc_ids", "bcc_ids",
                                      "team_tags", "send_no_reply", "send_now"}));
}

class CallToolTest : public testing::ToolTest {};

// Just one route is scripted and one call is meant to reach it. The other calls must fail
// beforehand, either in call_tool or in the tool's own argument check.
TEST_F(CallToolTest, DispatchUnknownAndBadArguments) {
  script().on("GET /comm/recipient_lists", json::array({1}));
  // Passing null stands for no arguments and must work like an empty object.
  EXPECT_EQ(call_tool(client(), "list_recipient_lists", nullptr), json::array({1}));
  try {
    call_tool(client(), "drop_tables", json::object());
    FAIL() << "no error";
  } catch (const ApiError& e) {
    EXPECT_STREQ(e.what(), "Unknown tool: drop_tables");
  }
  // An empty list is not taken for "no arguments": only null and objects are accepted.
  EXPECT_THROW(call_tool(client(), "list_teams", json::array()), ApiError);
  // An empty object gets past call_tool; it is the tool that notices the absent team_id, hence the
  // narrower error type.
  EXPECT_THROW(call_tool(client(), "get_roster", json::object()), MissingArgument);
  // The one request is that of list_recipient_lists, so none of the three failing calls sent
  // anything.
  EXPECT_EQ(script().requests.size(), 1u);
}

// The tools against the seeded demo team.
class DemoTeamTest : public ::testing::Test {
 protected:
  // Turns on demo mode and points the store at a file in this test's own directory, so each test
  // starts from the seeded data. Clients must be made after this.
  void SetUp() override {
    env::set("PLAYMETRICS_MOCK", "1");
    register_mock_store(dir_ / "mock.json");
  }
  // The factory is process-wide and refers to a file that goes away with dir_, so it must not
  // outlive the test.
  void TearDown() override {
    set_demo_backend_factory(nullptr);
    env::unset("PLAYMETRICS_MOCK");
  }
  orvane::testing::TempDir dir_;
};

// Reads the seeded team through five tools and checks the figures derived from it, such as counts,
// merged contacts and arrival times.
TEST_F(DemoTeamTest, TeamRosterAndCalendar) {
  PlayMetricsClient client;
  const json teams = call_tool(client, "list_teams", json::object());
  ASSERT_EQ(teams["count"], 1);
  EXPECT_EQ(teams["teams"][0]["id"], 999001);
  EXPECT_EQ(teams["teams"][0]["name"], "U15 Boys Blue");

  const json roster = call_tool(client, "get_roster", {{"team_id", 999001}});
  EXPECT_EQ(roster["player_count"], 14);
  for (const json& p : roster["players"]) {
    EXPECT_EQ(p["contacts"].size(), 1u) << p["name"];  // users and primary_contact are one guardian
    EXPECT_EQ(p["age"], 14.4);
  }
  std::vector<std::string> roles;
  for (const json& s : roster["staff"]) roles.push_back(s["role"]);
  // The head coach is also listed under coaches: once, as "Head Coach".
  EXPECT_EQ(roles,
            (std::vector<std::string>{"Head Coach", "Director", "Team Manager", "Co-Manager"}));

  const json events = call_tool(client, "list_events", json::object());
  ASSERT_EQ(events["count"], 4);
  for (const json& e : events["events"]) {
    EXPECT_EQ(e["team_id"], 999001);
    if (e["type"] == "game" && e["id"] == 8001) {
      std::int64_t start = 0, arrival = 0;
      ASSERT_TRUE(parse_iso(e["start"], start));
      ASSERT_TRUE(parse_iso(e["arrival"], arrival));
      // The parsed times are in seconds, so an arrival 45 minutes before the start is a difference
      // of 2700.
      EXPECT_EQ(start - arrival, 45 * 60);
      EXPECT_EQ(e["uniform"], "Blue");
      EXPECT_EQ(e["field"]["name"], "Riverside 3");
      EXPECT_EQ(e["score"], nullptr);
      EXPECT_EQ(e["league"], "Metro U15 Division 2");
    }
  }

  // The team id is given as text here and as a number for the roster above; both forms must find
  // the same team.
  const json attendance = call_tool(client, "get_attendance", {{"team_id", "999001"}});
  // The checks on game 8001 sit inside a condition, so without this flag the test would also pass
  // if the game were missing.
  bool seen_game = false;
  for (const json& e : attendance["events"]) {
    EXPECT_EQ(e["responses"].size(), 14u);
    if (e["id"] == 8001) {
      seen_game = true;
      // The totals add up to the number of players: 9 present, 1 absent and 4 without an answer
      // make 14, the size of the responses list.
      EXPECT_EQ(dumps_line(e["totals"]),
                R"({"present": 9, "absent": 1, "late": 0, "injured": 0, "failed": 0, "none": 4})");
      EXPECT_EQ(e["no_response"], 4);
    }
  }
  EXPECT_TRUE(seen_game);
}

// Checks the inbox hints, then sends a message and sets an availability with one client and reads
// both back with another. The inner block ends the first client's life, so the second can only
// know of the writes through the stored file.
TEST_F(DemoTeamTest, InboxHintsAndWritesRoundTrip) {
  {
    PlayMetricsClient client;
    const json inbox = call_tool(client, "list_messages", json::object());
    EXPECT_EQ(inbox["matched"], 6);
    // Keyed by id, so the checks below do not depend on the order of the inbox.
    std::map<int, json> by_id;
    for (const json& m : inbox["messages"]) by_id[m["id"].get<int>()] = m;
    EXPECT_EQ(by_id[60004]["looks_automated"], true);
    EXPECT_EQ(by_id[60004]["priority_hint"], "low");
    EXPECT_EQ(by_id[60005]["reach"], "direct");
    EXPECT_EQ(by_id[60005]["priority_hint"], "high");
    EXPECT_EQ(by_id[60001]["reach"], "group");
    EXPECT_EQ(by_id[60001]["priority_hint"], "normal");
    EXPECT_EQ(by_id[60001]["unread"], true);

    // One id is a number and the other is text, and they are asked for in the reverse of the
    // stored order.
    const json bodies =
        call_tool(client, "get_message_bodies", {{"message_ids", {60005, "60001"}}});
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["id"], 60001);  // store order

    const json sent = call_tool(client, "send_message",
                                {{"subject", "Saturday"},
                                 {"body", "Blue kit."},
                                 {"recipient_ids", {1}},
                                 {"team_tags", {999001}}});
    // In demo mode the store answers the write itself and gives the new message its id, which is
    // looked for again below.
    EXPECT_EQ(sent["id"], 70001);
    call_tool(client, "set_availability",
              {{"event_type", "practice"},
               {"event_id", 7002},
               {"player_id", 3},
               {"status", "injured"},
               {"notes", "ankle"}});
  }
  PlayMetricsClient next;  // a new client reads the file again
  // The search ignores letter case: "saturday" finds the subject "Saturday" that was just sent.
  const json mine = call_tool(next, "list_messages", {{"subject_contains", "saturday"}});
  ASSERT_EQ(mine["matched"],
            3);  // with the seeded "Mark availability for Saturday" and "Kit color for Saturday?"
  // The message just sent comes ahead of the two seeded matches.
  EXPECT_EQ(mine["messages"][0]["id"], 70001);
  EXPECT_EQ(mine["messages"][0]["direction"], "sent");
  EXPECT_EQ(mine["messages"][0]["scope"], "team");
  const json attendance = call_tool(next, "get_attendance", json::object());
  for (const json& e : attendance["events"]) {
    if (e["id"] != 7002) continue;
    EXPECT_EQ(e["totals"]["injured"], 1);
    for (const json& r : e["responses"]) {
      // The id was passed as the number 3 when the status was set, but attendance reports it as
      // text, so the comparison has to use "3".
      if (r["player_id"] == "3") {
        EXPECT_EQ(r["note"], "ankle");
        EXPECT_EQ(r["status"], "injured");
      }
    }
  }
}

}  // namespace
}  // namespace orvane
