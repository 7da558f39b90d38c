#include "app/setup_route.h"

#include <gtest/gtest.h>

#include "app/feed_lock.h"
#include "common/env.h"
#include "common/settings.h"
#include "playmetrics_mcp/constants.h"
#include "tests/fakes/fake_services.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using orvane::testing::FakeFirebase;
using orvane::testing::FakePlayMetrics;
using orvane::testing::read_text;
using orvane::testing::TempDir;
using orvane::testing::write_text;

// PLAYMETRICS_FIREBASE_API_KEY is left out on purpose: AutoSendAndKeyRules clears this list before
// each case but still needs a configured key. Without one, configure_account would go looking for
// a key, and these calls pass no finder of their own.
constexpr const char* kKeys[] = {"PLAYMETRICS_EMAIL", "PLAYMETRICS_PASSWORD",
                                 "PLAYMETRICS_AUTO_SEND", "ANTHROPIC_API_KEY", "PLAYMETRICS_MOCK"};

// Gives each test its own settings file path and a configured sign-in key, so that a test reaches
// the login step unless it changes the key itself.
class SetupRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    env_file_ = dir_ / ".env";
    env::set("HOME", dir_.path().string());
    env::set_launch_for_test("PLAYMETRICS_ENV_FILE", env_file_.string());
    env::set("PLAYMETRICS_ENV_FILE", env_file_.string());
    for (const char* key : kKeys) env::unset(key);
    // Any non-empty value will do here, since the recording login never uses it.
    env::set("PLAYMETRICS_FIREBASE_API_KEY", "configured-web-key");
  }
  void TearDown() override {
    env::unset("PLAYMETRICS_FIREBASE_API_KEY");
    for (const char* key : kKeys) env::unset(key);
  }

  // A sign-in check that records what it was given and whether the feed lock
  // was held meanwhile.
  LoginTester recording_login(json answer) {
    // The answer is copied into the callable, but the record goes through `this`, so the callable
    // must not outlive the fixture.
    return [this, answer](const std::string& email, const std::string& password) {
      tried_.emplace_back(email, password);
      lock_held_ = !feed_lock().try_lock();
      if (!lock_held_) feed_lock().unlock();
      return answer;
    };
  }

  TempDir dir_;
  std::filesystem::path env_file_;
  std::vector<std::pair<std::string, std::string>> tried_;
  bool lock_held_ = false;
};

// Matches the account that the fake service serves by default, as SignsInWithTheGivenCredentials
// expects the same name and team.
const json kSignedIn = {{"ok", true}, {"name", "Pat"}, {"team", "U12 Girls Blue"}};

// The blanks show the different treatment of the fields: email and Anthropic key are trimmed,
// while the password keeps its blanks because they may belong to it. Auto-send is written as "0"
// because no earlier email exists. The exact file text also fixes the order of the entries.
TEST_F(SetupRoute, StoresTheCheckedSignIn) {
  const json result = configure_account({{"email", "  pat@example.com "},
                                         {"password", " pw with blanks "},
                                         {"anthropic_key", " sk-1 "}},
                                        recording_login(kSignedIn));
  EXPECT_EQ(result, kSignedIn);
  ASSERT_EQ(tried_.size(), 1u);
  EXPECT_EQ(tried_[0],
            std::make_pair(std::string("pat@example.com"), std::string(" pw with blanks ")));
  EXPECT_TRUE(lock_held_);
  EXPECT_EQ(read_text(env_file_),
            "PLAYMETRICS_EMAIL=\"pat@example.com\"\nPLAYMETRICS_PASSWORD=\" pw with blanks \"\n"
            "PLAYMETRICS_AUTO_SEND=\"0\"\nANTHROPIC_API_KEY=\"sk-1\"\n");
  // A save updates the running process too, not just the file.
  EXPECT_EQ(env::get_or("PLAYMETRICS_PASSWORD"), " pw with blanks ");
}

TEST_F(SetupRoute, AutoSendAndKeyRules) {
  const struct {
    std::string name;
    std::optional<std::string> env_email;  // previous e-mail in the environment
    std::string file;                      // settings file before
    json payload;
    std::string auto_send;           // value after; "" when the key was not written
    std::optional<std::string> key;  // ANTHROPIC_API_KEY after (nullopt: never written)
  } cases[] = {
      {"first setup turns auto-send off",
       std::nullopt,
       "",
       {{"email", "a@b.c"}, {"password", "p"}},
       "0",
       std::nullopt},
      {"same e-mail in other case keeps it",
       std::nullopt,
       "PLAYMETRICS_EMAIL=Pat@Example.COM\nPLAYMETRICS_AUTO_SEND=1\n",
       {{"email", "pat@example.com"}, {"password", "p"}},
       "1",
       std::nullopt},
      {"different e-mail turns it off",
       std::nullopt,
       "PLAYMETRICS_EMAIL=old@example.com\nPLAYMETRICS_AUTO_SEND=1\n",
       {{"email", "new@example.com"}, {"password", "p"}},
       "0",
       std::nullopt},
      {"environment e-mail wins over the file",
       " new@example.com ",
       "PLAYMETRICS_EMAIL=old@example.com\nPLAYMETRICS_AUTO_SEND=1\n",
       {{"email", "NEW@example.com"}, {"password", "p"}},
       "1",
       std::nullopt},
      {"empty environment e-mail falls back to the file",
       "",
       "PLAYMETRICS_EMAIL=new@example.com\nPLAYMETRICS_AUTO_SEND=1\n",
       {{"email", "new@example.com"}, {"password", "p"}},
       "1",
       std::nullopt},
      {"empty key is stored empty",
       std::nullopt,
       "ANTHROPIC_API_KEY=sk-old\n",
       {{"email", "a@b.c"}, {"password", "p"}, {"anthropic_key", "  "}},
       "0",
       ""},
      {"absent key is left alone",
       std::nullopt,
       "ANTHROPIC_API_KEY=sk-old\n",
       {{"email", "a@b.c"}, {"password", "p"}},
       "0",
       "sk-old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* key : kKeys) env::unset(key);
    if (c.env_email) env::set("PLAYMETRICS_EMAIL", *c.env_email);
    write_text(env_file_, c.file);
    ASSERT_EQ(configure_account(c.payload, recording_login(kSignedIn)), kSignedIn);
    const auto stored = read_env();
    EXPECT_EQ(stored.count("PLAYMETRICS_AUTO_SEND") ? stored.at("PLAYMETRICS_AUTO_SEND") : "",
              c.auto_send);
    const bool has_key = stored.count("ANTHROPIC_API_KEY") != 0;
    // The optional keeps a missing key apart from one stored as empty text.
    EXPECT_EQ(has_key ? std::optional(stored.at("ANTHROPIC_API_KEY")) : std::nullopt, c.key);
  }
}

// The second call has no password and is given a login that would succeed, so the count of one
// attempt shows that it was turned away before the login ran. The file must keep its exact text
// after both calls.
TEST_F(SetupRoute, NothingIsStoredWithoutAWorkingSignIn) {
  write_text(env_file_, "PLAYMETRICS_EMAIL=old@example.com\n");
  const json refused = {{"ok", false}, {"error", "Incorrect PlayMetrics password."}};
  EXPECT_EQ(configure_account({{"email", "a@b.c"}, {"password", "p"}}, recording_login(refused)),
            refused);
  EXPECT_EQ(configure_account({{"email", "a@b.c"}}, recording_login(kSignedIn)),
            json({{"ok", false}, {"error", "Enter your PlayMetrics email and password."}}));
  EXPECT_EQ(tried_.size(), 1u);
  EXPECT_EQ(read_text(env_file_), "PLAYMETRICS_EMAIL=old@example.com\n");
}

TEST_F(SetupRoute, WriteFailureOnAMissingFolder) {
  // The settings file's folder does not exist (a failure that root meets too).
  const auto nowhere = dir_ / "missing" / "deeper" / ".env";
  env::set_launch_for_test("PLAYMETRICS_ENV_FILE", nowhere.string());
  const json result =
      configure_account({{"email", "a@b.c"}, {"password", "p"}}, recording_login(kSignedIn));
  // The default of true makes a missing "ok" fail the check as well.
  EXPECT_EQ(result.value("ok", true), false);
  EXPECT_EQ(
      result.value("error", ""),
      "Login verified, but settings could not be saved. Your previous settings are unchanged.");
  // A failed file write must leave the environment alone too, or the process would run on
  // credentials that were not saved.
  EXPECT_FALSE(env::has("PLAYMETRICS_PASSWORD"));
}

// Runs the real test_login, and with it the service client, against local fakes for both services.
class TestLogin : public SetupRoute {
 protected:
  void SetUp() override {
    SetupRoute::SetUp();
    env::set("PLAYMETRICS_FIREBASE_API_KEY", "test-web-key");
    // The account addresses point to one fake and the sign-in and token addresses to the other.
    set_service_endpoints_for_testing(
        ServiceEndpoints{pm_.base_url(), pm_.base_url(), fb_.sign_in_url(), fb_.token_url()});
    fb_.set_credentials("pat@example.com", "right password");
  }
  void TearDown() override {
    // The fakes are members and are destroyed after TearDown, so the override is dropped while
    // they still exist.
    set_service_endpoints_for_testing(std::nullopt);
    env::unset("PLAYMETRICS_FIREBASE_API_KEY");
    SetupRoute::TearDown();
  }
  FakeFirebase fb_;
  FakePlayMetrics pm_;
};

TEST_F(TestLogin, SignsInWithTheGivenCredentials) {
  // These stored credentials differ from the arguments, so a client that preferred the settings
  // would fail the sign-in below.
  env::set("PLAYMETRICS_EMAIL", "stored@example.com");
  env::set("PLAYMETRICS_PASSWORD", "stored password");
  EXPECT_EQ(test_login("pat@example.com", "right password"),
            json({{"ok", true}, {"name", "Pat"}, {"team", "U12 Girls Blue"}}));
  ASSERT_EQ(fb_.sign_in_count(), 1);
  EXPECT_NE(fb_.requests()[0].body.find("right password"), std::string::npos);

  const json wrong = test_login("pat@example.com", "wrong password");
  EXPECT_EQ(wrong.value("ok", true), false);
  EXPECT_FALSE(wrong.value("error", "").empty());
  // Searches the whole answer, not only the error text, for the password.
  EXPECT_EQ(dumps_line(wrong).find("wrong password"), std::string::npos);
}

// Covers account records that lack the usual shape. Only the first team counts: with 7 in front,
// the valid team "B" behind it is not used. The last case wraps the list in an object under
// "data", which as_list unpacks, giving "U10".
TEST_F(TestLogin, TeamFallbacks) {
  const struct {
    std::string name;
    json account;
    json expected_name, expected_team;
  } cases[] = {
      {"no teams", {{"first_name", "Pat"}, {"teams", json::array()}}, "Pat", "(no team found)"},
      {"first team not an object",
       {{"teams", json::array({7, {{"name", "B"}}})}},
       "",
       "(no team found)"},
      {"teams as an object with data",
       {{"first_name", "Sam"}, {"teams", {{"data", json::array({{{"name", "U10"}}})}}}},
       "Sam",
       "U10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pm_.set_account(c.account);
    const json result = test_login("pat@example.com", "right password");
    EXPECT_EQ(result.value("ok", false), true) << dumps_line(result);
    // The null default keeps a missing name apart from the empty text expected in the second case.
    EXPECT_EQ(result.value("name", json()), c.expected_name);
    EXPECT_EQ(result.value("team", json()), c.expected_team);
  }
}

// Walks through the sources of the sign-in key. The configured case offers a key that the search
// could find, and the searched flag shows that it was not asked for. The pasted case lets the
// search find nothing, so "pasted-key" can only come from the page, with its blanks trimmed.
TEST_F(SetupRoute, FirebaseKeyIsFoundStoredOrAskedFor) {
  const json base = {{"email", "pat@example.com"}, {"password", "p"}};
  json with_page_key = base;
  with_page_key["firebase_key"] = "  pasted-key ";
  const struct {
    std::string name;
    std::string configured;  // PLAYMETRICS_FIREBASE_API_KEY before ("" : none)
    bool demo;
    json payload;
    std::optional<std::string> found;  // what the web app search gives
    bool searched;
    bool signed_in;
    std::string stored_key;  // "" : not written
  } cases[] = {
      {"configured key: no search", "configured-web-key", false, base, "AIzaX", false, true, ""},
      {"found in the web app", "", false, base, "AIzaFound", true, true, "AIzaFound"},
      {"nothing found: ask for it", "", false, base, std::nullopt, true, false, ""},
      {"pasted on the page", "", false, with_page_key, std::nullopt, false, true, "pasted-key"},
      {"demo mode needs none", "", true, base, std::nullopt, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that does not exist is no error, so the first case passes here too.
    std::filesystem::remove(env_file_);
    env::unset("PLAYMETRICS_EMAIL");
    // An empty value counts as not configured. The cases that search also depend on
    // DEFAULT_FIREBASE_API_KEY() being empty, since a built-in key would end the search before it
    // starts.
    env::set("PLAYMETRICS_FIREBASE_API_KEY", c.configured);
    if (c.demo)
      env::set("PLAYMETRICS_MOCK", "1");
    else
      env::unset("PLAYMETRICS_MOCK");
    tried_.clear();
    bool searched = false;
    // Capturing by reference works because the finder is called only during this call.
    const json result = configure_account(c.payload, recording_login(kSignedIn), [&] {
      searched = true;
      return c.found;
    });
    EXPECT_EQ(searched, c.searched);
    EXPECT_EQ(tried_.size(), c.signed_in ? 1u : 0u);
    const std::string file = read_text(env_file_);
    if (c.signed_in) {
      EXPECT_EQ(result, kSignedIn);
    } else {
      EXPECT_EQ(result.value("firebase_key_needed", false), true);
      EXPECT_EQ(result.value("ok", true), false);
      EXPECT_EQ(file, "");  // nothing stored, not even the e-mail
    }
    // A key that was already configured is used from where it is and not copied into the file.
    if (c.stored_key.empty()) {
      EXPECT_EQ(file.find("PLAYMETRICS_FIREBASE_API_KEY"), std::string::npos);
    } else {
      EXPECT_NE(file.find("PLAYMETRICS_FIREBASE_API_KEY=\"" + c.stored_key + "\""),
                std::string::npos);
      EXPECT_EQ(env::get_or("PLAYMETRICS_FIREBASE_API_KEY"), c.stored_key);
    }
  }
}

// The finder gives nothing, so getting the login's own error instead of the request for a key
// shows that the pasted key was accepted and the login ran. The flag is then added to the refused
// answer, which keeps its error text.
TEST_F(SetupRoute, PastedKeyStaysInViewWhenTheSignInFails) {
  env::set("PLAYMETRICS_FIREBASE_API_KEY", "");
  const json refused = {{"ok", false}, {"error", "Firebase sign-in failed: bad key"}};
  const json result = configure_account(
      {{"email", "pat@example.com"}, {"password", "p"}, {"firebase_key", "wrong"}},
      recording_login(refused), [] { return std::optional<std::string>(); });
  EXPECT_EQ(result.value("error", ""), "Firebase sign-in failed: bad key");
  EXPECT_EQ(result.value("firebase_key_needed", false), true);
  // The other fields are absent and pass, so the line feed in the key alone causes the refusal.
  EXPECT_EQ(check_setup_fields({{"firebase_key", "a\nb"}}), "Invalid credentials.");
}

}  // namespace
}  // namespace orvane
