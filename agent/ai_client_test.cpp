#include "agent/ai_client.h"

#include <gtest/gtest.h>

#include "agent/extract_json.h"
#include "common/env.h"
#include "common/json_text.h"
#include "tests/fakes/fake_messages_api.h"
#include "tests/support/temp_dir.h"

namespace orvane::agent {
namespace {

using testing::FakeMessagesApi;
using testing::ScriptedReply;

constexpr const char* kKey = "sk-ant-TESTKEY-0123456789";
constexpr const char* kToken = "relay-TOKEN-abcdef";

// The AI settings of one test: the rest of the environment stays as it was,
// the settings file is a private (initially missing) file, and everything is
// restored afterwards.
class AiSettings {
 public:
  AiSettings() {
    for (const char* key : {"PLAYMETRICS_RELAY_URL", "PLAYMETRICS_RELAY_TOKEN", "ANTHROPIC_API_KEY",
                            "PLAYMETRICS_ENV_FILE"}) {
      saved_.emplace_back(key, env::get(key));
      env::unset(key);
    }
    for (const char* key : {"ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL"}) {
      launch_saved_.emplace_back(key, env::launch(key));
      env::set_launch_for_test(key, std::nullopt);
    }
    env::set("PLAYMETRICS_ENV_FILE", (dir_ / "settings.env").string());
  }
  ~AiSettings() {
    for (auto& [key, value] : saved_) value ? env::set(key, *value) : env::unset(key);
    for (auto& [key, value] : launch_saved_) env::set_launch_for_test(key, value);
  }
  static void set(const char* key, const std::optional<std::string>& value) {
    value ? env::set(key, *value) : env::unset(key);
  }
  std::filesystem::path settings_file() const { return dir_ / "settings.env"; }

 private:
  testing::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::vector<std::pair<std::string, std::optional<std::string>>> launch_saved_;
};

TEST(AiTarget, RelayWinsOverTheKeyAndFallsThroughWhenIncomplete) {
  struct Case {
    const char* name;
    std::optional<std::string> relay_url, relay_token, key;
    std::optional<AiTarget> expected;
  };
  const std::vector<Case> cases = {
      {"relay and key", "https://relay.example", kToken, kKey,
       AiTarget{"relay", "https://relay.example/v1/messages", "Authorization",
                std::string("Bearer ") + kToken}},
      {"trailing slashes", " https://relay.example/// ", std::string(" ") + kToken + " ",
       std::nullopt,
       AiTarget{"relay", "https://relay.example/v1/messages", "Authorization",
                std::string("Bearer ") + kToken}},
      {"token without url", std::nullopt, kToken, kKey,
       AiTarget{"direct", "https://api.anthropic.com/v1/messages", "x-api-key", kKey}},
      {"url without token", "https://relay.example", "  ", std::string("  ") + kKey + "\t",
       AiTarget{"direct", "https://api.anthropic.com/v1/messages", "x-api-key", kKey}},
      {"relay parts only", "https://relay.example", std::nullopt, std::nullopt, std::nullopt},
      {"blank key", std::nullopt, std::nullopt, "   ", std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AiSettings settings;
    AiSettings::set("PLAYMETRICS_RELAY_URL", c.relay_url);
    AiSettings::set("PLAYMETRICS_RELAY_TOKEN", c.relay_token);
    AiSettings::set("ANTHROPIC_API_KEY", c.key);
    const std::optional<AiTarget> target = ai_target();
    EXPECT_EQ(ai_configured(), c.expected.has_value());
    ASSERT_EQ(target.has_value(), c.expected.has_value());
    if (!target) continue;
    EXPECT_EQ(target->mode, c.expected->mode);
    EXPECT_EQ(target->url, c.expected->url);
    EXPECT_EQ(target->header, c.expected->header);
    EXPECT_EQ(target->value, c.expected->value);
  }
}

TEST(AiTarget, SettingsFileSavedAfterStartTakesEffectAndBaseUrlMovesTheDirectEndpoint) {
  AiSettings settings;
  EXPECT_FALSE(ai_configured());
  testing::write_text(settings.settings_file(), std::string("ANTHROPIC_API_KEY=") + kKey + "\n");
  env::set_launch_for_test("ANTHROPIC_BASE_URL", "http://127.0.0.1:9//");
  const std::optional<AiTarget> target = ai_target();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->url, "http://127.0.0.1:9/v1/messages");
  EXPECT_EQ(target->value, kKey);
}

// The client against the fake service, reached directly or through the relay.
class AnthropicTest : public ::testing::Test {
 protected:
  void direct() {
    env::set_launch_for_test("ANTHROPIC_BASE_URL", api_.base_url() + "/");
    env::set("ANTHROPIC_API_KEY", kKey);
  }
  void relay() {
    env::set("PLAYMETRICS_RELAY_URL", api_.base_url() + "//");
    env::set("PLAYMETRICS_RELAY_TOKEN", kToken);
    env::set("ANTHROPIC_API_KEY", kKey);
  }
  // The AgentError text of one call, or "" when it succeeded.
  std::string error_of(const std::string& prompt = "hi", int max_tokens = 4096,
                       double timeout = 10) {
    CurlTransport transport(false);
    try {
      call_anthropic(prompt, max_tokens, AiCall{&transport, timeout});
    } catch (const AgentError& error) {
      return error.what();
    }
    return "";
  }

