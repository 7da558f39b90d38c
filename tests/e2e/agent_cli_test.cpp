// orvane-agent run as a process against the demo service: the path report,
// feed refreshes (fresh document, roster changes, team switch, reset), the
// usage text, and the watch form with the demo model: its refusals, its
// errors and the drafts it gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/actions.h"
#include "agent/delivery_ledger.h"
#include "agent/demo_model.h"
#include "agent/demo_model_server.h"
#include "common/crypto.h"
#include "common/json_text.h"
#include "common/time_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out;
};

// Gives each test a home folder of its own and the full environment of the programs it starts. The
// helpers ask the program itself where its files are, then read or edit those files between runs.
class AgentCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ORVANE_BIN_DIR");
    binary_ = fs::path(bin && *bin ? bin : "bin") / "orvane-agent";
    // A fatal failure here keeps the test body from running, so a missing program is reported once
    // and plainly.
    ASSERT_TRUE(fs::exists(binary_)) << binary_;
    // This is the whole environment of the child: no e-mail and no model settings, so nothing set
    // on the developer's machine can change a result. Tests add what they need.
    env_ = {{"HOME", dir_.path().string()},
            {"PATH", "/usr/bin:/bin"},
            {"TZ", "UTC"},
            {"PLAYMETRICS_ENV_FILE", (dir_ / "demo.env").string()},
            {"PLAYMETRICS_MOCK_FILE", (dir_ / "mock.json").string()}};
    // The demo switch comes from the settings file, as `make demo` sets it up.
    testing::write_text(dir_ / "demo.env", "PLAYMETRICS_MOCK=1\n");
  }

  // Runs orvane-agent with exactly env_ as its environment; `args` are
  // blank-separated options.
  CliRun run(const std::string& args) {
    // Splitting at blanks means an option cannot contain one; an empty string starts the program
    // with no options, which is its watch form.
    std::vector<std::string> argv = {binary_.string()};
    std::istringstream words(args);
    for (std::string word; words >> word;) argv.push_back(word);
    const testing::ProgramResult result = testing::run_program(argv, env_);
    return {result.code, result.out};
  }

  // playmetrics-mcp --mock-inject KIND with the same environment.
  int inject(const std::string& kind) {
    // Sharing env_ matters: both programs are pointed at the same mock.json, which is how an
    // injected message reaches the next agent run.
    fs::path mcp = binary_.parent_path() / "playmetrics-mcp";
    return testing::run_program({mcp.string(), "--mock-inject", kind}, env_).code;
  }
  // The server has to outlive the runs that use it, as env_ only holds its port and token.
  void use_demo_model(const agent::DemoModelServer& model, const std::string& token) {
    env_["PLAYMETRICS_RELAY_URL"] = "http://127.0.0.1:" + std::to_string(model.port()) + "/";
    env_["PLAYMETRICS_RELAY_TOKEN"] = token;
  }

  // Starts the program on each call, so the answer follows env_ and the settings file as they are
  // at that moment.
  json paths() { return parse_json(run("--paths").out); }
  json data() { return parse_json(testing::read_text(paths()["data_path"].get<std::string>())); }
  json mock() { return parse_json(testing::read_text(dir_ / "mock.json")); }
  void set_mock(const json& state) { testing::write_text(dir_ / "mock.json", dumps_file(state)); }
  json roster_lines() {
    json lines = json::array();
    // Kept in a local variable because the loop below refers into it; a temporary document could
    // be gone before the first block is read.
    json doc = data();
    for (const json& block : doc["report"]["weekly"]["blocks"]) {
      if (block["h"] != "Player cards") continue;
      for (const json& item : block["items"]) {
        std::string t = item["t"];
        if (t.rfind("Request", 0) == 0 || t.rfind("Off", 0) == 0) lines.push_back(t);
      }
    }
    return lines;
  }

  testing::TempDir dir_;
  fs::path binary_;
  // Passed whole to each child; changes made by a test apply from the next run on.
  std::map<std::string, std::string> env_;
};

TEST_F(AgentCli, PathsFollowTheAccount) {
  std::string home = dir_.path().string();
  struct Case {
    const char* name;
    std::string env_file;
    std::string email;
    std::string scope;
  };
  const Case cases[] = {
      {"no account", "", "", ""},
      {"demo without e-mail", "PLAYMETRICS_MOCK=1\n", "", sha256_hex("mock:")},
      {"live e-mail", "", " Coach@Example.com", sha256_hex("live:coach@example.com")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Demo mode comes from the settings file and the e-mail from the environment, so both are set
    // afresh for each case and nothing carries over from the one before.
    testing::write_text(dir_ / "demo.env", c.env_file);
    env_.erase("PLAYMETRICS_EMAIL");
    if (!c.email.empty()) env_["PLAYMETRICS_EMAIL"] = c.email;
    CliRun r = run("--paths");
    ASSERT_EQ(r.status, 0);
    // The account part goes between a file's folder and its name: for the dashboard document that
    // gives home/.halvik/.halvik-accounts/<scope>/dashboard-data.json.
    std::string sub = c.scope.empty() ? "" : "/.halvik-accounts/" + c.scope;
    json want = {{"account_scope", c.scope},
                 {"state_path", home + sub + "/.playmetrics-watch-state.json"},
                 {"data_path", home + "/.halvik" + sub + "/dashboard-data.json"},
                 {"roster_path", home + sub + "/.playmetrics-roster-snap.json"}};
    EXPECT_EQ(r.out, dumps_file(want) + "\n");
  }
}

TEST_F(AgentCli, RefreshWritesTheDocumentAndReportsEachRosterChangeOnce) {
  CliRun first = run("--refresh");
  ASSERT_EQ(first.status, 0) << first.out;
  json result = parse_json(first.out);
  // Comparing the texts fixes the order of the keys as well as their values.
  EXPECT_EQ(dumps_line(result), dumps_line({{"status", "ok"},
                                            {"team", "U15 Boys Blue"},
                                            {"events", 4},
                                            {"flagged", 2},
                                            {"roster_size", 14},
                                            {"data_path", paths()["data_path"]}}));
  std::string keys;
  json doc = data();
  for (const auto& [key, value] : doc.items()) keys += key + " ";
  EXPECT_EQ(keys,
            "team team_id account_scope club snapshot demo roster_size events report stats budget "
            "generated_at actions fyi filtered tasks ");
  // The first refresh has no earlier roster to compare with, so it reports no change.
  EXPECT_EQ(roster_lines(), json::array());

  // The first refresh created mock.json, so the demo service's data can be edited only from here
  // on.
  json state = mock();
  // Copied before the entry is erased, because the expected line needs the player's name.
  json player = state["team"]["team_players"][4]["player"];
  state["team"]["team_players"].erase(4);
  set_mock(state);
  ASSERT_EQ(run("--refresh").status, 0);
  // The braces make a one-element array, so the check also rules out further change lines.
  EXPECT_EQ(roster_lines(), json{"Off the roster: " + player["first_name"].get<std::string>() +
                                 " " + player["last_name"].get<std::string>()});
  // Nothing changed since the last refresh, so the line must not be repeated.
  ASSERT_EQ(run("--refresh").status, 0);
  EXPECT_EQ(roster_lines(), json::array());
}

TEST_F(AgentCli, RefreshForAnotherTeamDropsTheOldTeamsDrafts) {
  ASSERT_EQ(run("--refresh").status, 0);
  json doc = data();
  // The action is planted straight in the stored document, which spares this test a model.
  doc["actions"] = {{{"id", "a1"}, {"src_id", "60005"}, {"draft", "Blue kit."}}};
  testing::write_text(paths()["data_path"].get<std::string>(), dumps_file(doc));
  ASSERT_EQ(run("--refresh").status, 0);
  EXPECT_EQ(data()["actions"].size(), 1u);  // same team: kept

  json state = mock();
  // Only the id of the team changes, so the id alone must decide that the stored document belongs
  // to another team.
  state["account"]["teams"][0]["id"] = "424242";
  set_mock(state);
  ASSERT_EQ(run("--refresh").status, 0);
  EXPECT_EQ(data()["team_id"], "424242");
  // The old draft is gone, but the key stays, as an empty array.
  EXPECT_EQ(data()["actions"], json::array());
}

TEST_F(AgentCli, ResetSetsTheBaselineOnlyWhenNoneExists) {
  ASSERT_EQ(run("--refresh --reset").status, 0);
  fs::path state_path = paths()["state_path"].get<std::string>();
  json state = parse_json(testing::read_text(state_path));
  std::string keys;
  for (const auto& [key, value] : state.items()) keys += key + " ";
  EXPECT_EQ(keys, "last_ts last_run team_id ");
  EXPECT_GT(state["last_ts"].get<long long>(), 0);

  // A last_ts of 5 could not come from a fresh baseline, so an overwrite would show.
  testing::write_text(state_path, "{\"last_ts\": 5, \"seen_msg_ids\": [\"1\"]}");
  ASSERT_EQ(run("--reset --refresh").status, 0);
  // The planted text is on one line while the program writes with indentation, so even a rewrite
  // of equal values would fail this comparison.
  EXPECT_EQ(testing::read_text(state_path), "{\"last_ts\": 5, \"seen_msg_ids\": [\"1\"]}");
}

TEST_F(AgentCli, FailuresAndTheWatchForm) {
  ASSERT_EQ(run("--refresh").status, 0);
  // Kept so that the teams can be put back for the last part of the test.
  const json seeded = mock();
  json state = seeded;
  state["account"]["teams"] = json::array();
  set_mock(state);
  std::string before = testing::read_text(paths()["data_path"].get<std::string>());
  CliRun r = run("--refresh");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "error: No team is available on this account. Existing dashboard records were "
            "not changed.\n");
  EXPECT_EQ(testing::read_text(paths()["data_path"].get<std::string>()), before);

  // Without --refresh this is the watch form, which needs a model. Missing settings exit with 2,
  // while a failed run exits with 1.
  r = run("--reset");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "No AI configured. Set ANTHROPIC_API_KEY, or PLAYMETRICS_RELAY_URL + "
            "PLAYMETRICS_RELAY_TOKEN, in ~/.env.\n");
  env_["PLAYMETRICS_RELAY_URL"] = "http://127.0.0.1:9";  // a relay needs its token too
  EXPECT_EQ(run("").out.rfind("No AI configured.", 0), 0u);
  // Neither the plain refreshes nor the refused watch runs may leave a state file behind.
  EXPECT_FALSE(fs::exists(paths()["state_path"].get<std::string>()));

  // The model refuses the token: the manager's sentence, exit 1, nothing written.
  set_mock(seeded);
  agent::DemoModelServer model("demo-token");
  use_demo_model(model, "wrong-token");
  // A refresh succeeds in spite of the wrong token, and gives the watch form a baseline to start
  // from.
  ASSERT_EQ(run("--refresh --reset").status, 0);
  fs::path state_path = paths()["state_path"].get<std::string>();
  const std::string state_before = testing::read_text(state_path);
  // Gives the next run a new message to take to the model; the refusal can only come from an
  // actual call.
  ASSERT_EQ(inject("question"), 0);
  // The unknown option does not stop the run: it goes on as the watch form and gets as far as the
  // model's refusal.
  r = run("--bogus");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error: Rejected (401) - check the key/relay token in Settings.\n");
  // With the state untouched, the question has not been recorded as seen.
  EXPECT_EQ(testing::read_text(state_path), state_before);
}

// A crash during a send left the ledger ahead of the queue: the command
// line's check brings the queue in line first, even when it finds nothing new.
TEST_F(AgentCli, TheWatchFormShowsWhatTheLedgerKnowsBeforeItsPass) {
  agent::DemoModelServer model("demo-token");
  use_demo_model(model, "demo-token");
  // Sets the baseline, so the later run finds nothing new, and leaves a document for the planted
  // actions.
  ASSERT_EQ(run("--reset").status, 0);
  const std::string now = iso(static_cast<double>(std::time(nullptr)));
  struct Case {
    const char* id;
    const char* row;  // the ledger row's state; nullptr: no row
    const char* shown;
  };
  // Each row is reserved first, which alone gives "sending"; "unknown" and "sent" need a second
  // call. The last action has no row and must stay unmarked.
  const Case cases[] = {{"left-sending", "sending", "sending"},
                        {"left-unknown", "unknown", "unknown"},
                        {"reached-team", "sent", "sent"},
                        {"never-tried", nullptr, nullptr}};
  json doc = data();
  doc["actions"] = json::array();
  {
    // The inner block closes this ledger before the program opens the same one from its own
    // process.
    agent::DeliveryLedger ledger(
        agent::delivery_ledger_path(paths()["data_path"].get<std::string>()));
    for (const Case& c : cases) {
      json action = {{"id", c.id},
                     {"src_id", std::string("src-") + c.id},
                     {"category", "relay"},
                     {"audience", "team"},
                     {"to", "the team"},
                     {"team_id", 999001},
                     {"draft", std::string("Team, note ") + c.id + "."},
                     {"drafted_at", now}};
      doc["actions"].push_back(action);
      if (c.row == nullptr) continue;
      // Computed from the very action that goes into the document, because the program has to
      // arrive at the same key to find the row.
      const std::string key = agent::action_delivery_key(action, "");  // demo: no e-mail
      ASSERT_TRUE(ledger.reserve(key, now));
      if (std::string(c.row) == "unknown") ledger.mark_unknown(key);
      if (std::string(c.row) == "sent") ledger.mark_sent(key, now, "m-1");
    }
  }
  testing::write_text(paths()["data_path"].get<std::string>(), dumps_file(doc));
  CliRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  // No new message was handled, so the marks checked below can only come from the ledger.
  EXPECT_EQ(parse_json(r.out)["new_messages"], 0);
  const json after = data();
  // Stops the test on a wrong count, since the loop indexes both lists by position.
  ASSERT_EQ(after["actions"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    const json& action = after["actions"][i];
    // A missing key reads as null, which is what the action without a row expects.
    EXPECT_EQ(action.value("delivery_state", json()),
              cases[i].shown ? json(cases[i].shown) : json());
  }
  // Beyond the state, the details come across too: the message id given to mark_sent, and below it
  // the time given to reserve.
  EXPECT_EQ(after["actions"][2]["message_id"], "m-1");
  EXPECT_EQ(after["actions"][0]["attempted_at"], now);
}

TEST_F(AgentCli, HelpPrintsTheUsageAndTouchesNothing) {
  // Help wins in either position, before or after another option.
  for (const char* args : {"--help", "--reset --help", "-h --refresh"}) {
    SCOPED_TRACE(args);
    CliRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: orvane-agent", 0), 0u) << r.out;
  }
  // A refresh would have created both of these, so their absence shows that help ended the run
  // before any work.
  EXPECT_FALSE(fs::exists(dir_ / "mock.json"));
  EXPECT_FALSE(fs::exists(dir_ / ".halvik"));
}

// orvane-demo-ai as its own process, as `make demo` starts it; stopped (by
// its process id) when the object goes away.
class DemoModelProcess {
 public:
  // Port 0 lets the system choose a free port, which the child reports through the port file. The
  // token is set after the fork, so the test's own environment stays as it was.
  DemoModelProcess(const fs::path& binary, const fs::path& port_file, const std::string& token) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("ORVANE_DEMO_AI_TOKEN", token.c_str(), 1);
      execl(binary.c_str(), binary.c_str(), "--port", "0", "--port-file", port_file.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when the program could not be started; _exit leaves without running the test
      // process's exit handlers in the child.
      _exit(127);
    }
    // Waits at most 200 times 25 ms, about 5 seconds. If no port appears, port() stays empty and
    // the caller has to check for that.
    for (int i = 0; i < 200 && testing::read_text(port_file).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    port_ = testing::read_text(port_file);
  }
  ~DemoModelProcess() {
    // The guard matters after a failed fork: the id is then -1, and kill with -1 would signal
    // every process the user may signal. Waiting afterwards leaves no zombie.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// The demo's loop: a baseline, messages injected, a check, drafts.
TEST_F(AgentCli, TheDemoModelDraftsForTheInjectedMessage) {
  DemoModelProcess model(binary_.parent_path() / "orvane-demo-ai", dir_ / "model.port",
                         "demo-token");
  ASSERT_FALSE(model.port().empty()) << "the demo model did not start";
  env_["PLAYMETRICS_RELAY_URL"] = "http://127.0.0.1:" + model.port();
  env_["PLAYMETRICS_RELAY_TOKEN"] = "demo-token";
  CliRun r = run("--reset");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(parse_json(r.out)["status"], "baseline_set");
  // A check straight after the baseline must find nothing, so the messages counted later are the
  // injected ones.
  r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(parse_json(r.out)["new_messages"], 0);

  for (const char* kind : {"question", "change", "deadline", "spam", "weather"}) {
    ASSERT_EQ(inject(kind), 0) << kind;
  }
  r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  // The model call prints its usage line first, then the result.
  ASSERT_EQ(r.out.rfind("anthropic usage (relay): in=", 0), 0u) << r.out;
  // Skips the usage line by cutting just before the first brace that opens a line.
  const std::string printed = r.out.substr(r.out.find("\n{") + 1);
  json result = parse_json(printed);
  EXPECT_EQ(dumps_line(result), dumps_line({{"status", "ok"},
                                            {"new_messages", 5},
                                            {"notifications", 0},
                                            {"schedule_changes", 0},
                                            {"actions", 2},
                                            {"stale_dropped", 0},
                                            {"filtered", 1},
                                            {"data_path", paths()["data_path"]}}));
  EXPECT_EQ(printed, dumps_file(result) + "\n");  // indent 1
  json doc = data();
  // Keyed by category, so the order of the actions does not matter; the count of 2 above rules out
  // two sharing a key.
  std::map<std::string, std::string> categories;
  for (const json& action : doc["actions"]) {
    categories[action["category"]] = action["to"];
    std::string draft = action["draft"];
    EXPECT_NE(draft.find(std::string(agent::DEMO_MODEL_NOTE)), std::string::npos) << draft;
    EXPECT_EQ(action["team_id"], 999001);
    EXPECT_TRUE(action.contains("drafted_at"));
  }
  EXPECT_EQ(categories, (std::map<std::string, std::string>{{"event_change", "the team"},
                                                            {"question", "Laura Brennan"}}))
      << dumps_line(doc["actions"]);
  // With the 2 actions and 1 filtered message, one task and one note for information bring the
  // total to the 5 injected messages.
  EXPECT_EQ(doc["tasks"]["now"].size(), 1u);
  EXPECT_EQ(doc["fyi"].size(), 1u);
}

}  // namespace
}  // namespace orvane
