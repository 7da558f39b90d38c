// FakeHttpServer: a tiny HTTP/1.1 server on 127.0.0.1 (a free port) for tests
// of code that talks to outside services.
//
// Interface:
//   FakeHttpServer server([](const RecordedRequest& r) { return json_reply({{"ok", true}}); });
//   server.base_url()     "http://127.0.0.1:<port>" (no trailing slash)
//   server.requests()     every request received so far, in order (method,
//                         target, path, query text, headers, body); recorded
//                         before the handler runs, so even a request whose
//                         answer never arrives (slow reply) is there
//   server.clear_requests()
// The handler runs on the server's own thread, one request at a time; it
// returns a ScriptedReply: status, body, extra headers (several Set-Cookie
// lines allowed; "Location" for a redirect), the Content-Type (default
// "application/json"; empty for none) and an optional delay before answering
// (the delay ends early when the server stops), or a dropped connection (closed
// without any answer). Every answer closes its
// connection. The destructor stops the server and joins its thread.
// Thread-safe: requests() and clear_requests() may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/http_message.h"
#include "common/json_text.h"

namespace orvane::testing {

using RecordedRequest = HttpRequest;

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
  double delay_seconds = 0;
  bool drop_connection = false;  // after the delay: close without answering
};

// A reply whose body is `body` in the system's one-line JSON form.
ScriptedReply json_reply(const json& body, int status = 200,
                         std::vector<std::pair<std::string, std::string>> headers = {});
// A plain-text reply.
ScriptedReply text_reply(std::string body, int status = 200);

class FakeHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
