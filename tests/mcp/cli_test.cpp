// The service command line run as a child process with a clean environment
// and a temporary home folder: its exact lines and exit codes, the probe
// against fake sign-in and service endpoints, and the tool server's framing.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

#include "common/json_text.h"
#include "tests/fakes/fake_services.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using testing::TempDir;
using testing::write_text;

using Outcome = testing::ProgramResult;

// The fallback path is relative, so without ORVANE_BIN_DIR the tests must be started from the
// folder that holds build/bin.
std::string binary() {
  const char* dir = std::getenv("ORVANE_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/playmetrics-mcp";
}

// Runs the command with exactly `env` as its environment and `input` on its
// standard input (then closed); collects both output streams.
Outcome run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::string& input = "") {
  std::vector<std::string> argv = {binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_program(argv, env, input);
}

// Each test gets a fresh home folder, so demo state written by one test can't reach another.
// Within a test, successive runs share that folder.
class CliTest : public ::testing::Test {
 protected:
  // HOME is set last and so replaces any HOME in `extra`. The command sees these variables and
  // nothing from the environment of the test itself.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    extra["HOME"] = home_.path().string();
    return extra;
  }
  // Where the demo state is expected when PLAYMETRICS_MOCK_FILE isn't set: directly under the
  // temporary HOME.
  std::string mock_path() const { return (home_ / ".playmetrics-mock.json").string(); }

  TempDir home_;
};

// The order and the separators matter, since both the unknown kind error and the help text must
// contain this exact string.
const char* const kKinds = "avail, change, deadline, question, spam, weather";

// Several rows pass competing options to pin down which one wins, wherever it stands on the line.
// Help beats --list-tools and --probe, --list-tools beats --dashboard, and --mock-reset beats both
// --probe and --mock-inject. In that last row the unknown kind x gives no error, because the
// inject is not reached.
TEST_F(CliTest, OptionsDecideInTheirOrderWithExactLinesAndCodes) {
  const std::string usage = "usage: --mock-inject <avail|change|deadline|question|spam|weather>\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // exact, or a prefix when it ends with "..."
    std::string err;  // contained
  } cases[] = {
      {{"--mock-inject"}, 2, usage, ""},
      {{"--mock", "x", "--mock-inject"}, 2, usage, ""},
      {{"--mock-inject", "hail"},
       1,
       "",
       std::string("unknown inject kind 'hail'; choose from: ") + kKinds + "\n"},
      {{"--mock-reset"}, 0, "no mock state file at " + mock_path() + " - nothing to reset\n", ""},
      {{"--probe", "--mock-inject", "x", "--mock-reset"}, 0, "no mock state file at ...", ""},
      {{"--list-tools", "--probe", "-h"}, 0, "playmetrics-mcp - ...", ""},
      {{"--dashboard", "--list-tools"}, 0, "list_teams             List the teams ...", ""},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const Outcome r = run(c.args, env());
    EXPECT_EQ(r.code, c.code);
    // Drops the three dots and compares that many leading characters. substr shortens itself when
    // the output is too short, so such a row fails the comparison and doesn't throw.
    if (c.out.ends_with("...")) {
      EXPECT_EQ(r.out.substr(0, c.out.size() - 3), c.out.substr(0, c.out.size() - 3));
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    // An empty string is found at position 0, so rows with an empty `err` put no condition on the
    // error stream.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, HelpNamesTheSettingsTheFormsAndTheDemo) {
  const Outcome r = run({"--help"}, env());
  EXPECT_EQ(r.code, 0);
  for (const char* needle :
       {"PLAYMETRICS_EMAIL", "PLAYMETRICS_PASSWORD", "PLAYMETRICS_FIREBASE_API_KEY",
        "PLAYMETRICS_ENABLE_WRITES", "PLAYMETRICS_COOKIE_FILE", "PLAYMETRICS_DEBUG",
        "PLAYMETRICS_MOCK_FILE", "--list-tools", "--probe", "--dashboard", "--mock-reset",
        "--mock-inject", kKinds}) {
    EXPECT_NE(r.out.find(needle), std::string::npos) << needle;
  }
  EXPECT_EQ(r.err, "");
}

// The layout is a name padded to 22 characters, one space, then the description from index 23. For
// example, list_teams has 10 characters and is followed by 13 spaces.
TEST_F(CliTest, ListToolsPadsNamesToTwentyTwoColumns) {
  const Outcome r = run({"--list-tools"}, env());
  EXPECT_EQ(r.code, 0);
  std::istringstream lines(r.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    SCOPED_TRACE(line);
    // Must be an ASSERT, because the checks below index up to 23 and a shorter line would be read
    // out of range.
    ASSERT_GT(line.size(), 23u);
    EXPECT_NE(line[0], ' ');
    EXPECT_EQ(line[22], ' ');
    EXPECT_NE(line[23], ' ');
  }
  // The tool server's ready line in the last test reports the same number of tools, so adding or
  // removing a tool changes both.
  EXPECT_EQ(count, 16);
}

// The runs are separate processes, so the message number can only carry on through the state file:
// the first inject gives 70001, the second reads the file and gives 70002.
TEST_F(CliTest, InjectThenResetWorkOnTheDemoFile) {
  const Outcome first = run({"--mock-inject", "question"}, env());
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.out,
            "injected new message #70001 into the demo inbox:\n"
            "  from:    Laura Brennan <laura.brennan@example.net>\n"
            "  subject: What time should Leo arrive Saturday?\n"
            "  reach:   1 recipients\n"
            "run /playmetrics-watch (against the demo server) to process it.\n");
  const Outcome second = run({"--mock-inject", "weather"}, env());
  // The 32 characters are exactly the length of the expected text, up to and including "into".
  EXPECT_EQ(second.out.substr(0, 32), "injected new message #70002 into");
  EXPECT_NE(second.out.find("  reach:   130 recipients\n"), std::string::npos);
  // The stored seq is the number last handed out, not the next free one.
  EXPECT_NE(testing::read_text(mock_path()).find("\"seq\": 70002"), std::string::npos);

  const Outcome reset = run({"--mock-reset"}, env());
  EXPECT_EQ(reset.out,
            "mock state reset (" + mock_path() + " removed) - it will re-seed on next use\n");
  EXPECT_FALSE(std::filesystem::exists(mock_path()));

  // The store file setting is trimmed.
  const auto custom = home_ / "demo.json";
  // The path is passed with a space on either side. If the spaces were kept, the file would be
  // made under another name and the check below would fail.
  EXPECT_EQ(
      run({"--mock-inject", "spam"}, env({{"PLAYMETRICS_MOCK_FILE", " " + custom.string() + " "}}))
          .code,
      0);
  EXPECT_TRUE(std::filesystem::exists(custom));
}

