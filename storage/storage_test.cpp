/*
 * Checks the storage layer against real files: how the account scope is formed, which paths it
 * moves, and what writers and loaders do when the disk holds something unexpected. The tests that
 * touch paths build an AgentFiles of their own under a temporary folder and pass it to every call,
 * so the process-wide agent_files() is not used. An Account object fixes the two scope settings in
 * the environment. Since the scope is worked out again at each call, that object has to stay alive
 * while a test computes paths or reads and writes files.
 */
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "common/crypto.h"
#include "common/env.h"
#include "tests/support/temp_dir.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

// Sets the two settings the scope is made of, restoring them afterwards.
class Account {
 public:
  // Both old values are saved before either is changed, with nullopt for a variable that was
  // unset. The settings belong to the whole process, so lifetimes may nest but must not overlap in
  // any other way.
  Account(std::optional<std::string> email, std::optional<std::string> mock) {
    for (const char* key : {"PLAYMETRICS_EMAIL", "PLAYMETRICS_MOCK"})
      saved_.emplace_back(key, env::get(key));
    set("PLAYMETRICS_EMAIL", email);
    set("PLAYMETRICS_MOCK", mock);
  }
  ~Account() {
    for (auto& [key, value] : saved_) set(key, value);
  }

 private:
  // nullopt removes the variable, which differs from setting it to an empty string.
  static void set(const std::string& key, const std::optional<std::string>& value) {
    if (value)
      env::set(key, *value);
    else
      env::unset(key);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AccountScope, FromEmailAndDemoSwitch) {
  struct Case {
    std::optional<std::string> email, mock;
    std::string want;
  };
  // A blank e-mail trims to nothing, and only the exact text "1" turns demo mode on, so "true"
  // leaves the scope empty. Demo mode without an e-mail hashes the bare prefix "mock:".
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"  ", "0", ""},
      {std::nullopt, "true", ""},
      {std::nullopt, "1", sha256_hex("mock:")},
      {" Coach@Example.COM ", std::nullopt, sha256_hex("live:coach@example.com")},
      {"coach@example.com", "", sha256_hex("live:coach@example.com")},
      {"coach@example.com", "1", sha256_hex("mock:coach@example.com")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email.value_or("<unset>") + " / " + c.mock.value_or("<unset>"));
    Account account(c.email, c.mock);
    EXPECT_EQ(account_scope(), c.want);
  }
}

TEST(StoragePath, ScopesOnlyTheConfiguredPaths) {
  testing::TempDir dir;
  AgentFiles files = AgentFiles::under_home(dir.path());
  files.roster_snap = dir / "elsewhere" / "roster.json";  // a setting pointing elsewhere
  {
    // The inner block restores the environment before the second Account is made.
    Account account(std::nullopt, std::nullopt);
    EXPECT_EQ(data_path(files), files.dashboard_data);
    EXPECT_EQ(state_path(files), files.watch_state);
  }
  Account account("Coach@example.com", std::nullopt);
  std::string scope = sha256_hex("live:coach@example.com");
  // The account folder sits beside each file, so this one lands under .halvik while the watch
  // state's is directly under the home folder.
  EXPECT_EQ(data_path(files), dir / ".halvik" / ".halvik-accounts" / scope / "dashboard-data.json");
  EXPECT_EQ(state_path(files), dir / ".halvik-accounts" / scope / ".playmetrics-watch-state.json");
  EXPECT_EQ(roster_path(files), dir / "elsewhere" / ".halvik-accounts" / scope / "roster.json");
  EXPECT_EQ(storage_path(files.prefs, files),
            dir / ".halvik-accounts" / scope / ".playmetrics-prefs.json");
  EXPECT_EQ(storage_path(dir / "other.json", files), dir / "other.json");

  // A relative configured path is scoped under its absolute folder.
  AgentFiles relative = files;
  // The bare name has an empty parent path; making it absolute first is what gives the scope
  // folder a place, here the current directory.
  relative.watch_state = "state.json";
  EXPECT_EQ(state_path(relative), fs::current_path() / ".halvik-accounts" / scope / "state.json");
}

