/*
 * Drives the tool server through handle_line, handle_message and serve_forever, and compares whole
 * answer lines or parsed results with expected ones. MCPServerTest serves from a demo store in a
 * temporary directory; WrittenAnswerTest scripts service answers that are hard to escape and hold
 * credentials. Demo mode and the store factory are process-wide, so they must be set before a
 * server's first tool call, which is when it makes its client. A server also keeps the agreed
 * revision and its text buffers between lines, so the order of calls on one server matters in
 * several tests.
 */
#include "playmetrics_mcp/mcp_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/env.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/testing/tool_test_fakes.h"
#include "playmetrics_mcp/tools.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using testing::read_text;
using testing::TempDir;

// Gives each test a server of its own over a demo store of its own. No client exists after the
// set-up: it is made at the first tool call, from the environment and the factory in force by
// then.
class MCPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("PLAYMETRICS_MOCK", "1");
    // Replaces whatever factory an earlier test in this process left behind, so the client reads
    // and writes the file in this test's directory.
    register_mock_store(dir_ / "mock.json");
    server_ = std::make_unique<MCPServer>();
  }

  // The tools/call result for one call.
  json call(const std::string& name, const json& args) {
    // Goes through handle_line rather than call_tool_result, so a read takes the route where its
    // two forms are written ahead and spliced into the line.
    const auto line =
        server_->handle_line(dumps_line({{"jsonrpc", "2.0"},
                                         {"id", 1},
                                         {"method", "tools/call"},
                                         {"params", {{"name", name}, {"arguments", args}}}}));
    EXPECT_TRUE(line.has_value());
    const json reply = parse_json(line.value_or("{}"));
    EXPECT_EQ(reply["id"], 1);
    return reply["result"];
  }

  // Declared before server_ and therefore destroyed after it: the server and its client go while
  // the directory object still exists.
  TempDir dir_;
  std::unique_ptr<MCPServer> server_;
};

// Expected lines are spelled byte for byte, with a blank after each colon and comma as dumps_line
// writes them, so a change in serialisation fails these tests too. The id is null because a line
// that was not parsed has no id to give back.
const char* const kParseError =
    R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})";
// One text serves two cases: a message that is neither object nor array, and a batch refused as a
// whole. Neither has a single id to echo.
const char* const kInvalidRequest =
    R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid Request"}})";

// The answer line of "initialize" (id 8) that agrees on `version`.
std::string initialized(const char* version) {
  // The name and version are spelled out, so changing them in the server means changing them here
  // as well. The instructions pass through dumps_line to get the same quoting as in the answer,
  // and the last two braces close the result and the answer.
  return std::string(R"({"jsonrpc": "2.0", "id": 8, "result": {"protocolVersion": ")") + version +
         R"(", "capabilities": {"tools": {"listChanged": false}}, "serverInfo": {"name": )" +
         R"("playmetrics", "version": "0.3.0"}, "instructions": )" +
         dumps_line(SERVER_INSTRUCTIONS) + "}}";
}

