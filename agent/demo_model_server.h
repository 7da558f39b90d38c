// DemoModelServer: the relay's side of the Anthropic Messages API on
// 127.0.0.1, answered by the demo model (demo_model.h).
//
// POST /v1/messages with the bearer token (or an x-api-key equal to it)
// answers demo_messages_answer(body); a wrong or missing token answers 401
// with an authentication_error body; another path 404; a body that is not a
// JSON object 400 (all in the API's error shape). An empty token accepts
// every request. Connections from another user's programs are closed
// unanswered (web/peer_owner.h). One request per connection, bodies up to 4 MB, 10 seconds
// per connection to send the request and take the answer, handled one at a
// time on the server's own thread. No request is logged.
//
// Thread safety: the constructor binds and starts the thread; port() may be
// called from any thread; the destructor (or stop()) ends the thread.
#pragma once

#include <memory>
#include <string>

namespace orvane::agent {

class DemoModelServer {
 public:
  // Binds 127.0.0.1:`port` (0: a free port). Throws std::system_error when
  // the port cannot be bound.
  explicit DemoModelServer(std::string token, unsigned short port = 0);
  ~DemoModelServer();
  DemoModelServer(const DemoModelServer&) = delete;
  DemoModelServer& operator=(const DemoModelServer&) = delete;

  unsigned short port() const;
  // Stops accepting and joins the thread; idempotent.
  void stop();
  // Blocks until the server stops.
  void wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::agent