  AiSettings settings_;
  FakeMessagesApi api_;
};

TEST_F(AnthropicTest, SendsOneRequestWithTheExactBodyAndHeaders) {
  env::set_launch_for_test("ANTHROPIC_MODEL", "claude-test");
  relay();
  api_.push(FakeMessagesApi::text_answer("  the answer \n"));
  CurlTransport transport(false);
  ::testing::internal::CaptureStdout();
  const std::string reply = call_anthropic("Caf\u00e9 \"team\"\n", 2048, AiCall{&transport, 10});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply, "  the answer \n");
  EXPECT_EQ(out, "anthropic usage (relay): in=1200 out=300 stop=end_turn  ~$0.0081\n");

  const auto requests = api_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.body,
            "{\"model\": \"claude-test\", \"max_tokens\": 2048, \"thinking\": {\"type\": "
            "\"disabled\"}, \"messages\": [{\"role\": \"user\", \"content\": \"Caf\\u00e9 "
            "\\\"team\\\"\\n\"}]}");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_FALSE(request.has_header("x-api-key"));
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "Orvane/1.0");
}

// Only the demo model on this computer, reached as the relay, counts as free;
// the same name from a direct endpoint is priced like any model.
TEST_F(AnthropicTest, TheDemoModelOnThisComputerIsFree) {
  json body = {{"model", "orvane-demo-model"},
               {"content", {{{"type", "text"}, {"text", "ok"}}}},
               {"stop_reason", "end_turn"},
               {"usage", {{"input_tokens", 1000}, {"output_tokens", 100}}}};
  struct Case {
    const char* name;
    bool use_relay;
    const char* line;
    bool free;
  };
  const Case cases[] = {
      {"relay on 127.0.0.1", true,
       "anthropic usage (relay): in=1000 out=100 stop=end_turn  free (the demo model, not an AI)\n",
       true},
      {"direct endpoint", false,
       "anthropic usage (direct): in=1000 out=100 stop=end_turn  ~$0.0045\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env::unset("PLAYMETRICS_RELAY_URL");
    env::unset("PLAYMETRICS_RELAY_TOKEN");
    if (c.use_relay) {
      relay();
    } else {
      direct();
    }
    api_.push(testing::json_reply(body));
    CurlTransport transport(false);
    AiUsage used;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(call_anthropic("p", 4096, AiCall{&transport, 10}, &used), "ok");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(used.input_tokens, 1000);
    EXPECT_EQ(used.output_tokens, 100);
    EXPECT_EQ(used.free, c.free);
  }
}

TEST_F(AnthropicTest, DirectKeyGoesToTheBaseUrlWithTheKeyHeader) {
  direct();
  api_.require_auth("x-api-key", kKey);
  api_.push(FakeMessagesApi::text_answer("ok"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(error_of(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("anthropic usage (direct): ", 0), 0u);
  ASSERT_EQ(api_.requests().size(), 1u);
  EXPECT_EQ(api_.requests()[0].target, "/v1/messages");
  EXPECT_FALSE(api_.requests()[0].has_header("Authorization"));
}

TEST_F(AnthropicTest, ErrorStatusesBecomeTheManagersSentences) {
  const std::string long_body = std::string(398, 'x') + "\u00e9\u00e9\u00e9tail";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"401", FakeMessagesApi::error_status(401, "{\"error\": {}}"),
       "Rejected (401) - check the key/relay token in Settings."},
      {"429", FakeMessagesApi::error_status(429, "slow down", "text/plain"),
       "Rate limit or daily cap hit (429). Try again later."},
      {"503", FakeMessagesApi::error_status(503, ""),
       "The relay is temporarily paused (daily budget reached)."},
      {"500 cut at 400 characters", FakeMessagesApi::error_status(500, long_body, "text/plain"),
       "AI request error 500: " + std::string(398, 'x') + "\u00e9\u00e9"},
      {"undecodable bytes", FakeMessagesApi::error_status(400, "bad \xff byte", "text/plain"),
       "AI request error 400: bad \uFFFD byte"},
      {"302 not followed", FakeMessagesApi::redirect("/v1/messages"),
       "AI request error 302: <a href=\"/v1/messages\">moved</a>"},
      {"echoed key masked",
       FakeMessagesApi::error_status(400, std::string("{\"bad key\": \"") + kKey + "\"}"),
       "AI request error 400: {\"bad key\": \"[redacted]\"}"},
  };
  direct();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.server().clear_requests();
    api_.push(c.reply);
    EXPECT_EQ(error_of(), c.expected);
    EXPECT_EQ(api_.requests().size(), 1u) << "one request, no redirect followed";
  }
}

TEST_F(AnthropicTest, RepliesWithoutUsableTextAndErrorObjects) {
  using json = orvane::json;
  const json thinking = {{"type", "thinking"}, {"thinking", "hmm"}};
  const json text = {{"type", "text"}, {"text", "partial {"}};
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string expected;  // "" = success
  };
  const std::vector<Case> cases = {
      {"thinking only, max_tokens", FakeMessagesApi::thinking_only("max_tokens"),
       "The model's reply hit the 4096-token output limit before it produced any answer "
       "(blocks: thinking). The request is too large - cut the number of new items in one "
       "check, or raise the relay's MAX_TOKENS_CAP."},
      {"text, max_tokens",
       FakeMessagesApi::blocks_answer(json::array({thinking, text}), "max_tokens"),
       "The model's reply was cut off at the 4096-token output limit, so the result is "
       "incomplete. Cut the number of new items in one check, or raise the relay's "
       "MAX_TOKENS_CAP."},
      {"no blocks", FakeMessagesApi::blocks_answer(json::array(), "end_turn"),
       "Empty response from the model (stop_reason=end_turn, blocks=(none))."},
      {"content null, no stop", FakeMessagesApi::blocks_answer(nullptr, nullptr),
       "Empty response from the model (stop_reason=none, blocks=(none))."},
      {"blank text and an untyped block",
       FakeMessagesApi::blocks_answer(
           json::array({{{"type", "text"}, {"text", " \n "}}, {{"x", 1}}, thinking}), "end_turn"),
       "Empty response from the model (stop_reason=end_turn, blocks=?/text/thinking)."},
      {"thinking only, end_turn", FakeMessagesApi::thinking_only("end_turn"),
       "Empty response from the model (stop_reason=end_turn, blocks=thinking)."},
      {"error object",
       testing::json_reply({{"type", "error"},
                            {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}),
       "AI service returned an error (overloaded_error): Overloaded"},
      {"error object without type and message", testing::json_reply({{"error", {{"code", 7}}}}),
       "AI service returned an error (?): {\"code\": 7}"},
      {"error object echoing a credential",
       testing::json_reply({{"error", {{"code", 7}, {"session_token", "s3cr3t"}}}}),
       "AI service returned an error (?): {\"code\": 7, \"session_token\": \"(hidden)\"}"},
      {"error that is not an object is ignored",
       FakeMessagesApi::blocks_answer(json::array({{{"type", "text"}, {"text", "fine"}}})), ""},
  };
  direct();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.push(c.reply);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(error_of(), c.expected);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(kKey), std::string::npos);
  }
}