// One server takes all the lines in turn, so state carries over. The batch holding a ping has to
// stand before the "initialize" that agrees on 2025-03-26; after it, the same line would be
// answered with an array.
TEST_F(MCPServerTest, EveryKindOfLineGetsTheRightAnswerOrNone) {
  // The "initialize" cases fix the negotiation: a missing or null version gives 2025-06-18, a
  // known handshake version gives itself, and an unknown or non-text one gives 2025-11-25.
  // 2026-07-28 falls in the last group, since that revision is served through params._meta and not
  // through a handshake.
  struct Case {
    std::string line;
    // Without a value no line is due, which is not the same as an empty line.
    std::optional<std::string> reply;
  } cases[] = {
      {"", std::nullopt},
      {" \t\r", std::nullopt},
      {"{not json", kParseError},
      {"{\"id\": 1, \"method\": \"ping\", \"x\": \"\xff\xfe\"}", kParseError},  // invalid UTF-8
      {"\xc3\x28", kParseError},
      // Valid JSON that is not a request object; batches before "initialize".
      {"[]", kInvalidRequest},
      {"42", kInvalidRequest},
      {"\"ping\"", kInvalidRequest},
      {"null", kInvalidRequest},
      {"true", kInvalidRequest},
      {R"([{"jsonrpc": "2.0", "id": 1, "method": "ping"}])", kInvalidRequest},
      {R"(  {"jsonrpc":"2.0","id":1,"method":"ping"}  )",
       R"({"jsonrpc": "2.0", "id": 1, "result": {}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt},
      {R"({"id":"a","method":"nope"})",
       R"({"jsonrpc": "2.0", "id": "a", "error": {"code": -32601, "message": "Method not found: nope"}})"},
      {R"({"id":"a","method":"\u00e9"})",
       R"({"jsonrpc": "2.0", "id": "a", "error": {"code": -32601, "message": "Method not found: \u00e9"}})"},
      {R"({"method":"nope"})", std::nullopt},
      {R"({"method":"tools/call","params":{"name":"send_message"}})", std::nullopt},
      {R"({"id":2,"method":"notifications/initialized"})", std::nullopt},
      {R"({"id":2,"method":"initialized"})", std::nullopt},
      {R"({"method":"notifications/cancelled","params":{"requestId":1}})", std::nullopt},
      {R"({"id":3,"method":5})",
       R"({"jsonrpc": "2.0", "id": 3, "error": {"code": -32600, "message": "Invalid Request: method must be a string"}})"},
      {R"({"id":3})",
       R"({"jsonrpc": "2.0", "id": 3, "error": {"code": -32600, "message": "Invalid Request: method must be a string"}})"},
      {R"({"id":4,"method":"ping","params":[1]})",
       R"({"jsonrpc": "2.0", "id": 4, "error": {"code": -32602, "message": "Invalid params: params must be an object"}})"},
      {R"({"id":4,"method":"tools/list","params":"x"})",
       R"({"jsonrpc": "2.0", "id": 4, "error": {"code": -32602, "message": "Invalid params: params must be an object"}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":7}})",
       R"({"jsonrpc": "2.0", "id": 5, "result": {"content": [{"type": "text", "text": "Unknown tool: 7"}], "isError": true}})"},
      {R"({"id":5,"method":"tools/call"})",
       R"({"jsonrpc": "2.0", "id": 5, "result": {"content": [{"type": "text", "text": "Unknown tool: "}], "isError": true}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"nope"}})",
       R"({"jsonrpc": "2.0", "id": 5, "result": {"content": [{"type": "text", "text": "Unknown tool: nope"}], "isError": true}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"list_teams","arguments":[1]}})",
       R"({"jsonrpc": "2.0", "id": 6, "result": {"content": [{"type": "text", "text": "Invalid arguments: expected an object"}], "isError": true}})"},
      {R"({"id":{"k":[1]},"method":"ping","params":null})",
       R"({"jsonrpc": "2.0", "id": {"k": [1]}, "result": {}})"},
      {R"({"id":7,"method":"resources/list"})",
       R"({"jsonrpc": "2.0", "id": 7, "result": {"resources": [], "prompts": []}})"},
      {R"({"id":7,"method":"prompts/list"})",
       R"({"jsonrpc": "2.0", "id": 7, "result": {"resources": [], "prompts": []}})"},
      {R"({"id":8,"method":"initialize"})", initialized("2025-06-18")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":null}})",
       initialized("2025-06-18")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       initialized("2024-11-05")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       initialized("2025-03-26")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
       initialized("2025-11-25")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       initialized("2025-11-25")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
       initialized("2025-11-25")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})",
       initialized("2025-11-25")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":"banana"}})",
       initialized("2025-11-25")},
      {R"({"id":8,"method":"initialize","params":{"protocolVersion":20251125}})",
       initialized("2025-11-25")},
      // Responses from the client are never answered.
      {R"({"jsonrpc":"2.0","id":9,"result":{}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":9,"error":{"code":-1,"message":"no"}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
       std::nullopt},
      // Nesting: 200 levels are served, one more is refused before parsing.
      {R"({"id":10,"method":"ping","params":{"a":)" + std::string(198, '[') +
           std::string(198, ']') + "}}",
       R"({"jsonrpc": "2.0", "id": 10, "result": {}})"},
      {R"({"id":10,"method":"ping","params":{"a":)" + std::string(199, '[') +
           std::string(199, ']') + "}}",
       kParseError},
      {R"({"id":10,"method":"ping","params":{"a":")" + std::string(500, '[') + R"("}})",
       R"({"jsonrpc": "2.0", "id": 10, "result": {}})"},
      {std::string(90000, '[') + std::string(90000, ']'), kParseError},
      {R"({"id":11,"method":"ping","params":)" + std::string(90000, '{'), kParseError},
  };
  // In the nesting cases the message and its params are two levels. With 198 lists inside, that
  // makes 200, equal to MAX_NESTING, and is served; 199 lists make 201 and are refused. Brackets
  // inside a string do not count, so 500 of them pass.
  for (const auto& c : cases) {
    // Names the input line in a failure, since all cases share one check.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(server_->handle_line(c.line), c.reply);
  }
}

