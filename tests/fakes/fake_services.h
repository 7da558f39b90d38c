// Fakes of the outside services PlayMetrics talks through, each on its own
// FakeHttpServer (see fake_http_server.h).
//
// FakeFirebase: the Firebase Auth REST API.
//   POST /v1/accounts:signInWithPassword  (sign_in_url())
//     {email, password, returnSecureToken} -> {idToken, refreshToken, expiresIn,
//     localId, email}; when credentials are set, a wrong email answers 400
//     EMAIL_NOT_FOUND and a wrong password 400 INVALID_PASSWORD (Firebase's
//     error shape {"error": {"code", "message", "errors"}}).
//   POST /v1/token  (token_url())
//     grant_type=refresh_token&refresh_token=... -> {id_token, refresh_token,
//     expires_in, access_token, token_type, user_id}; an unknown refresh token
//     answers 400 INVALID_REFRESH_TOKEN.
//   Issued tokens are "fake-id-token-<n>" / "fake-refresh-token-<n>", n counting
//   from 1 across both endpoints. set_expires_in(std::nullopt) leaves the
//   lifetime member out. push_sign_in_reply / push_refresh_reply queue scripted
//   answers used (once each, in order) before the normal behaviour.
//
// FakePlayMetrics: the PlayMetrics private web API.
//   POST /auth/login answers {}; POST /firebase/user/login answers
//   {"data": account()} (set_account to change it; push/route to script it).
//   route(method, path, reply|handler) sets a lasting answer for that method
//   (upper case) and path (without query); push(method, path, reply) queues a
//   one-shot answer used before the lasting one. Anything else: 404
//   {"error": "Not found"}.
//
// Point a client at them with set_service_endpoints_for_testing (constants.h):
//   {pm.base_url(), pm.base_url(), fb.sign_in_url(), fb.token_url()}.
// All members are thread-safe.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace orvane::testing {

class FakeFirebase {
 public:
  FakeFirebase();

  std::string base_url() const { return server_.base_url(); }
  std::string sign_in_url() const { return base_url() + "/v1/accounts:signInWithPassword"; }
  std::string token_url() const { return base_url() + "/v1/token"; }

  // Only these credentials sign in (default: any non-empty ones).
  void set_credentials(std::string email, std::string password);
  // Lifetime text given with each token (default "3600"); nullopt: left out.
  void set_expires_in(std::optional<std::string> seconds);
  void push_sign_in_reply(ScriptedReply reply);
  void push_refresh_reply(ScriptedReply reply);

  int sign_in_count() const;
  int refresh_count() const;
  std::string last_id_token() const;  // "" before the first token
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  FakeHttpServer& server() { return server_; }

 private:
  ScriptedReply handle(const RecordedRequest& request);
  ScriptedReply sign_in(const RecordedRequest& request);
  ScriptedReply refresh(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, std::string>> credentials_;
  std::optional<std::string> expires_in_ = "3600";
  std::deque<ScriptedReply> sign_in_replies_;
  std::deque<ScriptedReply> refresh_replies_;
  std::vector<std::string> refresh_tokens_;
  int issued_ = 0;
  int sign_ins_ = 0;
  int refreshes_ = 0;
  std::string last_id_token_;
  FakeHttpServer server_;  // last: stopped first, before the state it uses
};

// Firebase's error answer for `code` ({"error": {"code", "message", "errors"}}).
ScriptedReply firebase_error(int status, const std::string& code);

class FakePlayMetrics {
 public:
  using Handler = FakeHttpServer::Handler;

  FakePlayMetrics();

  std::string base_url() const { return server_.base_url(); }
  static json default_account();
  void set_account(json account);
  json account() const;

  void route(const std::string& method, const std::string& path, ScriptedReply reply);
  void route(const std::string& method, const std::string& path, Handler handler);
  void push(const std::string& method, const std::string& path, ScriptedReply reply);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Requests with this method and path, in order.
  std::vector<RecordedRequest> requests_to(const std::string& method,
                                           const std::string& path) const;
  FakeHttpServer& server() { return server_; }

 private:
  ScriptedReply handle(const RecordedRequest& request);

  mutable std::mutex mutex_;
  json account_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::deque<ScriptedReply>> queued_;
  FakeHttpServer server_;  // last: stopped first
};

}  // namespace orvane::testing