TEST_F(AnthropicTest, TextBlocksAreJoinedInOrderAndOtherBlocksSkipped) {
  direct();
  api_.push(FakeMessagesApi::blocks_answer({{{"type", "text"}, {"text", "{\"a\": "}},
                                            {{"type", "thinking"}, {"thinking", "x"}},
                                            {{"type", "text"}},
                                            {{"type", "text"}, {"text", "1}"}}},
                                           "end_turn", {{"input_tokens", 1000000}}));
  CurlTransport transport(false);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call_anthropic("p", 4096, AiCall{&transport, 10}), "{\"a\": 1}");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "anthropic usage (direct): in=1000000 out=0 stop=end_turn  ~$3.0000\n");
}

TEST_F(AnthropicTest, ClientGivesTheFencedAnswerWithItsProse) {
  relay();
  const json answer = {
      {"actions", json::array({{{"id", "a1"}, {"draft", "Team, caf\u00e9 at 9."}}})},
      {"tasks", {{"now", json::array()}}}};
  api_.push(FakeMessagesApi::json_answer(answer, "Here is the triage:", "Tell me if {x} helps."));
  AnthropicClient client(std::make_shared<CurlTransport>(false), 10);
  AiClient& model = client;
  ::testing::internal::CaptureStdout();
  const std::string reply = model.complete("prompt", 4096);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply.rfind("Here is the triage:", 0), 0u);
  EXPECT_EQ(extract_json(reply), answer);
}

TEST_F(AnthropicTest, AnswersThatAreNotJsonObjectsAreTheirOwnFailure) {
  direct();
  const std::string deep = "{\"content\": " + std::string(300, '[') + std::string(300, ']') + "}";
  for (const std::string& body : {std::string("not json"), std::string("[1, 2]"), deep}) {
    SCOPED_TRACE(body);
    api_.push(testing::text_reply(body));
    CurlTransport transport(false);
    EXPECT_THROW(call_anthropic("p", 4096, AiCall{&transport, 10}), AiReplyError);
  }
}

TEST_F(AnthropicTest, UnreachableIsAnAgentErrorButAFailureAfterSendingIsNot) {
  {
    AiSettings inner;
    EXPECT_EQ(error_of(), "No AI configured - set an Anthropic key or the relay in ~/.env.");
  }
  int closed_port = 0;
  {
    FakeMessagesApi gone;
    closed_port = gone.server().port();
  }
  env::set("PLAYMETRICS_RELAY_URL", "http://127.0.0.1:" + std::to_string(closed_port));
  env::set("PLAYMETRICS_RELAY_TOKEN", kToken);
  const std::string unreachable = error_of();
  EXPECT_EQ(unreachable.rfind("Could not reach the AI service (relay): ", 0), 0u) << unreachable;
  EXPECT_EQ(unreachable.find(kToken), std::string::npos);

  relay();
  for (const ScriptedReply& reply :
       {FakeMessagesApi::dropped(),
        FakeMessagesApi::slow(FakeMessagesApi::text_answer("late"), 30)}) {
    api_.push(reply);
    CurlTransport transport(false);
    try {
      call_anthropic("p", 4096, AiCall{&transport, 0.5});
      ADD_FAILURE() << "no failure";
    } catch (const AgentError& error) {
      ADD_FAILURE() << "an AgentError: " << error.what();
    } catch (const HttpTransportError& error) {
      EXPECT_TRUE(error.request_sent());
      EXPECT_EQ(std::string(error.what()).find(kToken), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvane::agent