// Batches are answered only once "initialize" agreed on the revision that has
// them; every member is handled as a line of its own would be.
TEST_F(MCPServerTest, BatchesAreAnsweredOnlyUnderTheirRevision) {
  // Requests are written without blanks and answers with them, so an expected answer can't be met
  // by echoing the input.
  const std::string ping1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // A text id beside the numeric one: each answer must give back the id with its own type.
  const std::string ping2 = R"({"jsonrpc":"2.0","id":"b","method":"ping"})";
  // Has no id, so it adds nothing to a batch's answer.
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  // Has an id but no method, and a "result" member: that makes it a response, which is logged and
  // dropped instead of being refused for its missing method.
  const std::string response = R"({"jsonrpc":"2.0","id":9,"result":{}})";
  const std::string pong1 = R"({"jsonrpc": "2.0", "id": 1, "result": {}})";
  const std::string pong2 = R"({"jsonrpc": "2.0", "id": "b", "result": {}})";
  // Same text as kInvalidRequest, but here it is one element of the answer array and not the whole
  // line.
  const std::string invalid_member =
      R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid Request"}})";
  // No case changes the agreed revision: the batched "initialize" is refused before its handler
  // runs, so the cases after it are still served as batches. An array inside a batch is an invalid
  // member, not a batch of its own, because members go straight to handle_request.
  struct Case {
    std::string line;
    std::optional<std::string> reply;
  } batched[] = {
      {"[" + ping1 + "," + ping2 + "]", "[" + pong1 + ", " + pong2 + "]"},
      {"[" + ping1 + "]", "[" + pong1 + "]"},
      {"[" + note + "," + ping2 + "," + response + "]", "[" + pong2 + "]"},
      {"[" + note + "," + response + "]", std::nullopt},  // nothing due: no line
      {R"([{"method":"ping"}])", std::nullopt},
      {"[]", kInvalidRequest},
      {"[1, " + ping1 + ", []]", "[" + invalid_member + ", " + pong1 + ", " + invalid_member + "]"},
      {R"([{"id":2,"method":"nope"}])",
       R"([{"jsonrpc": "2.0", "id": 2, "error": {"code": -32601, "message": "Method not found: nope"}}])"},
      {R"([{"id":3,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}])",
       R"([{"jsonrpc": "2.0", "id": 3, "error": {"code": -32600, "message": "Invalid Request: initialize cannot be batched"}}])"},
      {R"([{"id":4,"method":"tools/call","params":{"name":"nope"}}])",
       R"([{"jsonrpc": "2.0", "id": 4, "result": {"content": [{"type": "text", "text": "Unknown tool: nope"}], "isError": true}}])"},
      {"[[" + ping1 + "]]", "[" + invalid_member + "]"},
      {"7", kInvalidRequest},
      {"{not json", kParseError},
      {ping1, pong1},  // single messages are served as before
  };
  // ASSERT_EQ needs a function returning void, and a failure leaves just this lambda, so the test
  // itself goes on.
  const auto initialize = [&](const std::string& version) {
    const json reply = parse_json(*server_->handle_line(
        R"({"id":8,"method":"initialize","params":{"protocolVersion":")" + version + R"("}})"));
    ASSERT_EQ(reply["result"]["protocolVersion"], version);
  };
  // Has to come before the cases: with no revision agreed, every array among them would get one
  // Invalid Request.
  initialize("2025-03-26");
  for (const auto& c : batched) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(server_->handle_line(c.line), c.reply);
  }
  // A batched read carries its structured content inline.
  const auto teams =
      server_->handle_line(R"([{"id":5,"method":"tools/call","params":{"name":"list_teams"}}])");
  ASSERT_TRUE(teams.has_value());
  // While a batch runs, handle_batch sets the written-ahead buffers aside, so this answer is built
  // as a tree. With placeholders left in it, handle_line would have to splice several answers into
  // one line, and it splices one.
  const json read = parse_json(*teams)[0]["result"];
  // The answer of list_teams is an object, so its structured content is the answer itself, without
  // a "result" wrapper.
  EXPECT_EQ(read["structuredContent"], parse_json(read["content"][0]["text"].get<std::string>()));

  // Any other revision: one Invalid Request for the whole line, then serving goes on.
  for (const char* version : {"2025-06-18", "2025-11-25", "2024-11-05"}) {
    SCOPED_TRACE(version);
    // A later "initialize" on the same connection replaces the agreed revision, so batches end
    // with the first round of this loop.
    initialize(version);
    EXPECT_EQ(server_->handle_line("[" + ping1 + "," + ping2 + "]"), kInvalidRequest);
    // Under the batch revision this line would get no answer. Here the array is refused before its
    // members are looked at, so one is due.
    EXPECT_EQ(server_->handle_line("[" + note + "]"), kInvalidRequest);
    // A refused batch leaves the connection and the agreed revision as they were.
    EXPECT_EQ(server_->handle_line(ping1), pong1);
  }
}

// A request in the stateless form: params._meta names the revision.
std::string stateless(const std::string& method, const std::string& version = "2026-07-28",
                      const std::string& extra_params = "") {
  // Extra parameters are put in front of _meta and must bring their own trailing comma, for
  // example "name":"nope", with the comma included. An empty clientCapabilities object is enough;
  // leaving the member out is an error, which one case below spells out by hand.
  return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":{)" + extra_params +
         R"("_meta":{"io.modelcontextprotocol/protocolVersion":")" + version +
         R"(","io.modelcontextprotocol/clientCapabilities":{}}}})";
}

