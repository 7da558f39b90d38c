/*
 * Plays a messages API on a local HTTP server, answering from a script that the test prepares.
 * Each request passes through handle(), which checks the credentials if any are required, then
 * takes the next queued reply, and falls back to a reusable default when the queue is empty. The
 * static builders make the replies to queue: normal answers, errors, redirects, slow and dropped
 * ones. The mutex covers the queue, the default and the credentials, because tests change them
 * while the server thread reads them. prompts() works from the server's own record of requests
 * instead.
 */
#include "tests/fakes/fake_messages_api.h"

namespace orvane::testing {

// With nothing scripted, a client gets a well-formed result whose lists are all empty.
FakeMessagesApi::FakeMessagesApi()
    : default_(json_answer({{"actions", json::array()},
                            {"fyi", json::array()},
                            {"filtered", json::array()},
                            {"tasks",
                             {{"now", json::array()},
                              {"week", json::array()},
                              {"later", json::array()},
                              {"done", json::array()}}}})),
      server_([this](const RecordedRequest& request) { return handle(request); }) {}

void FakeMessagesApi::push(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeMessagesApi::set_default(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

void FakeMessagesApi::require_auth(std::string header, std::string value) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier requirement, so one header and value pair is in force at a time.
  auth_.emplace(std::move(header), std::move(value));
}

// Gives one entry per recorded request, in order, including those refused with 401. A body that
// isn't JSON of the expected shape, or whose first message has non-text content, yields an empty
// string, so positions still match the requests.
std::vector<std::string> FakeMessagesApi::prompts() const {
  std::vector<std::string> out;
  for (const RecordedRequest& request : server_.requests()) {
    const json body = try_parse_json(request.body);
    std::string prompt;
    if (body.is_object() && body.contains("messages") && body["messages"].is_array() &&
        !body["messages"].empty() && body["messages"][0].is_object()) {
      const json& content = body["messages"][0].value("content", json());
      if (content.is_string()) prompt = content.get<std::string>();
    }
    out.push_back(std::move(prompt));
  }
  return out;
}

ScriptedReply FakeMessagesApi::handle(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // A refusal returns before the queue is touched: after one push, a request with a wrong key gets
  // 401 and the next correct one still gets the pushed reply.
  if (auth_ &&
      (!request.has_header(auth_->first) || request.header(auth_->first) != auth_->second)) {
    return error_status(
        401,
        dumps_line(
            {{"type", "error"},
             {"error", {{"type", "authentication_error"}, {"message", "invalid credentials"}}}}));
  }
  if (!queue_.empty()) {
    ScriptedReply reply = std::move(queue_.front());
    queue_.pop_front();
    return reply;
  }
  return default_;
}

// A null stop_reason or usage leaves the field out of the body altogether instead of sending null.
ScriptedReply FakeMessagesApi::blocks_answer(json content, json stop_reason, json usage) {
  json body = {{"id", "msg_fake"},
               {"type", "message"},
               {"role", "assistant"},
               {"model", "fake-model"},
               {"content", std::move(content)}};
  if (!stop_reason.is_null()) body["stop_reason"] = std::move(stop_reason);
  if (!usage.is_null()) body["usage"] = std::move(usage);
  return json_reply(body);
}

ScriptedReply FakeMessagesApi::text_answer(const std::string& text, json stop_reason) {
  return blocks_answer(json::array({{{"type", "text"}, {"text", text}}}), std::move(stop_reason));
}

// Wraps the JSON in a fenced block between two pieces of prose, so a client has to find it inside
// the text.
ScriptedReply FakeMessagesApi::json_answer(const json& value, const std::string& before,
                                           const std::string& after) {
  return text_answer(before + "\n\n```json\n" + dumps(value, {.indent = 2}) + "\n```\n\n" + after);
}

// A successful answer with no text block in it.
ScriptedReply FakeMessagesApi::thinking_only(json stop_reason) {
  return blocks_answer(json::array({{{"type", "thinking"}, {"thinking", "Let me sort these..."}}}),
                       std::move(stop_reason));
}

ScriptedReply FakeMessagesApi::error_status(int status, std::string body,
                                            std::string content_type) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

ScriptedReply FakeMessagesApi::redirect(const std::string& location) {
  ScriptedReply reply;
  reply.status = 302;
  reply.content_type = "text/html";
  reply.body = "<a href=\"" + location + "\">moved</a>";
  reply.headers.emplace_back("Location", location);
  return reply;
}

// The wait happens on the server's only thread, so later requests queue behind it.
ScriptedReply FakeMessagesApi::slow(ScriptedReply reply, double seconds) {
  reply.delay_seconds = seconds;
  return reply;
}

ScriptedReply FakeMessagesApi::dropped() {
  ScriptedReply reply;
  reply.drop_connection = true;
  return reply;
}

}  // namespace orvane::testing
