// Test-only: the demo team as a world for the assistant's tests. A private
// folder with the demo store file and the assistant's files, demo mode on, a
// fixed clock for the store, the tools and the pass, and a demo backend that
// records every request, can fail chosen paths and can hook the send. Also a
// scripted model (ScriptedAi). Not part of the library.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/ai_client.h"
#include "common/env.h"
#include "common/time_util.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/demo_backend.h"
#include "playmetrics_mcp/mock_store.h"
#include "playmetrics_mcp/tool_args.h"
#include "storage/storage.h"
#include "tests/support/temp_dir.h"

namespace orvane::agent::testing {

struct WorldLog {
  std::vector<std::string> requests;     // "METHOD /path", in order
  std::vector<std::string> fail_prefix;  // paths starting so answer ApiError 500
  // Called for POST /comm/messages before the store answers (may throw or block).
  std::function<void(const json& body)> on_send;
  // GET answers by path prefix, used instead of the store's.
  std::map<std::string, json> answers;
  bool fail_account = false;
  int sends = 0;
};

class WorldStore final : public DemoBackend {
 public:
  WorldStore(std::unique_ptr<MockStore> store, std::shared_ptr<WorldLog> log)
      : store_(std::move(store)), log_(std::move(log)) {}
  json account() override {
    if (log_->fail_account) throw ApiError("sign-in failed", 500);
    return store_->account();
  }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    log_->requests.push_back(method + " " + path);
    for (const std::string& prefix : log_->fail_prefix) {
      if (path.rfind(prefix, 0) == 0) throw ApiError("service down", 500);
    }
    for (const auto& [prefix, answer] : log_->answers) {
      if (method == "GET" && path.rfind(prefix, 0) == 0) return answer;
    }
    if (method == "POST" && path == "/comm/messages") {
      ++log_->sends;
      if (log_->on_send) log_->on_send(body);
    }
    return store_->handle(method, path, query, body);
  }

 private:
  std::unique_ptr<MockStore> store_;
  std::shared_ptr<WorldLog> log_;
};

// A model that answers from a queue (then the last answer again) and keeps
// the prompts. An answer that is an exception pointer is thrown instead.
class ScriptedAi final : public AiClient {
 public:
  std::vector<std::string> prompts;
  std::vector<std::string> replies;
  std::exception_ptr failure;
  std::optional<AiUsage> usage;  // what last_usage() reports after a call

  std::optional<AiUsage> last_usage() const override { return usage; }

  std::string complete(const std::string& prompt, int /*max_tokens*/) override {
    prompts.push_back(prompt);
    if (failure) std::rethrow_exception(failure);
    if (replies.empty()) return "{}";
    std::string reply = replies.front();
    if (replies.size() > 1) replies.erase(replies.begin());
    return reply;
  }
};

// A team relay draft of the demo team, as the watch pass stores one.
inline json team_relay() {
  return {{"id", "field-closed"},
          {"src_id", 60002},
          {"category", "relay"},
          {"audience", "team"},
          {"to", "the team"},
          {"team_id", 999001},
          {"draft", "Team, grass fields are closed Tuesday."},
          {"drafted_at", "2025-03-06T12:00:00Z"}};
}

inline constexpr const char* kManagerEmail = "dana.whitfield@example.com";

class DemoWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key :
         {"PLAYMETRICS_MOCK", "PLAYMETRICS_EMAIL", "PLAYMETRICS_ENV_FILE", "PLAYMETRICS_AUTO_SEND",
          "PLAYMETRICS_AUTO_SEND_KINDS", "PLAYMETRICS_ENABLE_WRITES", "PLAYMETRICS_RELAY_URL",
          "PLAYMETRICS_RELAY_TOKEN", "ANTHROPIC_API_KEY"}) {
      saved_.emplace_back(key, env::get(key));
      env::unset(key);
    }
    env::set("PLAYMETRICS_MOCK", "1");
    env::set("PLAYMETRICS_EMAIL", kManagerEmail);
    env::set("PLAYMETRICS_ENV_FILE", (dir_ / "no-settings.env").string());
    mock_ = dir_ / "mock.json";
    MockStore seed(mock_, clock_);  // writes the seeded file
    set_tools_clock(&clock_);
    set_demo_backend_factory([this]() -> std::unique_ptr<DemoBackend> {
      return std::make_unique<WorldStore>(std::make_unique<MockStore>(mock_, clock_), log_);
    });
  }
  void TearDown() override {
    set_demo_backend_factory(nullptr);
    set_tools_clock(nullptr);
    for (auto& [key, value] : saved_) {
      if (value)
        env::set(key, *value);
      else
        env::unset(key);
    }
  }

  json store() const { return parse_json(orvane::testing::read_text(mock_)); }
  void set_store(const json& state) const { orvane::testing::write_text(mock_, dumps_file(state)); }
  json inject(const std::string& kind) const {
    MockStore store(mock_, clock_);
    return store.inject(kind);
  }

  orvane::testing::TempDir dir_;
  // Thursday 2025-03-06 12:00 UTC.
  FakeClock clock_{1741262400.0};
  AgentFiles files_ = AgentFiles::under_home(dir_.path());
  std::filesystem::path mock_;
  std::shared_ptr<WorldLog> log_ = std::make_shared<WorldLog>();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orvane::agent::testing
