/*
 * Checks the credential name rule and the places that apply it: the tree walk of hide_credentials,
 * the compile-time decision of fixed_key, and a JsonLineWriter that uses the rule as its filter.
 * Lists of hidden and readable names are put through both the rule and a small object, so the two
 * cannot drift apart unnoticed. Whole JSON texts then show which values are replaced at depth, and
 * a very deep tree shows that the walk does not depend on the call stack.
 */
#include "playmetrics_mcp/credential_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

// Names are judged by their shape: case-blind, "-" and "_" ignored, a
// credential word at the end.
TEST(HideCredentials, NamesAreHiddenByTheirShape) {
  // The eleven that once came back in clear, then more shapes.
  const char* const hidden[] = {"session_token",
                                "refresh_token",
                                "id_token",
                                "api_key",
                                "apiKey",
                                "Token",
                                "PASSWORD",
                                "sessionToken",
                                "secret",
                                "authorization",
                                "cookie",
                                "X-Api-Key",
                                "client_secret",
                                "db_passwd",
                                "Set-Cookie",
                                "session_id",
                                "AccessKey",
                                "_token_",
                                "Proxy-Authorization",
                                "access-token",
                                "TO_KEN-"};
  // Mostly near misses. "oken" shares its last two letters with "token" but runs out one letter
  // early; "has_key" matches "apikey" only as far as "key"; "n" and "__" end before two letters
  // are found.
  const char* const readable[] = {
      "token_count",  "password_set", "has_key",     "tokens", "tokenized", "secrets",
      "key",          "session",      "cookie_file", "id",     "",          "api",
      "passwordHash", "n_tokens",     "oken",        "auth",   "n",         "__"};
  for (const char* name : hidden) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_credential_name(name));
    // The second member shows that hiding one value leaves its neighbour alone.
    json value = {{name, "s3cr3t"}, {"name", "Ann"}};
    hide_credentials(value);
    EXPECT_EQ(value, (json{{name, "(hidden)"}, {"name", "Ann"}}));
  }
  for (const char* name : readable) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_credential_name(name));
    json value = {{name, 3}};
    hide_credentials(value);
    EXPECT_EQ(value, (json{{name, 3}}));
  }
}

// Names fixed in the tool code are decided at compile time by the same rule.
static_assert(fixed_key("api_key").hide && fixed_key("Set-Cookie").hide);
// Evaluated by the compiler, so a change of the rule that breaks these names stops the build
// before any test runs.
static_assert(!fixed_key("player_id").hide && !fixed_key("token_count").hide);

TEST(HideCredentials, FixedKeysHideLikeCheckedKeys) {
  // The key parameter is generic so that the same calls run with a decided key and with a plain
  // name. The value is an object on purpose: for a hidden key the writer must drop everything
  // written between its begin and end.
  const auto write = [](auto key) {
    std::string text;
    JsonLineWriter out(text, is_credential_name, HIDDEN_VALUE);
    out.begin_object();
    out.key(key);
    out.begin_object();
    out.key("inner");
    out.value("s3cr3t");
    out.end_object();
    out.end_object();
    return text;
  };
  EXPECT_EQ(write(fixed_key("refresh_token")), write(std::string_view("refresh_token")));
  // Comparing the two ways is not enough, since both could show the value; this fixes the text
  // itself.
  EXPECT_EQ(write(fixed_key("refresh_token")), "{\"refresh_token\": \"(hidden)\"}");
  EXPECT_EQ(write(fixed_key("note")), write(std::string_view("note")));
}

// The replaced values include a string, a number, null, an object and an array, so the type of a
// value plays no part. The last two cases hold credential words as values rather than member
// names, and those stay.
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
      {R"j({"a": [[{"password": "p", "z": 1}]], "tokens": "kept", "Token": "gone"})j",
       R"j({"a": [[{"password": "(hidden)", "z": 1}]], "tokens": "kept", "Token": "(hidden)"})j"},
      {R"j({"stats": {"token_count": 2, "password_set": true, "has_key": false}})j",
       R"j({"stats": {"token_count": 2, "password_set": true, "has_key": false}})j"},
      {R"j("token")j", R"j("token")j"},
      {R"j(["password"])j", R"j(["password"])j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    json value = parse_json(c.in);
    hide_credentials(value);
    // Comparing as text also checks that the members keep their order.
    EXPECT_EQ(dumps_line(value), c.out);
  }
}

TEST(HideCredentials, DeepNestingDoesNotRecurse) {
  // Deep enough that one stack frame per level could exhaust a typical stack; hide_credentials
  // keeps its pending nodes in a vector instead.
  const int depth = 100000;
  std::string text(depth, '[');
  text += R"({"token": "t"})";
  text += std::string(depth, ']');
  json value = parse_json(text);
  hide_credentials(value);
  // Steps down with a pointer, one array per round, so the check itself does not recurse either.
  // After all the rounds it points at the object in the middle.
  const json* inner = &value;
  for (int i = 0; i < depth; ++i) inner = &(*inner)[0];
  EXPECT_EQ((*inner)["token"], "(hidden)");
}

}  // namespace
}  // namespace orvane
