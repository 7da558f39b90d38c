#include "playmetrics_mcp/constants.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/env.h"

namespace orvane {
namespace {

// What a fresh process reads from its launch environment; exits 0 when every
// value is as expected, else prints the first difference and exits 1.
[[noreturn]] void check_start_settings_in_this_process() {
  env::set_launch_for_test("PLAYMETRICS_API_BASE", " http://127.0.0.1:9/// ");
  env::set_launch_for_test("PLAYMETRICS_APP_ORIGIN", "");
  env::set_launch_for_test("PLAYMETRICS_IDENTITY_TOOLKIT_URL", std::nullopt);
  env::set_launch_for_test("PLAYMETRICS_SECURE_TOKEN_URL", "http://127.0.0.1:9/token");
  env::set_launch_for_test("PLAYMETRICS_BUILD_VERSION", "  b-1  ");
  env::set("PLAYMETRICS_APP_ORIGIN", "http://merged-later.test");  // not a launch value

  const auto expect = [](const char* what, const std::string& got, const std::string& want) {
    if (got == want) return;
    std::fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", what, got.c_str(), want.c_str());
    std::exit(1);
  };
  expect("api base", API_BASE(), "http://127.0.0.1:9");
  expect("app origin", APP_ORIGIN(), "https://playmetrics.com");
  expect("identity toolkit", IDENTITY_TOOLKIT(),
         "https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword");
  expect("secure token", SECURE_TOKEN(), "http://127.0.0.1:9/token");
  expect("build version", BUILD_VERSION(), "b-1");

  // Read once: later launch values change nothing.
  env::set_launch_for_test("PLAYMETRICS_API_BASE", "http://changed.test");
  env::set_launch_for_test("PLAYMETRICS_BUILD_VERSION", "b-2");
  expect("api base again", API_BASE(), "http://127.0.0.1:9");
  expect("build version again", BUILD_VERSION(), "b-1");

  set_service_endpoints_for_testing(ServiceEndpoints{"a", "b", "c", "d"});
  expect("api base overridden", API_BASE(), "a");
  set_service_endpoints_for_testing(std::nullopt);
  expect("api base restored", API_BASE(), "http://127.0.0.1:9");
  std::fprintf(stderr, "start settings as expected\n");
  std::exit(0);
}

// Start settings are read once per process, from the launch environment, so
// whichever test of this program read them first would fix them. The check
// runs in a fresh copy of this program ("threadsafe" death tests re-execute
// it), whatever ran before in this one.
TEST(Constants, StartSettingsOverrideTheDefaultsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_start_settings_in_this_process(), ::testing::ExitedWithCode(0),
              "start settings as expected");
}

TEST(Constants, FixedValues) {
  EXPECT_EQ(USER_AGENT, std::string("playmetrics-mcp/") + std::string(SERVER_VERSION) +
                            " (+https://modelcontextprotocol.io)");
  EXPECT_EQ(ROSTER_POPULATE.find(' '), std::string_view::npos);
  EXPECT_EQ(CALENDAR_POPULATE.find(' '), std::string_view::npos);
  EXPECT_EQ(CALENDAR_POPULATE.substr(CALENDAR_POPULATE.rfind(',') + 1),
            "team:players:calendar_url");
}

}  // namespace
}  // namespace orvane
