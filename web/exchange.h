// One request/answer exchange, in the steps the server runs between its
// reads: frame and parse the head (web/request_head.h), refuse methods other
// than GET and POST (501, before any other check), ask the handler, read
// exactly the body it asks for with Beast's parser (its body limit set to that
// length, which must be the request's Content-Length), and write the answer
// with the response writer. The server runs the steps over a socket; tests and
// the fuzz target run `run_exchange` over a buffer.
//
// An exception thrown by the handler ends the exchange without an answer; its
// type and message go to the error stream (the request's content never does,
// it may hold credentials). The step functions are thread-safe; one exchange's
// steps run one after another.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/request_context.h"
#include "web/request_head.h"

namespace orvane {

struct ExchangeResult {
  std::optional<std::string> answer;  // the whole message, or none: close silently
  // Instead of `answer`: a message a route keeps (HttpResponse::message),
  // sent from where it is; `kept_sent` bytes of it are already sent.
  std::shared_ptr<const std::string> kept;
  std::size_t kept_sent = 0;
  bool unread_input = false;  // the peer announced or sent bytes that were not read
};

// The exchange after its head was read.
struct HeadStep {
  std::optional<ExchangeResult> finished;  // set: send this (or close) and stop
  HttpRequest request;                     // otherwise the request so far
  HeadDecision decision;                   // and how many body bytes to read
  std::size_t buffered = 0;                // bytes received after the head
};

// The answer to a head `find_head_end` could not find within kMaxHeadBytes.
ExchangeResult head_too_large(const RequestContext& context);

// The answer to a request whose body would take the server past its budget
// for bodies being read: 503 "Orvane is busy. Try again in a moment." (in
// the app's error form); the body stays unread.
ExchangeResult server_busy(const RequestContext& context, std::string_view path);

// Parses `head` into the fresh `parser` and asks the handler. `buffered` is
// the number of bytes already received after the head.
HeadStep start_exchange(const RequestHandler& handler, const RequestContext& context,
                        std::string_view head, HeadParser& parser, std::size_t buffered);

// start_exchange in its two halves, for a server that asks the handler on
// another thread than the one that read the head: `read_head_step` parses
// the head and refuses what no handler sees (`finished` set); `ask_handler`
// then asks the handler and completes the step as start_exchange does.
HeadStep read_head_step(const RequestContext& context, std::string_view head, HeadParser& parser,
                        std::size_t buffered);
void ask_handler(const RequestHandler& handler, const RequestContext& context, HeadStep& step,
                 const HeadParser& parser);

// Calls the decision's continuation with `step.request` (its body filled in).
// `unread`: bytes arrived after the body.
ExchangeResult finish_exchange(const RequestContext& context, HeadStep& step, bool unread);

// Appends the next bytes to `buffer`; false at the end of input or on time-out.
using ReadMore = std::function<bool(std::string& buffer)>;

// The whole exchange over an abstract byte source; its answer is always in
// `answer` (a kept message is copied there).
ExchangeResult run_exchange(const RequestHandler& handler, const RequestContext& context,
                            const ReadMore& read_more);

// Convenience for tests and the fuzz target: the exchange over one buffer.
ExchangeResult run_exchange_on(const RequestHandler& handler, const RequestContext& context,
                               std::string input);

}  // namespace orvane
