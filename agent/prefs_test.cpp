/*
 * Checks how preferences are read, saved and turned into prompt text. The fixture gives each test
 * a temporary home folder and clears two environment variables, so that reads and writes land on
 * the plain preferences path. The reading test puts raw text in that file and compares the cleaned
 * record, while the saving tests go through save_prefs and then look at both the returned record
 * and the file itself. The last test needs no folder, since prefs_block works on a record alone.
 */
#include "agent/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/env.h"
#include "tests/support/temp_dir.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

// Preferences of a home folder of its own, with no account scope.
class PrefsTest : public ::testing::Test {
 protected:
  // An account set in the surrounding environment would move the file to another folder, and
  // store() would then write where load_prefs does not look. The old values are kept for TearDown.
  void SetUp() override {
    for (const char* key : {"PLAYMETRICS_EMAIL", "PLAYMETRICS_MOCK"}) {
      saved_.emplace_back(key, env::get(key));
      env::unset(key);
    }
  }
  void TearDown() override {
    // A variable that had no value before is unset again rather than set to "". This also undoes
    // the address that the account folder test sets.
    for (auto& [key, value] : saved_) value ? env::set(key, *value) : env::unset(key);
  }
  // Writes to the unscoped path, which is the one load_prefs reads only while no account is set.
  void store(const std::string& text) { testing::write_text(files_.prefs, text); }

  // Must stay declared before files_, whose initialiser uses its path; members are initialised in
  // the order they are declared.
  testing::TempDir dir_;
  AgentFiles files_ = AgentFiles::under_home(dir_.path());
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PrefsTest, ReadsCleanedRecordsAndNeverFails) {
  // The name is 20 code points over the limit of 80, so the cut leaves 80 letters and drops the
  // accented one at the end.
  const std::string name100 = std::string(99, 'n') + "\u00e9";  // 100 code points
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt,
       "{\"manager_name\": \"\", \"tone\": \"plain\", \"team_facts\": \"\", \"avoid\": \"\", "
       "\"desktop_notifications\": \"on\", \"ai_monthly_limit\": \"\"}"},
      {"not JSON", "{oops", PREFS_DEFAULT().dump()},
      {"a list", "[1]", PREFS_DEFAULT().dump()},
      {"unknown tone, extra keys, values trimmed then cut",
       "{\"avoid\": \" x \", \"tone\": \"shouty\", \"other\": 1, \"manager_name\": \"" + name100 +
           "\", \"team_facts\": null}",
       "{\"manager_name\": \"" + std::string(80, 'n') +
           "\", \"tone\": \"plain\", \"team_facts\": \"\", \"avoid\": \"x\", "
           "\"desktop_notifications\": \"on\", \"ai_monthly_limit\": \"\"}"},
      {"values that are not text", "{\"manager_name\": 7, \"tone\": \"brief\", \"avoid\": [1]}",
       "{\"manager_name\": \"7\", \"tone\": \"brief\", \"team_facts\": \"\", \"avoid\": \"[1]\", "
       "\"desktop_notifications\": \"on\", \"ai_monthly_limit\": \"\"}"},
      {"notifications off", "{\"desktop_notifications\": \"off\"}",
       "{\"manager_name\": \"\", \"tone\": \"plain\", \"team_facts\": \"\", \"avoid\": \"\", "
       "\"desktop_notifications\": \"off\", \"ai_monthly_limit\": \"\"}"},
      {"a switch value that is not on or off", "{\"desktop_notifications\": false}",
       PREFS_DEFAULT().dump()},
      {"a limit as typed reads as dollars and cents", "{\"ai_monthly_limit\": \" $5 \"}",
       "{\"manager_name\": \"\", \"tone\": \"plain\", \"team_facts\": \"\", \"avoid\": \"\", "
       "\"desktop_notifications\": \"on\", \"ai_monthly_limit\": \"5.00\"}"},
      {"a limit that is not an amount is none", "{\"ai_monthly_limit\": \"lots\"}",
       "{\"manager_name\": \"\", \"tone\": \"plain\", \"team_facts\": \"\", \"avoid\": \"\", "
       "\"desktop_notifications\": \"on\", \"ai_monthly_limit\": \"\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file left by the case before, so that a case without file text really reads from
    // an absent file. Removing a file that is not there is no error.
    fs::remove(files_.prefs);
    if (c.file) store(*c.file);
    // The expected text is parsed and dumped again, so its spacing does not matter, but its values
    // and their types do.
    EXPECT_EQ(load_prefs(files_).dump(), parse_json(c.expected).dump());
  }
  // Limits count code points: 1500 two-byte letters are kept whole.
  const std::string facts = [] {
    std::string s;
    for (int i = 0; i < 1600; ++i) s += "\u00e9";
    return s;
  }();
  // The avoid text is 900 letters and a blank: trimming removes the blank, then the cut leaves
  // 800.
  store(dumps_file(json{{"team_facts", facts}, {"avoid", std::string(900, 'a') + " "}}));
  const json prefs = load_prefs(files_);
  // The 1600 letters take 3200 bytes. Keeping 1500 of them gives 3000 bytes, where a limit counted
  // in bytes would give 1500.
  EXPECT_EQ(prefs["team_facts"].get<std::string>().size(), 3000u);
  EXPECT_EQ(prefs["avoid"].get<std::string>().size(), 800u);
}

