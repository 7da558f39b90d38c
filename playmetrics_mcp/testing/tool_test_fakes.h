// Test-only fakes for the tool tests: a scripted demo backend that records
// every request and answers from a route table, and a fixture that builds a
// demo-mode client over it with a fixed tools clock. Not part of the library.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/time_util.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/demo_backend.h"
#include "playmetrics_mcp/tool_args.h"

namespace orvane::testing {

struct SeenRequest {
  std::string method, path;
  json query, body;
};

// Routes by "METHOD /path"; an unrouted request fails with ApiError 404, a
// route marked failing with ApiError 500.
struct DemoScript {
  json account = json::object();
  std::map<std::string, json> answers;
  std::map<std::string, bool> failing;
  std::vector<SeenRequest> requests;

  void on(const std::string& method_path, json answer) { answers[method_path] = std::move(answer); }
  void fail(const std::string& method_path) { failing[method_path] = true; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.method + " " + r.path);
    return out;
  }
};

class ScriptedDemo final : public DemoBackend {
 public:
  explicit ScriptedDemo(std::shared_ptr<DemoScript> script) : script_(std::move(script)) {}
  json account() override { return script_->account; }
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override {
    script_->requests.push_back({method, path, query, body});
    const std::string key = method + " " + path;
    if (script_->failing.count(key)) throw ApiError("scripted failure of " + key, 500);
    auto it = script_->answers.find(key);
    if (it == script_->answers.end()) throw ApiError("no route for " + key, 404);
    return it->second;
  }

 private:
  std::shared_ptr<DemoScript> script_;
};

// Noon UTC on Thursday 2025-03-06: the local date is the same in every zone
// from UTC-11 to UTC+11.
inline constexpr double kToolNow = 1741262400.0;

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set("PLAYMETRICS_MOCK", "1");
    set_demo_backend_factory([script = script_] { return std::make_unique<ScriptedDemo>(script); });
    set_tools_clock(&clock_);
  }
  void TearDown() override {
    set_tools_clock(nullptr);
    set_demo_backend_factory(nullptr);
    env::unset("PLAYMETRICS_MOCK");
  }
  PlayMetricsClient& client() {
    if (!client_) client_ = std::make_unique<PlayMetricsClient>();
    return *client_;
  }
  DemoScript& script() { return *script_; }
  const SeenRequest& last() const { return script_->requests.back(); }

  std::shared_ptr<DemoScript> script_ = std::make_shared<DemoScript>();
  FakeClock clock_{kToolNow};
  std::unique_ptr<PlayMetricsClient> client_;
};

}  // namespace orvane::testing
