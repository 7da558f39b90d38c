// FakeMessagesApi: the Anthropic Messages API (or a relay speaking it) on
// 127.0.0.1, for tests of the AI client and of what runs on it.
//
//   FakeMessagesApi ai;
//   ai.push(FakeMessagesApi::json_answer({{"actions", json::array()}}));
//   env: ANTHROPIC_BASE_URL (start) = ai.base_url(), or
//        PLAYMETRICS_RELAY_URL = ai.base_url() + PLAYMETRICS_RELAY_TOKEN
//   ai.requests()           every request, in order (recorded before answering)
//   ai.prompts()            the user message text of each request
//
// Any method and path is answered: queued replies (push) are used once each,
// in order, then the default reply (set_default; initially a fenced, empty
// triage answer). require_auth(header, value) makes every request that lacks
// that exact header answer 401 with an authentication_error body, before the
// queue is consulted. The reply builders give bodies in the API's shape:
// {"id", "type": "message", "role": "assistant", "model", "content": [...],
// "stop_reason", "usage": {"input_tokens", "output_tokens"}}.
// All members are thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace orvane::testing {

class FakeMessagesApi {
 public:
  FakeMessagesApi();

  std::string base_url() const { return server_.base_url(); }
  std::string messages_url() const { return base_url() + "/v1/messages"; }

  void push(ScriptedReply reply);
  void set_default(ScriptedReply reply);
  void require_auth(std::string header, std::string value);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // messages[0].content of each recorded request ("" when absent).
  std::vector<std::string> prompts() const;
  FakeHttpServer& server() { return server_; }

  // A 200 answer with the given content blocks, stop reason and usage
  // (null: the member is left out).
  static ScriptedReply blocks_answer(json content, json stop_reason = "end_turn",
                                     json usage = {{"input_tokens", 1200}, {"output_tokens", 300}});
  // One text block.
  static ScriptedReply text_answer(const std::string& text, json stop_reason = "end_turn");
  // One text block holding `value` in a ```json fence, with prose around it.
  static ScriptedReply json_answer(const json& value, const std::string& before = "Here it is:",
                                   const std::string& after = "Let me know.");
  // Only a thinking block (no text), with the given stop reason.
  static ScriptedReply thinking_only(json stop_reason = "max_tokens");
  // An error status with a raw body (e.g. an API error object or plain text).
  static ScriptedReply error_status(int status, std::string body,
                                    std::string content_type = "application/json");
  // A 302 to `location` (never to be followed).
  static ScriptedReply redirect(const std::string& location);
  // `reply` after a delay (the delay ends early when the server stops).
  static ScriptedReply slow(ScriptedReply reply, double seconds);
  // The connection closed after the request was read, with no answer.
  static ScriptedReply dropped();

 private:
  ScriptedReply handle(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::deque<ScriptedReply> queue_;                          // guarded by mutex_
  ScriptedReply default_;                                    // guarded by mutex_
  std::optional<std::pair<std::string, std::string>> auth_;  // guarded by mutex_
  FakeHttpServer server_;  // last: stopped first, before the state it uses
};

}  // namespace orvane::testing
