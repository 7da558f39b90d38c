#include "playmetrics_mcp/constants.h"

#include <gtest/gtest.h>

#include "common/env.h"

namespace orvane {
namespace {

// Start settings are read once, from the launch environment: set them there
// before the first read (each test runs in a process of its own under CTest).
TEST(Constants, StartSettingsOverrideTheDefaultsOnce) {
  env::set_launch_for_test("PLAYMETRICS_API_BASE", " http://127.0.0.1:9/// ");
  env::set_launch_for_test("PLAYMETRICS_APP_ORIGIN", "");
  env::set_launch_for_test("PLAYMETRICS_IDENTITY_TOOLKIT_URL", std::nullopt);
  env::set_launch_for_test("PLAYMETRICS_SECURE_TOKEN_URL", "http://127.0.0.1:9/token");
  env::set_launch_for_test("PLAYMETRICS_BUILD_VERSION", "  b-1  ");
  env::set("PLAYMETRICS_APP_ORIGIN", "http://merged-later.test");  // not a launch value

  EXPECT_EQ(API_BASE(), "http://127.0.0.1:9");
  EXPECT_EQ(APP_ORIGIN(), "https://playmetrics.com");
  EXPECT_EQ(IDENTITY_TOOLKIT(),
            "https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword");
  EXPECT_EQ(SECURE_TOKEN(), "http://127.0.0.1:9/token");
  EXPECT_EQ(BUILD_VERSION(), "b-1");

  env::set_launch_for_test("PLAYMETRICS_API_BASE", "http://changed.test");
  env::set_launch_for_test("PLAYMETRICS_BUILD_VERSION", "b-2");
  EXPECT_EQ(API_BASE(), "http://127.0.0.1:9");
  EXPECT_EQ(BUILD_VERSION(), "b-1");

  set_service_endpoints_for_testing(ServiceEndpoints{"a", "b", "c", "d"});
  EXPECT_EQ(API_BASE(), "a");
  set_service_endpoints_for_testing(std::nullopt);
  EXPECT_EQ(API_BASE(), "http://127.0.0.1:9");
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