// No handshake comes first and none succeeds here, since "initialize" is refused in this form.
// Each request names its own revision, so the cases do not depend on their order.
TEST_F(MCPServerTest, StatelessRequestsAreAnsweredInTheirOwnForm) {
  const json server_meta = {
      {"io.modelcontextprotocol/serverInfo", {{"name", "playmetrics"}, {"version", "0.3.0"}}}};
  // The order matters, as arrays are compared element by element. The same list is expected in the
  // discovery result and in the data of an unsupported-version error.
  const json versions = {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  // Expected whole in three cases: with the stateless envelope, with no envelope, and with one
  // naming a handshake revision. ttlMs and cacheScope belong to methods marked cacheable, so the
  // tools/call case below has resultType and _meta but not these two.
  const json discover = {{"supportedVersions", versions},
                         {"capabilities", {{"tools", {{"listChanged", false}}}}},
                         {"instructions", SERVER_INSTRUCTIONS},
                         {"resultType", "complete"},
                         {"ttlMs", 0},
                         {"cacheScope", "private"},
                         {"_meta", server_meta}};
  struct Case {
    std::string line;
    json reply;  // the "result" or "error" member of the answer
  } cases[] = {
      {stateless("server/discover"), {{"result", discover}}},
      {R"({"id":1,"method":"server/discover"})", {{"result", discover}}},  // without the envelope
      {stateless("server/discover", "2025-11-25"), {{"result", discover}}},
      {stateless("resources/list"),
       {{"result",
         {{"resources", json::array()},
          {"prompts", json::array()},
          {"resultType", "complete"},
          {"ttlMs", 0},
          {"cacheScope", "private"},
          {"_meta", server_meta}}}}},
      {stateless("tools/call", "2026-07-28", R"("name":"nope",)"),
       {{"result",
         {{"content", {{{"type", "text"}, {"text", "Unknown tool: nope"}}}},
          {"isError", true},
          {"resultType", "complete"},
          {"_meta", server_meta}}}}},
      {stateless("tools/list", "2027-01-01"),
       {{"error",
         {{"code", -32022},
          {"message", "Unsupported protocol version: 2027-01-01"},
          {"data", {{"supported", versions}, {"requested", "2027-01-01"}}}}}}},
      {stateless("server/discover", "banana"),
       {{"error",
         {{"code", -32022},
          {"message", "Unsupported protocol version: banana"},
          {"data", {{"supported", versions}, {"requested", "banana"}}}}}}},
      {R"({"id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       {{"error",
         {{"code", -32602},
          {"message",
           "Invalid params: the _meta envelope lacks the object "
           "io.modelcontextprotocol/clientCapabilities"}}}}},
      {R"({"id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":7}}})",
       {{"error",
         {{"code", -32602},
          {"message",
           "Invalid params: the _meta envelope has a io.modelcontextprotocol/protocolVersion "
           "that is not a text"}}}}},
      // The handshake methods are not part of the stateless revision.
      {stateless("initialize"),
       {{"error", {{"code", -32601}, {"message", "Method not found: initialize"}}}}},
      {stateless("ping"), {{"error", {{"code", -32601}, {"message", "Method not found: ping"}}}}},
      // A handshake revision in the envelope keeps the older form.
      {stateless("ping", "2025-11-25"), {{"result", json::object()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto line = server_->handle_line(c.line);
    ASSERT_TRUE(line.has_value());
    // The cases differ in one member, so the common part is built here and that member merged in.
    json expected = {{"jsonrpc", "2.0"}, {"id", 1}};
    expected.update(c.reply);
    EXPECT_EQ(parse_json(*line), expected);
  }

  // The catalogue is compared with tool_descriptors instead of being spelled out in the table. The
  // handler returns a copy of its static list, so the members added for this form do not show up
  // in later handshake answers.
  const json list = parse_json(*server_->handle_line(stateless("tools/list")))["result"];
  EXPECT_EQ(list["tools"], tool_descriptors());
  EXPECT_EQ(list["resultType"], "complete");
  EXPECT_EQ(list["ttlMs"], 0);
  EXPECT_EQ(list["cacheScope"], "private");
}

// call_tool_result adds structured content when the tool has an output schema and the call
// succeeded. The cases cover reads, a write that succeeds and a call that fails.
TEST_F(MCPServerTest, ReadsAnswerStructuredContentEqualToTheirTextAndWritesDoNot) {
  struct Case {
    const char* name;
    json args;
    bool structured;
  } cases[] = {
      {"list_teams", json::object(), true},
      {"get_roster", {{"team_id", 999001}}, true},
      {"list_events", json::object(), true},
      {"get_attendance", json::object(), true},
      {"list_messages", json::object(), true},
      {"list_recipients", json::object(), true},
      {"list_notifications", json::object(), true},
      {"set_availability",
       {{"event_type", "practice"}, {"event_id", 1}, {"player_id", 1}, {"status", "maybe"}},
       false},  // an error result
      {"send_message", {{"subject", "s"}, {"body", "b"}, {"recipient_ids", {1}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json result = call(c.name, c.args);
    if (!c.structured) {
      // Printing the result shows which answer came back, as the tool name alone does not tell an
      // error from a success.
      EXPECT_FALSE(result.contains("structuredContent")) << result;
      continue;
    }
    // Ends the test on an error result, which has no structured content to compare.
    ASSERT_FALSE(result.contains("isError")) << result;
    EXPECT_EQ(result["structuredContent"],
              parse_json(result["content"][0]["text"].get<std::string>()));
  }
  // A read whose answer is a list: the structured form wraps it.
  const json lists = call("list_recipient_lists", json::object());
  // A list starts with a bracket, not a brace, so the server puts it under "result" to make the
  // structured content an object. The text item keeps the bare list, which is why the wrapper is
  // added on the expected side.
  EXPECT_EQ(lists["structuredContent"],
            (json{{"result", parse_json(lists["content"][0]["text"].get<std::string>())}}));
}

TEST_F(MCPServerTest, ToolResultsNeverCarryTheSessionToken) {
  // One tool with a fixed purpose and one that passes a chosen path through: both answers hold a
  // token member, so the hiding can't rest on one tool's own field selection.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"get_current_user", json::object()},
           {"playmetrics_api", {{"method", "GET"}, {"path", "/auth/status"}}}}) {
    SCOPED_TRACE(name);
    const json result = call(name, args);
    // Searching the whole result as text covers the text item, any structured content and every
    // nesting depth at once.
    const std::string line = dumps_line(result);
    EXPECT_EQ(line.find("demo-session-token"), std::string::npos) << line;
    // The member stays and only its value is replaced, so a reader can tell that something was
    // withheld.
    EXPECT_EQ(parse_json(result["content"][0]["text"].get<std::string>())["token"], "(hidden)");
  }
}

// A service whose answers hold what the text forms must escape: quotes,
// backslashes, control characters, non-ASCII beyond U+FFFF, invalid UTF-8,
// reals, and credentials inside copied values and as service-named keys.
class WrittenAnswerTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, before the script() calls below fill in the answers.
    testing::ToolTest::SetUp();
    // The literal is split before "code" because a hex escape takes all the hex digits that
    // follow: the c would otherwise join \xaf. Unlike the other bytes above 0x7f, the lone \xff
    // belongs to no UTF-8 sequence, so a writer has to replace it the same way on both routes.
    const json tricky =
        "Blue \"B\" \\ \xc3\x9cn\xc3\xaf"
        "code \xf0\x9f\x8e\x89 \x01\t\n\x7f \xff end";
    // An object where an id is expected. A tool that copies the id whole brings the credentials
    // along, one directly inside it and one a level deeper, under keys spelled in two styles.
    const json id_with_secret = {{"n", 5}, {"session_token", "tok-1"}, {"x", {{"apiKey", "k-1"}}}};
    // One team with the object as its id. The season is a real number, so number formatting is
    // compared between the two routes too.
    script().account = {{"teams", {{{"id", id_with_secret}, {"name", tricky}, {"season", 2.5}}}}};
    // The first player is nearly complete, with a password inside a user record. The second has no
    // last name, age or users and carries the object with credentials as position_id, so missing
    // fields and copied values are both met.
    script().on("GET /teams/5",
                {{"name", tricky},
                 {"team_players",
                  {{{"player_id", 1},
                    {"player",
                     {{"first_name", "Zo\xc3\xab"},
                      {"last_name", tricky},
                      {"age", 14.43},
                      {"users", {{{"email", "a@b"}, {"password", "pw-1"}}, {{"email", "a@b"}}}}}}},
                   {{"player_id", 2},
                    {"position_id", id_with_secret},
                    {"player", {{"first_name", "Al"}}}}}},
                 {"coaches", {{{"name", tricky}, {"email", nullptr}, {"can_admin", 1}}}}});
    // Player 9 is not among the two players of the scripted team. "Token" is a status value that
    // merely looks like the name of a credential.
    const json availability = {{{"player_id", 1}, {"status", "Token"}, {"notes", tricky}},
                               {{"player_id", 9}, {"status", "maybe"}}};
    // 1e-7 is a real number whose short form needs an exponent. The field holds a credential
    // between ordinary venue members.
    const json game = {{"id", 1},
                       {"start_datetime", "2025-03-08T17:00:00Z"},
                       {"arrival_minutes", 45},
                       {"field", {{"name", tricky}, {"latitude", 1e-7}, {"cookie", "c-1"}}},
                       {"extra", {{"uniform", tricky}}},
                       {"player_availability", availability}};
    // Shaped unlike the game: the time is under start_time instead of start_datetime, and the
    // place is plain text instead of a field object.
    const json practice = {{"id", 2}, {"start_time", "2025-03-07T17:00:00Z"}, {"location", tricky}};
    // json::array is spelled out because a braced list around a single json value can be taken as
    // that value itself, not as a list of one.
    const json team = {{"id", 5},
                       {"name", tricky},
                       {"games", json::array({game})},
                       {"practices", json::array({practice})}};
    script().on("GET /user/calendars", json::array({{{"team", team}}}));
    // The credential here sits in the sender record, beside the name and address a message listing
    // would show.
    const json message = {
        {"id", 3},
        {"sent_at", "2025-03-01T10:00:00Z"},
        {"title", tricky},
        {"sender", {{"name", tricky}, {"email", "No-Reply@x"}, {"token", "t-2"}}}};
    script().on("GET /comm/messages/updates/1738627200",
                {{"new_messages", json::array({message})}});
    // Inside the recipient, the team's name is a number, so a writer that expects text there is
    // tested as well.
    script().on(
        "GET /comm/recipients",
        {{{"recipient_id", id_with_secret}, {"label", tricky}, {"teams", {{{"name", 1}}}}}});
    // The credential is a top-level member of the event itself. There is no script for game 7,
    // which makes the last call of the test below an error.
    script().on("GET /practices/7", {{"id", 7}, {"notes", tricky}, {"authorization", "Bearer x"}});
  }
};

// Two routes must give the same bytes. handle_line lets call_tool_result write the answer as text
// and splices both forms into the line; handle_message called directly leaves the written-ahead
// pointer null, so the answer is built as a tree and serialised whole.
TEST_F(WrittenAnswerTest, AWrittenAnswerGivesTheSameLineAsTheTreeOfIt) {
  const json calls[] = {
      {{"name", "list_teams"}, {"arguments", json::object()}},
      {{"name", "list_teams"}, {"arguments", {{"raw", true}}}},
      {{"name", "get_roster"}, {"arguments", {{"team_id", 5}}}},
      {{"name", "list_events"}, {"arguments", {{"start_date", "2025-03-01"}}}},
      {{"name", "list_events"}, {"arguments", {{"start_date", "2030-01-01"}}}},  // none
      {{"name", "get_attendance"}, {"arguments", json::object()}},
      {{"name", "list_messages"}, {"arguments", json::object()}},
      {{"name", "list_recipients"}, {"arguments", json::object()}},
      {{"name", "get_event"}, {"arguments", {{"event_type", "practice"}, {"event_id", 7}}}},
      {{"name", "get_event"}, {"arguments", {{"event_type", "game"}, {"event_id", 7}}}},  // error
  };
  // One server for all requests, so its buffers are reused. Each call is sent six times, with
  // three ids in two forms, which makes 60 requests: a repeat with the same text can use the kept
  // literal, and the next tool's text has to replace it.
  MCPServer server;
  for (const json& params : calls) {
    // Two of the ids equal the placeholders that mark where the forms go. The id stands before the
    // result in the line and the search runs from the end, so the id must come back untouched.
    for (const json& id : {json(1), json("\x01text\x01"), json("\x01structuredContent\x01")}) {
      json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
      // The plain form has to come first: once _meta is added, it stays in the request.
      for (const bool stateless : {false, true}) {
        if (stateless) {
          // In this form further members follow the structured content, so the part of the line
          // after the last splice is more than closing braces.
          request["params"]["_meta"] = {
              {"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
              {"io.modelcontextprotocol/clientCapabilities", json::object()}};
        }
        const std::string line = dumps_line(request);
        SCOPED_TRACE(line);
        const std::optional<std::string> written = server.handle_line(line);
        ASSERT_TRUE(written.has_value());
        // handle_message answers from the tool's tree, re-serialised whole.
        EXPECT_EQ(*written, dumps_line(*server.handle_message(request)));
        // These are the values scripted under session_token, apiKey, password, cookie, token and
        // authorization. They are looked for in the finished line, so both forms of the answer are
        // covered.
        for (const char* secret : {"tok-1", "k-1", "pw-1", "c-1", "t-2", "Bearer"}) {
          EXPECT_EQ(written->find(secret), std::string::npos) << secret;
        }
        // A raw line end would cut the answer in two for a client that reads line by line. Those
        // of the indented text have to be written as escapes.
        EXPECT_EQ(written->find('\n'), std::string::npos);
        const json reply = parse_json(*written);
        // Holds for the failing call too, because a tool failure is a result with "isError" and
        // not a JSON-RPC error.
        ASSERT_TRUE(reply.contains("result"));
        if (!reply["result"].contains("structuredContent")) continue;
        // The text item is the answer indented; the structured content is
        // the answer, or {"result": answer} for one that is not an object.
        const std::string text = reply["result"]["content"][0]["text"].get<std::string>();
        const json& structured = reply["result"]["structuredContent"];
        // Compares exact text, not parsed values: indenting the parsed structured content again
        // has to give the text item byte for byte.
        EXPECT_EQ(text, dumps_tool(text.front() == '{' ? structured : structured["result"]));
      }
    }
  }
}

// Uses no fixture, because it needs a server whose client can't be made at first and can be made
// later.
TEST(MCPServerStart, HandshakeNeedsNoClientAndAFailedClientFailsOnlyTheCall) {
  env::set("PLAYMETRICS_MOCK", "1");
  // Also clears a factory that an earlier test of this process may have installed.
  set_demo_backend_factory(nullptr);  // a demo client can't be made
  MCPServer server;
  const json init = parse_json(*server.handle_line(R"({"id":1,"method":"initialize"})"));
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  const json list = parse_json(*server.handle_line(R"({"id":2,"method":"tools/list"})"));
  EXPECT_EQ(list["result"]["tools"].size(), tools().size());
  const std::string call =
      R"({"id":3,"method":"tools/call","params":{"name":"list_teams","arguments":{}}})";
  // The second attempt shows that a failure is not remembered: client_ is set only once the client
  // has been built, so the next call tries again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const json failed = parse_json(*server.handle_line(call));
    EXPECT_EQ(failed["result"]["isError"], true);
    EXPECT_EQ(failed["result"]["content"][0]["text"],
              "PlayMetrics API error: Demo mode is on, but the demo store is not available.");
  }
  TempDir dir;
  // The same server and the same request line now succeed, so nothing but the factory made the
  // difference.
  register_mock_store(dir / "mock.json");  // the next call makes the client
  const json ok = parse_json(*server.handle_line(call));
  EXPECT_FALSE(ok["result"].contains("isError")) << ok;
}

TEST_F(MCPServerTest, ToolsListIsTheWholeCatalogue) {
  const json reply = parse_json(*server_->handle_line(R"({"id":1,"method":"tools/list"})"));
  EXPECT_EQ(reply["result"]["tools"], tool_descriptors());
  // Ties the descriptors to the tool table by count, and the next check does so by order, so a
  // tool left out of either one is noticed.
  EXPECT_EQ(reply["result"]["tools"].size(), tools().size());
  EXPECT_EQ(reply["result"]["tools"][0]["name"], tools()[0].name);
  EXPECT_TRUE(reply["result"]["tools"][0].contains("inputSchema"));
}

TEST_F(MCPServerTest, ToolResultsAreTextItemsWithErrorsFlagged) {
  const json ok = call("list_teams", json::object());
  ASSERT_EQ(ok["content"].size(), 1u);
  EXPECT_FALSE(ok.contains("isError"));
  const std::string text = ok["content"][0]["text"];
  // Parsing the text and dumping it again changes nothing only if it already has the form
  // dumps_tool gives.
  EXPECT_EQ(text, dumps_tool(parse_json(text)));  // two-blank indent, ASCII
  EXPECT_EQ(parse_json(text)["teams"][0]["name"], "U15 Boys Blue");
  // Two blanks put "count" at the first level, directly in the answer and not inside a team.
  EXPECT_NE(text.find("\n  \"count\": 1"), std::string::npos);

  // Empty braces make a null json, so "nope" is sent with null arguments, which the server takes
  // as none given.
  struct Case {
    const char* name;
    json args;
    // The prefix tells the kind of failure: a service error gets a fixed phrase, while another
    // exception is introduced by its type name, as in the last case.
    const char* text;
  } cases[] = {
      {"nope", {}, "Unknown tool: nope"},
      {"get_event",
       {{"event_type", "practice"}, {"event_id", 9999}},
       "PlayMetrics API error: mock: practice 9999 not found"},
      {"get_event", json::object(), "MissingArgument: missing required argument 'event_type'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole result is compared, so an error that also carried structured content would fail.
    EXPECT_EQ(call(c.name, c.args),
              json({{"content", json::array({{{"type", "text"}, {"text", c.text}}})},
                    {"isError", true}}));
  }
}

TEST_F(MCPServerTest, OneClientServesEveryCallAndWritesReachTheDemoFile) {
  const json sent =
      call("send_message", {{"subject", "Kit"}, {"body", "Blue"}, {"recipient_ids", {1}}});
  ASSERT_FALSE(sent.contains("isError")) << sent;
  // The file is read while the server is still alive, so the write must be on disk when the call
  // is answered and not only at shutdown. Demo mode allows writes without the environment switch.
  EXPECT_NE(read_text(dir_ / "mock.json").find("\"Kit\""), std::string::npos);
}

// Runs serve_forever over `input` and gives the output's lines.
std::vector<std::string> serve(MCPServer& server, const TempDir& dir, const std::string& input) {
  const auto in_path = dir / "in.txt";
  const auto out_path = dir / "out.txt";
  testing::write_text(in_path, input);
  const int in = ::open(in_path.c_str(), O_RDONLY);
  // Truncating matters when a test serves twice in one directory: the second run must not show the
  // lines of the first.
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  server.serve_forever(in, out);
  ::close(in);
  ::close(out);
  std::vector<std::string> lines;
  std::istringstream text(read_text(out_path));
  // getline treats a last line with and without its line end alike, so a missing one goes
  // unnoticed here; the pipe test checks the last byte itself.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Eight lines go in and five answers come out: the two empty lines and the ping without an id get
// none.
TEST_F(MCPServerTest, ServeAnswersInOrderAndSurvivesHugeLinesAndEndOfInput) {
  // 10 MiB is under the 32 MiB limit but needs at least 160 reads of 64 KiB, so the line is put
  // together from many chunks before it is answered.
  const std::string big(10u << 20, 'a');
  std::string input = "\n\n{\"id\":1,\"method\":\"ping\"}\r\n";
  input += "{\"id\":\"big\",\"method\":\"ping\",\"params\":{\"pad\":\"" + big + "\"}}\n";
  // 33 MiB without a line end. The server drops what it holds once it passes the limit and answers
  // one parse error when the line end arrives, so the lines after it are still read correctly.
  input += std::string(MAX_LINE_BYTES + (1u << 20), '{') + "\n";  // over the limit
  // The array comes before any "initialize" and is refused; the ping is a notification.
  input += "[1]\n{\"method\":\"ping\"}\n";
  // Answered after the read reports end of input, from what is left in the buffer.
  input += "{\"id\":2,\"method\":\"ping\"}";  // last line without a line end
  const auto lines = serve(*server_, dir_, input);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"jsonrpc": "2.0", "id": 1, "result": {}})",
                                             R"({"jsonrpc": "2.0", "id": "big", "result": {}})",
                                             kParseError, kInvalidRequest,
                                             R"({"jsonrpc": "2.0", "id": 2, "result": {}})"}));
  // With no input there is no output either: the "ready" message goes to the log and not to the
  // answers.
  EXPECT_TRUE(serve(*server_, dir_, "").empty());
}

// The reads written ahead go out from their pieces: over a pipe (enlarged,
// drained a little at a time while the server writes) each line is the one
// handle_line gives, the repeated calls too.
TEST_F(MCPServerTest, ServedReadsOverAPipeAreTheLinesHandleLineGives) {
  const std::string roster =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_roster",)"
      R"("arguments":{"team_id":999001}}})";
  const std::string attendance =
      R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"get_attendance"}})";
  // Expected lines, in the order the requests are served.
  std::vector<std::string> want;
  std::string input;
  // Three rounds of two tools. On the one serving server the texts alternate, so the kept literal
  // belongs to the other tool each time and has to be rebuilt; a stale one would show as a wrong
  // line.
  for (int k = 0; k < 3; ++k) {
    for (const std::string* line : {&roster, &attendance}) {
      // A new server has empty buffers, so each expected line is made without anything kept from
      // an earlier answer.
      MCPServer fresh;
      want.push_back(fresh.handle_line(*line).value_or(""));
      input += *line + "\n";
    }
  }
  const auto in_path = dir_ / "in.txt";
  testing::write_text(in_path, input);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int before = ::fcntl(fds[1], F_GETPIPE_SZ);
  std::string got;
  // The pipe has to be drained on another thread: serve_forever blocks when the pipe is full, and
  // this thread could not read while it waits. The small buffer makes the space free up bit by
  // bit, which can split the server's writes.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
  });
  const int in = ::open(in_path.c_str(), O_RDONLY);
  server_->serve_forever(in, fds[1]);
  // The output pipe is enlarged where the system allows a larger one.
  long most = 0;
  // If the file can't be opened, the value stays 0 and the size check is skipped.
  std::ifstream("/proc/sys/fs/pipe-max-size") >> most;
  if (most > before) {
    // Asked while the write end is still open, since the size can't be queried through a closed
    // descriptor.
    EXPECT_GT(::fcntl(fds[1], F_GETPIPE_SZ), before);
  }
  ::close(in);
  ::close(fds[1]);
  // The reader ends when no write end is left, so the close above must come before the join, or
  // both threads would wait forever. After the join, the collected text can be read without a
  // lock.
  reader.join();
  ::close(fds[0]);
  std::vector<std::string> lines;
  std::istringstream text(got);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  EXPECT_EQ(lines, want);
  // Checks the final line end, which getline hides.
  EXPECT_EQ(got.back(), '\n');
}

// Nothing is checked explicitly: the test passes if serve_forever returns and the process
// survives.
TEST_F(MCPServerTest, ClosedOutputDoesNotStopTheLoop) {
  // By default, writing to a pipe with no reader ends the process through this signal. Ignored,
  // the write fails with an error that the server can handle. The setting is process-wide and
  // stays for later tests.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto in_path = dir_ / "in.txt";
  // The first answer meets the failing write, which marks the output as closed; the second is
  // dropped without another write, while its line is still read and handled.
  testing::write_text(in_path, "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  const int in = ::open(in_path.c_str(), O_RDONLY);
  server_->serve_forever(in, fds[1]);  // returns at end of input
  ::close(in);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvane
