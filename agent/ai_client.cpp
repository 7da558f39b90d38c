// One POST per call, nothing kept between calls. Every text that can reach an
// error message or the usage line (error bodies, the service's error object,
// transport reasons) has the credential of the target masked first, and is
// cut only afterwards, so no part of a key survives a cut either.
#include "agent/ai_client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "agent/demo_model.h"
#include "common/json_text.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/utf8.h"
#include "playmetrics_mcp/credential_filter.h"

namespace orvane::agent {
namespace {

// Applies only to statuses without a sentence of their own; 401, 429 and 503 never quote the body.
constexpr std::size_t kErrorBodyLimit = 400;
constexpr std::size_t kAnswerMaxDepth = 256;
constexpr std::string_view kMasked = "[redacted]";

// An address made of slashes alone becomes empty, which ANTHROPIC_URL then treats as not set.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// `text` with every occurrence of each non-empty secret replaced.
std::string masked(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // An empty string is found at every position, so without this skip the loop would insert the
    // marker for ever.
    if (secret.empty()) continue;
    // The search goes on behind the inserted marker. A secret that happened to be part of the
    // marker's own text, such as "red", would otherwise be found in it again and again.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMasked.size())) {
      text.replace(at, secret.size(), kMasked);
    }
  }
  return text;
}

// A JSON value as message text: a string as itself, anything else as JSON.
std::string as_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : dumps_line(value);
}

// A JSON value of the service's answer as message text, with every
// credential-shaped member hidden (the sentence reaches logs and pages).
std::string shown(json value) {
  // The value is taken as a copy because the credentials are hidden in place; the caller's answer
  // stays as it was.
  hide_credentials(value);
  return dumps_line(value);
}

long long token_count(const json& usage, const char* key) {
  if (!usage.is_object()) return 0;
  const auto it = usage.find(key);
  if (it == usage.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  // Converting an infinite or NaN double to an integer is undefined, so such a count becomes 0. A
  // fraction is cut off: 12.9 gives 12.
  return std::isfinite(value) ? static_cast<long long>(value) : 0;
}

// The cost estimate at the fixed prices, "%.4f".
std::string dollars(long long input, long long output) {
  // Prices are per million tokens, 3 for input and 15 for output. With 10000 in and 2000 out this
  // is 0.03 + 0.03, shown as "0.0600".
  const double cost = static_cast<double>(input) / 1e6 * 3 + static_cast<double>(output) / 1e6 * 15;
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", cost);
  return text;
}

// Whether an endpoint address names the loopback host ("http://127.0.0.1:..."
// or "http://localhost:...").
bool on_this_computer(const std::string& url) {
  for (const char* base : {"http://127.0.0.1", "http://localhost"}) {
    const std::string prefix = base;
    if (url.rfind(prefix, 0) == 0 &&
        (url.size() == prefix.size() || url[prefix.size()] == ':' || url[prefix.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// The body must arrive with its secrets already masked: once it is cut, a key split at the limit
// would no longer match and its first part would show.
std::string status_message(int status, const std::string& body) {
  switch (status) {
    case 401:
      return "Rejected (401) - check the key/relay token in Settings.";
    case 429:
      return "Rate limit or daily cap hit (429). Try again later.";
    case 503:
      return "The relay is temporarily paused (daily budget reached).";
    default:
      return "AI request error " + std::to_string(status) + ": " +
             std::string(utf8_prefix(body, kErrorBodyLimit));
  }
}

// The distinct block types, sorted and joined with "/", or "(none)".
std::string block_names(const json& blocks) {
  // The set both sorts and removes repeats: blocks of type text, tool_use and text give
  // "text/tool_use". A block that is no object or has no type counts as "?".
  std::set<std::string> names;
  for (const json& block : blocks) {
    const auto type = block.is_object() ? block.find("type") : block.end();
    names.insert(block.is_object() && type != block.end() ? as_text(*type) : "?");
  }
  if (names.empty()) return "(none)";
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : "/") + name;
  return out;
}

}  // namespace

std::string ANTHROPIC_URL() {
  std::string base = without_trailing_slashes(trimmed(setting("ANTHROPIC_BASE_URL")));
  if (base.empty()) base = ANTHROPIC_DEFAULT_ORIGIN;
  return base + "/v1/messages";
}

std::string ANTHROPIC_MODEL() { return setting("ANTHROPIC_MODEL"); }

std::optional<AiTarget> ai_target() {
  load_dotenv();
  const std::string relay_url = setting("PLAYMETRICS_RELAY_URL");
  const std::string relay_token = setting("PLAYMETRICS_RELAY_TOKEN");
  if (!relay_url.empty() && !relay_token.empty()) {
    return AiTarget{"relay", relay_url + "/v1/messages", "Authorization", "Bearer " + relay_token};
  }
  const std::string key = setting("ANTHROPIC_API_KEY");
  if (!key.empty()) return AiTarget{"direct", ANTHROPIC_URL(), "x-api-key", key};
  return std::nullopt;
}

bool ai_configured() { return ai_target().has_value(); }

std::string call_anthropic(const std::string& prompt, int max_tokens, const AiCall& call,
                           AiUsage* used) {
  // Read once per call, so the credential that is sent is also the one that gets masked, even if
  // the settings change meanwhile.
  const std::optional<AiTarget> target = ai_target();
  if (!target) throw AgentError("No AI configured - set an Anthropic key or the relay in ~/.env.");
  // A service may quote the token without its scheme, so the bare token is masked too: "Bearer
  // abc" also yields "abc". In direct mode both entries are the same key.
  const std::string secret = target->mode == "relay"
                                 ? target->value.substr(std::string_view("Bearer ").size())
                                 : target->value;
  const std::vector<std::string> secrets = {target->value, secret};

  json body = json::object();
  body["model"] = ANTHROPIC_MODEL();
  body["max_tokens"] = max_tokens;
  body["thinking"] = {{"type", "disabled"}};
  body["messages"] = json::array({{{"role", "user"}, {"content", prompt}}});
  const HeaderList headers = {{target->header, target->value},
                              {"anthropic-version", std::string(ANTHROPIC_VERSION)},
                              {"content-type", "application/json"},
                              {"User-Agent", std::string(AI_USER_AGENT)}};

  // Owns the transport made for this call and must live until send returns. A transport given by
  // the caller is only borrowed.
  std::unique_ptr<HttpTransport> own;
  HttpTransport* transport = call.transport;
  if (transport == nullptr) {
    own = std::make_unique<CurlTransport>(false);
    transport = own.get();
  }
  HttpResult answer;
  try {
    answer = transport->send("POST", target->url, headers, dumps_line(body), call.timeout_seconds);
  } catch (const HttpTransportError& error) {
    if (error.request_sent()) {
      // Built anew rather than rethrown, because the text has to be masked. The flag stays true so
      // that callers can still tell that the request went out and may have been processed.
      throw HttpTransportError(masked(error.what(), secrets), true);
    }
    throw AgentError("Could not reach the AI service (" + target->mode +
                     "): " + masked(error.what(), secrets));
  }
  if (answer.status < 200 || answer.status >= 300) {
    // The order counts: invalid bytes are replaced, then secrets are masked, and only then does
    // status_message cut the text.
    throw AgentError(
        status_message(answer.status, masked(replace_invalid_utf8(answer.body), secrets)));
  }

  // Outside JSON nested this deep would be copied recursively below; no
  // answer of the API comes close.
  if (json_text_deeper_than(answer.body, kAnswerMaxDepth)) {
    throw AiReplyError("The AI service's answer nests JSON too deeply.");
  }
  const json reply = try_parse_json(answer.body);
  if (reply.is_discarded() || !reply.is_object()) {
    throw AiReplyError("The AI service's answer is not a JSON object.");
  }
  // An error object can come with a success status too. A null or plain-text "error" does not stop
  // here; the answer is then judged by its content.
  if (const auto error = reply.find("error"); error != reply.end() && error->is_object()) {
    const auto type = error->find("type");
    const auto message = error->find("message");
    throw AgentError(
        masked("AI service returned an error (" + (type != error->end() ? as_text(*type) : "?") +
                   "): " + (message != error->end() ? as_text(*message) : shown(*error)),
               secrets));
  }

  const json& usage = json_member(reply, "usage");
  const long long input = token_count(usage, "input_tokens");
  const long long output = token_count(usage, "output_tokens");
  const auto stop_member = reply.find("stop_reason");
  // A null stop_reason is treated like an absent one. The flag also guards the later dereference
  // of stop_member, which may be the end iterator.
  const bool has_stop = stop_member != reply.end() && !stop_member->is_null();
  const std::string stop = has_stop ? as_text(*stop_member) : "none";
  // The demo model runs on this computer and costs nothing: no price for it.
  // Only a relay on the loopback address may claim to be it, so no outside
  // service can have its calls counted as free.
  const bool demo_model = json_member(reply, "model") == json(DEMO_MODEL_NAME) &&
                          target->mode == "relay" && on_this_computer(target->url);
  // Set before the reply text is judged, so a caller learns the tokens used even when an empty or
  // cut-off reply throws below.
  if (used != nullptr) *used = AiUsage{input, output, demo_model};
  console_line(
      "anthropic usage (" + target->mode + "): in=" + std::to_string(input) +
      " out=" + std::to_string(output) + " stop=" + masked(stop, secrets) +
      (demo_model ? "  free (the demo model, not an AI)" : "  ~$" + dollars(input, output)));

  // Static so that both branches of the choice below are lasting objects, and blocks can refer to
  // either without a copy or a dangling reference.
  static const json no_blocks = json::array();
  const json& content = json_member(reply, "content");
  const json& blocks = content.is_array() ? content : no_blocks;
  std::string text;
  for (const json& block : blocks) {
    if (!block.is_object() || block.value("type", json()) != "text") continue;
    if (const auto part = block.find("text"); part != block.end() && part->is_string()) {
      // Parts are joined without a separator, so "Hel" and "lo" give "Hello". Blocks of other
      // types are passed over.
      text += part->get_ref<const std::string&>();
    }
  }
  const bool cut_off = has_stop && *stop_member == "max_tokens";
  // Trimming serves only this test; the text is returned with its white space. The empty case
  // comes first because a limit reached before any answer gets its own sentence.
  if (trim(text).empty()) {
    if (cut_off) {
      throw AgentError(
          "The model's reply hit the " + std::to_string(max_tokens) +
          "-token output limit before it produced any answer (blocks: " + block_names(blocks) +
          "). The request is too large - cut the number of new items in one check, "
          "or raise the relay's MAX_TOKENS_CAP.");
    }
    throw AgentError("Empty response from the model (stop_reason=" + masked(stop, secrets) +
                     ", blocks=" + masked(block_names(blocks), secrets) + ").");
  }
  // Partial text is thrown away rather than returned, so a caller never takes half an answer for a
  // whole one.
  if (cut_off) {
    throw AgentError("The model's reply was cut off at the " + std::to_string(max_tokens) +
                     "-token output limit, so the result is incomplete. Cut the number of new "
                     "items in one check, or raise the relay's MAX_TOKENS_CAP.");
  }
  return text;
}

AnthropicClient::AnthropicClient(std::shared_ptr<HttpTransport> transport, double timeout_seconds)
    : transport_(std::move(transport)), timeout_seconds_(timeout_seconds) {}

std::string AnthropicClient::complete(const std::string& prompt, int max_tokens) {
  AiUsage usage;
  // Cleared before the request, so that after a call that throws, last_usage() gives nothing
  // instead of the figures of an earlier call.
  last_usage_.reset();
  std::string reply =
      call_anthropic(prompt, max_tokens, AiCall{transport_.get(), timeout_seconds_}, &usage);
  last_usage_ = usage;
  return reply;
}

}  // namespace orvane::agent