// Sends both the service and the sign-in traffic to the local fakes. The password is left out on
// purpose, so each test has to add the one it needs.
std::map<std::string, std::string> service_env(const testing::FakePlayMetrics& pm,
                                               const testing::FakeFirebase& fb) {
  return {{"PLAYMETRICS_API_BASE", pm.base_url()},
          {"PLAYMETRICS_APP_ORIGIN", pm.base_url()},
          {"PLAYMETRICS_IDENTITY_TOOLKIT_URL", fb.sign_in_url()},
          {"PLAYMETRICS_SECURE_TOKEN_URL", fb.token_url()},
          {"PLAYMETRICS_FIREBASE_API_KEY", "AIzaTESTKEY-0123456789-wxyz"},
          {"PLAYMETRICS_EMAIL", "coach@example.com"}};
}

// The probe prints this line of 60 dashes between its header and the checks, and again before its
// closing words.
const std::string kRule(60, '-');

// A failed sign-in must end the probe at once: one sign-in request, no request to the service,
// exit code 1.
TEST_F(CliTest, ProbeStopsAfterOneFailedSignIn) {
  testing::FakePlayMetrics pm;
  testing::FakeFirebase fb;
  fb.set_credentials("coach@example.com", "right-password");
  auto e = env(service_env(pm, fb));
  e["PLAYMETRICS_PASSWORD"] = "wrong-password";
  const Outcome r = run({"--probe"}, e);
  EXPECT_EQ(r.code, 1);
  // The key is shown shortened to its first eight and last four characters, so
  // AIzaTESTKEY-0123456789-wxyz becomes AIzaTEST...wxyz. What follows the failure text isn't
  // checked, as this is compared as a prefix.
  const std::string head =
      "Firebase API key : AIzaTEST...wxyz\nEmail            : coach@example.com\n"
      "Writes enabled   : False\n" +
      kRule + "\n" + "auth (POST /auth/login) FAIL  Firebase sign-in failed";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const std::string tail = "\n" + kRule +
                           "\nStopped after the first failure - not retrying, to avoid a\n"
                           "Firebase rate-limit lockout. Fix the credentials and re-run.\n";
  // Keeps the subtraction below from wrapping around when the output is shorter than the expected
  // ending.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(fb.sign_in_count(), 1);
  EXPECT_TRUE(pm.requests().empty());
  // The password must not show up in either stream, not even in the failure message.
  EXPECT_EQ((r.out + r.err).find("wrong-password"), std::string::npos);
}

