// The types shared by the loopback server and every request handler on it:
// the app's own routes, the finance routes and the read-only dashboard viewer.
//
// A handler reaches the trust check and the process-wide feed lock through
// the pointers in RequestContext, so the caller that starts the server decides
// which ones apply.
//
// A request is handled in two steps so that a POST body is judged from its
// headers before a byte of it is read:
//   1. `on_head` sees the request line and the headers (body empty) and gives
//      a HeadDecision: an answer to send now (the body stays unread), or the
//      exact number of body bytes to read and the continuation to call with
//      the whole request.
//   2. The server reads that many bytes and calls the continuation.
// An exception from either step ends the request without an answer: the
// connection is closed and the error goes to the error stream.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/http_message.h"

namespace orvane {

struct RequestContext;

// The app's trust check (Host, Origin, Sec-Fetch-Site, session token for
// writes): std::nullopt when the request may go on, else the refusal to send.
using TrustCheck = std::optional<HttpResponse> (*)(const HttpRequest& request,
                                                   const RequestContext& context, bool write);

// Fixed for the whole run; read without locks from every request thread.
struct RequestContext {
  int port = 0;                     // the bound port (the Host allow list is formed with it)
  std::string token;                // the session token
  bool allow_session_token = true;  // HTML answers get the token script
  TrustCheck trust = nullptr;       // the app's trust check
  std::mutex* feed_lock = nullptr;  // the process-wide feed lock (not re-entrant)
};

struct HeadDecision {
  // Set: send this now; the body is not read.
  std::optional<HttpResponse> answer;
  // Otherwise read exactly `body_length` bytes and call `then` with the
  // request, its body filled in.
  std::size_t body_length = 0;
  std::function<HttpResponse(const HttpRequest& request)> then;

  static HeadDecision answer_now(HttpResponse response) {
    HeadDecision decision;
    decision.answer = std::move(response);
    return decision;
  }
};

// A request handler as the server sees it. Shared by every request thread:
// implementations keep no per-request state in members.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Whether HTML answers carry the session token script.
  virtual bool allow_session_token() const { return true; }
  // Step 1 above. Only "GET" and "POST" reach a handler.
  virtual HeadDecision on_head(const HttpRequest& head, const RequestContext& context) const = 0;
  // Whether `on_head` may run for this head on the server's I/O thread: only
  // for answers that never wait (no lock, no network, no long work). Other
  // heads go to the handler pool.
  virtual bool answers_inline(const HttpRequest& /*head*/) const { return false; }
};

}  // namespace orvane
