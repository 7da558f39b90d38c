// One request/answer exchange over an abstract byte source: read the head,
// refuse malformed heads and methods other than GET and POST (501, before any
// other check), ask the handler, read exactly the body it asks for, and write
// the answer with the response writer. The server runs this over a socket;
// tests and the fuzz target run it over a buffer.
//
// An exception thrown by the handler ends the exchange without an answer; its
// type and message go to the error stream (the request's content never does,
// it may hold credentials). Thread-safe as long as `read_more` is.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "web/request_context.h"

namespace orvane {

// Appends the next bytes to `buffer`; false at the end of input or on time-out.
using ReadMore = std::function<bool(std::string& buffer)>;

struct ExchangeResult {
  std::optional<std::string> answer;  // the whole message, or none: close silently
  bool unread_input = false;          // the peer announced bytes that were not read
};

ExchangeResult run_exchange(const RequestHandler& handler, const RequestContext& context,
                            const ReadMore& read_more);

// Convenience for tests and the fuzz target: the exchange over one buffer.
ExchangeResult run_exchange_on(const RequestHandler& handler, const RequestContext& context,
                               std::string input);

}  // namespace orvane
