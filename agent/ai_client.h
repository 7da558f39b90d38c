// The assistant's one road to the language model: which AI endpoint is
// configured, and one Anthropic Messages API request per call.
//
// `ai_target` merges the settings file into the environment at every call,
// so a relay or key saved after start-up takes effect without a restart. The
// relay (PLAYMETRICS_RELAY_URL and PLAYMETRICS_RELAY_TOKEN, both set) wins
// over ANTHROPIC_API_KEY. The direct endpoint is ANTHROPIC_BASE_URL (a start
// setting; default "https://api.anthropic.com") without trailing "/", plus
// "/v1/messages".
//
// `call_anthropic` sends the prompt as the single user message (no retries, no
// streaming, no redirects, 120-second time-out), prints one usage line with a
// cost estimate on standard output, and gives the reply text. Failures the
// manager can act on are AgentError (no AI configured, an error status, an
// endpoint that cannot be reached, an "error" answer, an empty or cut-off
// reply). An answer body that is not a JSON object (or nests more than 256
// levels deep) is AiReplyError; a failure after the request went out
// (time-out while waiting, dropped connection) passes on as the transport's
// HttpTransportError. The key and the relay token
// never appear in any error text or log line.
//
// AiClient is the seam the watch pass takes, so tests and the demo can put
// another model behind it. Functions hold no state between calls; a client
// is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/agent_error.h"
#include "common/http_client.h"

namespace orvane::agent {

inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
inline constexpr std::string_view ANTHROPIC_DEFAULT_ORIGIN = "https://api.anthropic.com";
inline constexpr std::string_view AI_USER_AGENT = "Orvane/1.0";
inline constexpr double AI_TIMEOUT_SECONDS = 120;
inline constexpr int AI_DEFAULT_MAX_TOKENS = 4096;

// The direct endpoint: ANTHROPIC_BASE_URL (launch environment, trailing "/"
// removed; default ANTHROPIC_DEFAULT_ORIGIN) + "/v1/messages".
std::string ANTHROPIC_URL();

// The model: ANTHROPIC_MODEL from the launch environment, default
// "claude-sonnet-5".
std::string ANTHROPIC_MODEL();

struct AiTarget {
  std::string mode;    // "relay" or "direct"
  std::string url;     // the endpoint to POST to
  std::string header;  // "Authorization" (relay) or "x-api-key" (direct)
  std::string value;   // "Bearer <token>" or the key: a credential, never logged
};

// The configured endpoint, or nullopt when neither a relay (address and
// token) nor a key is set. Merges the settings file first.
std::optional<AiTarget> ai_target();

// True exactly when ai_target() gives a target.
bool ai_configured();

// A successful answer (2xx) whose body is not a JSON object. Not an
// AgentError: the local app reports it as an unexpected failure.
class AiReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one answered request used: its tokens, and whether it came from the
// demo model (which costs nothing).
struct AiUsage {
  long long input_tokens = 0;
  long long output_tokens = 0;
  bool free = false;
};

// How one request travels. `transport` null: a new libcurl transport without
// a cookie jar. The time-out is AI_TIMEOUT_SECONDS; tests shorten it.
struct AiCall {
  HttpTransport* transport = nullptr;
  double timeout_seconds = AI_TIMEOUT_SECONDS;
};

// One model request. Throws as described at the top of this header. `used`,
// when given, receives the answer's usage once the service has answered.
std::string call_anthropic(const std::string& prompt, int max_tokens = AI_DEFAULT_MAX_TOKENS,
                           const AiCall& call = {}, AiUsage* used = nullptr);

// What the watch pass asks the model through.
class AiClient {
 public:
  virtual ~AiClient() = default;
  // The reply text for one prompt; throws AgentError (and the kinds above).
  virtual std::string complete(const std::string& prompt,
                               int max_tokens = AI_DEFAULT_MAX_TOKENS) = 0;
  // The usage of the last answered call, when the client knows it.
  virtual std::optional<AiUsage> last_usage() const { return std::nullopt; }
};

// The real model: `call_anthropic` over the given transport (null: a new libcurl
// transport per call).
class AnthropicClient final : public AiClient {
 public:
  explicit AnthropicClient(std::shared_ptr<HttpTransport> transport = nullptr,
                           double timeout_seconds = AI_TIMEOUT_SECONDS);
  std::string complete(const std::string& prompt, int max_tokens) override;
  std::optional<AiUsage> last_usage() const override { return last_usage_; }

 private:
  std::shared_ptr<HttpTransport> transport_;
  double timeout_seconds_;
  std::optional<AiUsage> last_usage_;
};

}  // namespace orvane::agent
