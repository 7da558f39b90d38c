// A signed-in account with a refreshed dashboard in a private home folder, for
// the store and route tests. Header-only; included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/env.h"
#include "finance/context.h"
#include "finance/ledger.h"
#include "finance/store.h"
#include "storage/storage.h"
#include "tests/support/temp_dir.h"

namespace orvane::finance::testing {

// Events differ in completeness: practice-2 has no title, and game-3 has neither title nor date.
inline json team_document() {
  return {{"team", "Lions U12"},
          {"team_id", 42},
          {"club", "Riverside"},
          {"demo", false},
          {"events",
           {{{"id", "game-1"}, {"type", "game"}, {"date", "2025-05-01"}, {"title", "vs Hawks"}},
            {{"id", "practice-2"}, {"type", "practice"}, {"date", "2025-05-02"}},
            {{"id", "game-3"}, {"type", "game"}}}}};
}

// The team id is the string "42" here but the number 42 in team_document(). Because each inner
// pair starts with a string, nlohmann builds players as an object, {"p1": "Ann", ...}, not as a
// list of pairs.
inline json team_roster() {
  return {{"team_id", "42"}, {"players", {{"p1", "Ann"}, {"p2", "B\u00e9"}}}};
}

class FinanceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("PLAYMETRICS_EMAIL", " Treasurer@Example.com ");
    // This fixture creates no file at that path.
    env::set("PLAYMETRICS_ENV_FILE", (home_ / "absent.env").string());
    env::unset("PLAYMETRICS_MOCK");
    write_document(team_document());
    write_roster(team_roster());
  }

  void write_document(const json& doc) { agent::atomic_json(files_.dashboard_data, doc, files_); }
  void write_roster(const json& snap) { agent::save_roster_snap(snap, files_); }
  json ledger_context() const { return finance::context(files_); }

  // A state after `entries` on the initial state of this team.
  json state_with(std::vector<json> entries) const {
    json state = initial(ledger_context());
    // Replaces the whole list without validating it; an empty vector gives [], not null.
    state["book"]["entries"] = json(std::move(entries));
    return state;
  }

  static json opening(const std::string& id, std::int64_t amount,
                      const std::string& account = "Bank", const std::string& note = "") {
    json e = {{"id", id},
              {"type", "opening"},
              {"amount", amount},
              {"date", "2025-01-01"},
              {"account", account}};
    // An empty note leaves the key out, so opening("o1", 500) has five fields.
    if (!note.empty()) e["note"] = note;
    return e;
  }

  // Declaration order matters: files_ and db_path_ are built from home_, and store_ from db_path_,
  // all before SetUp() runs. Destruction is in reverse, so store_ goes before the folder.
  orvane::testing::TempDir home_;
  agent::AgentFiles files_ = agent::AgentFiles::under_home(home_.path());
  std::filesystem::path db_path_ = home_.path() / ".halvik" / "finance.sqlite3";
  LedgerStore store_{db_path_};
};

}  // namespace orvane::finance::testing