// The test sets up three routes and leaves calendars, messages and recipient lists without one, so
// those are expected to print FAIL. The probe still runs to its end and exits with 0, unlike after
// a failed sign-in.
TEST_F(CliTest, ProbeShowsEveryCheckAndGoesOnAfterFailures) {
  testing::FakePlayMetrics pm;
  testing::FakeFirebase fb;
  pm.route("GET", "/auth/status", testing::json_reply({{"token", "t"}}));
  // The second item has no name, while the expected line lists id and name, so the keys must come
  // from the first item.
  pm.route("GET", "/comm/recipients",
           testing::json_reply(json::array({{{"id", 1}, {"name", "Team"}}, {{"id", 2}}})));
  pm.route("GET", "/teams/101", testing::json_reply({{"id", 101}, {"name", "U12"}}));
  auto e = env(service_env(pm, fb));
  e["PLAYMETRICS_PASSWORD"] = "pw";
  e["PLAYMETRICS_ENABLE_WRITES"] = "1";
  const Outcome r = run({"--probe"}, e);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Labels are padded to 22 columns, then come a space, the result and the detail from column 29.
  // The continuation line reaches the same column with these 22 spaces plus 7 more. Longer labels
  // aren't cut; they push the rest to the right.
  const std::string blank(22, ' ');
  // The leading newline in most entries ties the match to the start of a line, so a label can't
  // match in the middle of another line.
  for (const std::string& line :
       {std::string("Writes enabled   : True\n"),
        std::string("\nauth (POST /auth/login) OK    account keys: id, first_name, last_name, "
                    "email, access_key, club, teams\n"),
        std::string("\nGET /auth/status       OK    dict keys: token\n"),
        std::string("\nGET /user/calendars    FAIL  "),
        std::string("\nGET /comm/messages/all FAIL  "),
        "\nGET /comm/recipients   OK    list[2]\n" + blank + "       first item keys: id, name\n",
        std::string("\nGET /comm/recipient_lists FAIL  "),
        std::string("\nGET /teams/101         OK    dict keys: id, name\n"),
        "\n" + kRule +
            "\nProbe complete. FAIL lines mean an endpoint guess needs adjusting -\n"
            "re-run with PLAYMETRICS_DEBUG=1 and share the output.\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n--- in ---\n" << r.out;
  }
  // One sign-in has to serve all the checks.
  EXPECT_EQ(fb.sign_in_count(), 1);
  const auto teams = pm.requests_to("GET", "/teams/101");
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_NE(teams[0].query.find("populate=team_players"), std::string::npos);
  EXPECT_EQ((r.out + r.err).find("pw\n"), std::string::npos);
}

TEST_F(CliTest, DashboardRefusesATakenPortAndAMissingPage) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which the acceptor then holds. It must stay alive
  // until the run below has ended, or the command could bind the port after all.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());
  const auto pages = home_ / "pages";
  write_text(pages / "dashboard.html", "<html></html>");
  Outcome r =
      run({"--dashboard"},
          env({{"ORVANE_RESOURCE_DIR", pages.string()}, {"PLAYMETRICS_DASHBOARD_PORT", port}}));
  EXPECT_EQ(r.code, 1);
  // The text between the parentheses is left open, so just the start and the end of the message
  // are compared.
  EXPECT_EQ(r.out.rfind("could not bind 127.0.0.1:" + port + " (", 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with("). Set PLAYMETRICS_DASHBOARD_PORT.\n")) << r.out;

  std::filesystem::remove(pages / "dashboard.html");
  // No port is set this time: the missing page alone must end the command with code 1.
  r = run({"--dashboard"}, env({{"ORVANE_RESOURCE_DIR", pages.string()}}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "dashboard.html not found next to this script (" + pages.string() + ")\n");
}

TEST_F(CliTest, ToolServerWritesOnlyProtocolLines) {
  // Eight lines go in and six replies come out, because the notification and the ping without an
  // id get none. The garbage line isn't valid UTF-8 and must not stop the server. The last ping
  // has no newline and still has to be answered when the input ends.
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "\xff\xfe garbage\n"
      "[1,2]\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"list_teams\"}}\n"
      "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"get_event\",\"arguments\":"
      "{\"event_type\":\"practice\",\"event_id\":1}}}\n"
      "{\"method\":\"ping\"}\n"
      "{\"id\":4,\"method\":\"ping\"}";
  // The server stops by itself with code 0 once its input is closed.
  const Outcome r = run({"--mock"}, env(), input);
  EXPECT_EQ(r.code, 0);
  std::vector<json> replies;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const json reply = try_parse_json(line);
    // A log line that strayed onto standard output would fail here, since every line there has to
    // be a JSON object.
    ASSERT_TRUE(reply.is_object()) << line;
    EXPECT_EQ(reply["jsonrpc"], "2.0");
    replies.push_back(reply);
  }
  // Stops the test before the fixed indexes below could run past the end.
  ASSERT_EQ(replies.size(), 6u) << r.out;
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_TRUE(replies[1]["id"].is_null());
  EXPECT_EQ(replies[1]["error"]["code"], -32700);
  // A batch under the default revision, which has none.
  EXPECT_EQ(replies[2], json::parse(R"({"jsonrpc": "2.0", "id": null, "error": )"
                                    R"({"code": -32600, "message": "Invalid Request"}})"));
  EXPECT_EQ(replies[3]["id"], 2);
  EXPECT_FALSE(replies[3]["result"].contains("isError"));
  // A failing tool call is reported as text inside a normal result, not as a protocol error like
  // the two replies above.
  EXPECT_EQ(replies[4]["result"]["content"][0]["text"],
            "PlayMetrics API error: mock: practice 1 not found");
  EXPECT_EQ(replies[5], json::parse(R"({"jsonrpc": "2.0", "id": 4, "result": {}})"));
  // The ready line belongs on the error stream. Writes are enabled here although the environment
  // doesn't ask for them; the run differs from a plain one by --mock.
  EXPECT_NE(r.err.find("[playmetrics-mcp] ready (16 tools, writes ENABLED)\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane
