#include "playmetrics_mcp/credential_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

TEST(HideCredentials, HidesEveryCredentialMemberAtAnyDepthAndKeepsTheRest) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"j({"token": "abc", "user": {"id": 7}})j", R"j({"token": "(hidden)", "user": {"id": 7}})j"},
      {R"j({"user": {"idToken": 1, "refreshToken": null, "name": "Ann"}})j",
       R"j({"user": {"idToken": "(hidden)", "refreshToken": "(hidden)", "name": "Ann"}})j"},
      {R"j([{"accessToken": {"nested": "x"}}, {"access_key": "k", "accessKey": ["k"]}])j",
       R"j([{"accessToken": "(hidden)"}, {"access_key": "(hidden)", "accessKey": "(hidden)"}])j"},
      {R"j({"a": [[{"password": "p", "z": 1}]], "tokens": "kept", "Token": "kept"})j",
       R"j({"a": [[{"password": "(hidden)", "z": 1}]], "tokens": "kept", "Token": "kept"})j"},
      {R"j("token")j", R"j("token")j"},
      {R"j(["password"])j", R"j(["password"])j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    json value = parse_json(c.in);
    hide_credentials(value);
    EXPECT_EQ(dumps_line(value), c.out);
  }
}

TEST(HideCredentials, DeepNestingDoesNotRecurse) {
  const int depth = 100000;
  std::string text(depth, '[');
  text += R"({"token": "t"})";
  text += std::string(depth, ']');
  json value = parse_json(text);
  hide_credentials(value);
  const json* inner = &value;
  for (int i = 0; i < depth; ++i) inner = &(*inner)[0];
  EXPECT_EQ((*inner)["token"], "(hidden)");
}

}  // namespace
}  // namespace orvane