TEST(AtomicJson, WritesPrivateFilesInTheScopedFolder) {
  testing::TempDir dir;
  AgentFiles files = AgentFiles::under_home(dir.path());
  Account account(std::nullopt, "1");
  json doc = {{"team", "Gar\u00e7ons"}, {"events", {1, {{"a", true}}}}, {"empty", json::object()}};
  atomic_json(files.dashboard_data, doc, files);

  fs::path target = data_path(files);
  EXPECT_EQ(target.parent_path().filename(), sha256_hex("mock:"));
  // Pins the exact bytes: one space per level, keys in insertion order, the accented letter as an
  // ASCII escape, and no newline at the end.
  EXPECT_EQ(testing::read_text(target),
            "{\n \"team\": \"Gar\\u00e7ons\",\n \"events\": [\n  1,\n  {\n   \"a\": true\n  }\n "
            "],\n \"empty\": {}\n}");
  EXPECT_EQ(load_prev_data(files), doc);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(target.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The unscoped file was never written.
  EXPECT_FALSE(fs::exists(files.dashboard_data));
}

TEST(AtomicJson, FailedWriteLeavesOldContentAndNoTemporaryFile) {
  testing::TempDir dir;
  AgentFiles files = AgentFiles::under_home(dir.path());
  Account account(std::nullopt, std::nullopt);
  save_state({{"last_ts", 5}}, files);
  if (::geteuid() != 0) {  // permissions don't stop root
    ::chmod(dir.path().c_str(), 0500);
    // Mode 0500 forbids new entries in the folder, so the temporary file cannot be put there.
    EXPECT_ANY_THROW(save_state({{"last_ts", 6}}, files));
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(load_state(files), (json{{"last_ts", 5}}));
  }
  // A non-empty folder where the target should be: the rename fails.
  testing::write_text(files.prefs / "keep", "x");
  EXPECT_ANY_THROW(atomic_json(files.prefs, {{"a", 1}}, files));
  EXPECT_EQ(testing::read_text(files.prefs / "keep"), "x");
  // A folder in the way of the target's folder.
  files.roster_snap = dir / "blocked" / "snap.json";
  testing::write_text(dir / "blocked", "a file");
  // The comparison with the stored file finds nothing to match, so the save goes on to create the
  // folder and fails there because a plain file has its name.
  EXPECT_ANY_THROW(save_roster_snap({{"players", json::object()}}, files));
  // The scope must be empty for this check, because the folder name .halvik-accounts starts with
  // the same prefix as the temporary files.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".halvik-", 0), 0u) << entry.path();
  }
}

TEST(SaveRosterSnap, ReplacesTheFileOnlyWhenItsTextChanges) {
  testing::TempDir dir;
  AgentFiles files = AgentFiles::under_home(dir.path());
  Account account(std::nullopt, "1");
  const json snap = {{"team_id", 7}, {"players", {{"1", "Ana"}, {"2", "Ben"}}}};
  // A replace renames a new file over the old one, which is still there when the new one is made,
  // so a changed inode number proves a replace.
  auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(roster_path(files).c_str(), &info), 0);
    return info.st_ino;
  };
  struct Step {
    const char* name;
    std::function<void()> before;
    json snap;
    bool replaced;
  };
  // The steps build on each other's file. The third one puts the full roster back, so in the
  // fourth the text already matches and the mode 0644 alone forces the replace, which brings back
  // 0600.
  const Step steps[] = {
      {"the same roster again", [] {}, snap, false},
      {"a player joined", [] {}, {{"team_id", 7}, {"players", {{"1", "Ana"}}}}, true},
      {"the file edited by hand", [&] { testing::write_text(roster_path(files), "{}"); }, snap,
       true},
      {"the file made readable by others", [&] { ::chmod(roster_path(files).c_str(), 0644); }, snap,
       true},
  };
  save_roster_snap(snap, files);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    // Read after the preparation, so that only the save itself can account for a change.
    const auto before = inode();
    save_roster_snap(step.snap, files);
    EXPECT_EQ(inode() != before, step.replaced);
    EXPECT_EQ(testing::read_text(roster_path(files)), dumps_file(step.snap));
    EXPECT_EQ(testing::file_mode(roster_path(files)), 0600u);
  }
}

TEST(Loaders, AnythingButAnObjectReadsAsEmpty) {
  testing::TempDir dir;
  AgentFiles files = AgentFiles::under_home(dir.path());
  Account account(std::nullopt, std::nullopt);
  EXPECT_EQ(load_state(files), json::object());  // missing
  // Some of these parse but are not objects, others are cut short, empty or not valid UTF-8; all
  // must end as the same empty object.
  for (const char* text : {"[1, 2]", "{\"a\": ", "", "null", "\"text\"", "\xff\xfe{}"}) {
    SCOPED_TRACE(text);
    testing::write_text(files.roster_snap, text);
    EXPECT_EQ(load_roster_snap(files), json::object());
  }
  fs::create_directories(files.watch_state);  // a folder where the file should be
  EXPECT_EQ(load_state(files), json::object());
  // The next write replaces an unreadable document whole.
  testing::write_text(files.dashboard_data, "[1]");
  atomic_json(files.dashboard_data, {{"team", "A"}}, files);
  EXPECT_EQ(load_prev_data(files), (json{{"team", "A"}}));
}

TEST(TeamData, ComparesTeamIdsAsText) {
  testing::TempDir dir;
  AgentFiles files = AgentFiles::under_home(dir.path());
  Account account(std::nullopt, std::nullopt);
  struct Case {
    // A discarded value serves as the marker for "no such key", since null is itself one of the
    // cases.
    json stored;  // the document's team_id (absent when discarded)
    json asked;
    bool same;
  };
  // Ids are compared by their text: 12 matches "12", but "7" and "07" differ although they are
  // equal as numbers. A null or absent id is accepted for whichever team is asked for.
  const Case cases[] = {
      {12, "12", true},
      {"12", 12, true},
      {7, 9, false},
      {nullptr, 9, true},
      {json::value_t::discarded, 9, true},
      {"7", "07", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dumps_line(c.stored) + " vs " + dumps_line(c.asked));
    json doc = {{"team", "X"}};
    if (!c.stored.is_discarded()) doc["team_id"] = c.stored;
    atomic_json(files.dashboard_data, doc, files);
    EXPECT_EQ(team_data(c.asked, files), c.same ? doc : json::object());
  }
}

}  // namespace
}  // namespace orvane::agent