TEST_F(PrefsTest, SavesMergeStoreFullValuesAndReadBackCut) {
  json saved = save_prefs({{"manager_name", "  " + std::string(100, 'm') + " "},
                           {"tone", "warm"},
                           {"team_facts", "U12 girls.\nHome field: Downs 25."},
                           {"ignored", "x"}},
                          files_);
  // The name goes in with blanks around 100 letters. The returned record shows the 80 that a read
  // allows.
  EXPECT_EQ(saved["manager_name"], std::string(80, 'm'));
  // Reads the file directly, because load_prefs would hide that all 100 letters were stored. The
  // comparison also shows that the "ignored" key was not written and that untouched keys got their
  // defaults.
  const json file = parse_json(testing::read_text(files_.prefs));
  EXPECT_EQ(file.dump(), json({{"manager_name", std::string(100, 'm')},
                               {"tone", "warm"},
                               {"team_facts", "U12 girls.\nHome field: Downs 25."},
                               {"avoid", ""},
                               {"desktop_notifications", "on"},
                               {"ai_monthly_limit", ""}})
                             .dump());
  struct stat info {};
  ASSERT_EQ(::stat(files_.prefs.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // One patch mixes a clearing value, a refused tone and a null, so a refused key must not stop
  // the others from being merged.
  saved = save_prefs({{"manager_name", ""}, {"tone", "loud"}, {"avoid", nullptr}}, files_);
  EXPECT_EQ(saved["manager_name"], "") << "an empty value clears";
  EXPECT_EQ(saved["tone"], "warm") << "a tone outside the list is ignored";
  EXPECT_EQ(saved["team_facts"], "U12 girls.\nHome field: Downs 25.");

  saved = save_prefs({{"desktop_notifications", "off"}}, files_);
  EXPECT_EQ(saved["desktop_notifications"], "off");
  saved = save_prefs({{"desktop_notifications", "maybe"}, {"tone", "brief"}}, files_);
  EXPECT_EQ(saved["desktop_notifications"], "off") << "only on and off change the switch";
  // The facts and the brief tone are set at this point, so the block has text and the search is
  // not passing on an empty string.
  EXPECT_EQ(prefs_block(saved).find("notification"), std::string::npos);
}

// files_.prefs stays the same here; the account variable alone decides where the save goes.
TEST_F(PrefsTest, SavesGoToTheAccountsFolder) {
  env::set("PLAYMETRICS_EMAIL", "Coach@Example.com");
  save_prefs({{"tone", "brief"}}, files_);
  EXPECT_FALSE(fs::exists(files_.prefs));
  // The path has the form accounts folder, then one folder for the account, then the file, so two
  // steps up give the shared folder.
  EXPECT_EQ(prefs_path(files_).parent_path().parent_path().filename(), ".halvik-accounts");
  // The read must use the same mapping as the save; from the unscoped path it would give "plain".
  EXPECT_EQ(load_prefs(files_)["tone"], "brief");
}

TEST(PrefsBlock, LinesOnlyForWhatIsSet) {
  struct Case {
    const char* name;
    json prefs;
    std::string block;
  };
  // Some records leave keys out altogether, as "brief" does with the name and facts; an absent
  // text must read like an empty one. The unknown tone "odd" must give the plain wording.
  const std::vector<Case> cases = {
      {"defaults", PREFS_DEFAULT(), ""},
      {"empty", json::object(), ""},
      {"no tone at all", {{"manager_name", ""}}, ""},
      {"warm only",
       {{"manager_name", ""}, {"tone", "warm"}, {"team_facts", ""}, {"avoid", ""}},
       "TEAM PREFERENCES set by this manager - follow these in every draft:\n- Tone: warm and "
       "personal but still concise - a short friendly opener is fine."},
      {"everything, unknown tone",
       {{"manager_name", "Dana"}, {"tone", "odd"}, {"team_facts", "A\nB"}, {"avoid", "snacks"}},
       "TEAM PREFERENCES set by this manager - follow these in every draft:\n- The manager is "
       "Dana. Write in their first person and sign off with their name.\n- Tone: plain and "
       "direct, first person, no flourish.\n- Standing facts about this team - use them, never "
       "contradict them, and never pad a draft with advice they already cover:\nA\nB\n- Never "
       "put in a draft: snacks"},
      {"brief",
       {{"tone", "brief"}, {"avoid", "x"}},
       "TEAM PREFERENCES set by this manager - follow these in every draft:\n- Tone: as short as "
       "possible - often one or two sentences, skip the niceties.\n- Never put in a draft: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefs_block(c.prefs), c.block);
  }
}

}  // namespace
}  // namespace orvane::agent
