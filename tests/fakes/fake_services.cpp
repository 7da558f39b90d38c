/*
 * Plays two outside services over HTTP, each through one handler that its own server calls with a
 * request. One issues numbered tokens and remembers the refresh tokens it has given out, so a
 * refresh works with a token from an earlier sign-in or refresh. The other looks up an answer by
 * method and path. In both, replies queued by a test come before the normal behaviour, and a mutex
 * guards the state that the test's threads share with the handler.
 */
#include "tests/fakes/fake_services.h"

#include <algorithm>

namespace orvane::testing {
namespace {

// Decodes one application/x-www-form-urlencoded field value.
std::string form_value(const std::string& body, const std::string& name) {
  // Walks the fields between the & signs and gives the first with this name, decoded, or an empty
  // string when there is none. The value a%20b+c becomes "a b c", as both the escape and the plus
  // stand for a space. A % with fewer than two characters after it is kept as it stands.
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(start, end - start);
    const auto eq = field.find('=');
    if (eq != std::string::npos && field.substr(0, eq) == name) {
      std::string out;
      for (size_t i = eq + 1; i < field.size(); ++i) {
        if (field[i] == '+') {
          out += ' ';
        } else if (field[i] == '%' && i + 2 < field.size()) {
          out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += field[i];
        }
      }
      return out;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

ScriptedReply firebase_error(int status, const std::string& code) {
  // The status is used twice, as the HTTP status and as the body's code. json::array keeps errors
  // a list although it holds a single object.
  return json_reply(
      {{"error",
        {{"code", status},
         {"message", code},
         {"errors",
          json::array({{{"message", code}, {"domain", "global"}, {"reason", "invalid"}}})}}}},
      status);
}

FakeFirebase::FakeFirebase() : server_([this](const RecordedRequest& r) { return handle(r); }) {}

void FakeFirebase::set_credentials(std::string email, std::string password) {
  std::lock_guard lock(mutex_);
  credentials_.emplace(std::move(email), std::move(password));
}

void FakeFirebase::set_expires_in(std::optional<std::string> seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = std::move(seconds);
}

void FakeFirebase::push_sign_in_reply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  sign_in_replies_.push_back(std::move(reply));
}

void FakeFirebase::push_refresh_reply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  refresh_replies_.push_back(std::move(reply));
}

int FakeFirebase::sign_in_count() const {
  std::lock_guard lock(mutex_);
  return sign_ins_;
}

int FakeFirebase::refresh_count() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

std::string FakeFirebase::last_id_token() const {
  std::lock_guard lock(mutex_);
  return last_id_token_;
}

ScriptedReply FakeFirebase::handle(const RecordedRequest& request) {
  // Held through sign_in and refresh as well, so those two must not lock the mutex again or call
  // the public getters, which do.
  std::lock_guard lock(mutex_);
  if (request.method == "POST" && request.path == "/v1/accounts:signInWithPassword") {
    // Counted before an answer is chosen, so scripted replies and refusals count too.
    ++sign_ins_;
    return sign_in(request);
  }
  if (request.method == "POST" && request.path == "/v1/token") {
    ++refreshes_;
    return refresh(request);
  }
  return firebase_error(404, "NOT_FOUND");
}

ScriptedReply FakeFirebase::sign_in(const RecordedRequest& request) {
  // A scripted reply goes out as queued, without a look at the body. It issues nothing: issued_
  // and last_id_token_ stay as they were.
  if (!sign_in_replies_.empty()) {
    ScriptedReply reply = std::move(sign_in_replies_.front());
    sign_in_replies_.pop_front();
    return reply;
  }
  const json body = try_parse_json(request.body);
  if (!body.is_object()) return firebase_error(400, "INVALID_JSON");
  const std::string email = body.value("email", "");
  const std::string password = body.value("password", "");
  // The email is compared first, so when both are wrong the answer is EMAIL_NOT_FOUND. Without set
  // credentials only an empty or absent value is refused, and MISSING_PASSWORD then covers the
  // email too.
  if (credentials_ && email != credentials_->first) return firebase_error(400, "EMAIL_NOT_FOUND");
  if (credentials_ && password != credentials_->second) {
    return firebase_error(400, "INVALID_PASSWORD");
  }
  if (email.empty() || password.empty()) return firebase_error(400, "MISSING_PASSWORD");
  // One counter serves both endpoints: a first sign-in gives fake-id-token-1, and a refresh after
  // it gives fake-id-token-2.
  ++issued_;
  last_id_token_ = "fake-id-token-" + std::to_string(issued_);
  refresh_tokens_.push_back("fake-refresh-token-" + std::to_string(issued_));
  json answer = {{"kind", "identitytoolkit#VerifyPasswordResponse"},
                 {"localId", "fake-user"},
                 {"email", email},
                 {"idToken", last_id_token_},
                 {"registered", true},
                 {"refreshToken", refresh_tokens_.back()}};
  if (expires_in_) answer["expiresIn"] = *expires_in_;
  return json_reply(answer);
}

ScriptedReply FakeFirebase::refresh(const RecordedRequest& request) {
  if (!refresh_replies_.empty()) {
    ScriptedReply reply = std::move(refresh_replies_.front());
    refresh_replies_.pop_front();
    return reply;
  }
  const std::string token = form_value(request.body, "refresh_token");
  // Tokens are not taken out of refresh_tokens_ after use, so an older one still refreshes after
  // newer ones were issued.
  if (form_value(request.body, "grant_type") != "refresh_token" ||
      std::find(refresh_tokens_.begin(), refresh_tokens_.end(), token) == refresh_tokens_.end()) {
    return firebase_error(400, "INVALID_REFRESH_TOKEN");
  }
  ++issued_;
  last_id_token_ = "fake-id-token-" + std::to_string(issued_);
  refresh_tokens_.push_back("fake-refresh-token-" + std::to_string(issued_));
  json answer = {{"access_token", last_id_token_}, {"token_type", "Bearer"}};
  // The lifetime is a text in both answers, but the member is expires_in here and expiresIn after
  // a sign-in.
  if (expires_in_) answer["expires_in"] = *expires_in_;
  answer["refresh_token"] = refresh_tokens_.back();
  answer["id_token"] = last_id_token_;
  answer["user_id"] = "fake-user";
  return json_reply(answer);
}

FakePlayMetrics::FakePlayMetrics()
    : account_(default_account()),
      server_([this](const RecordedRequest& r) { return handle(r); }) {}

json FakePlayMetrics::default_account() {
  return {{"id", 7001},
          {"first_name", "Pat"},
          {"last_name", "Manager"},
          {"email", "pat@example.com"},
          {"access_key", "fake-access-key"},
          {"club", {{"name", "Riverside SC"}, {"timezone", "America/Chicago"}}},
          {"teams", json::array({{{"id", 101}, {"name", "U12 Girls Blue"}}})}};
}

void FakePlayMetrics::set_account(json account) {
  std::lock_guard lock(mutex_);
  account_ = std::move(account);
}

json FakePlayMetrics::account() const {
  std::lock_guard lock(mutex_);
  return account_;
}

void FakePlayMetrics::route(const std::string& method, const std::string& path,
                            ScriptedReply reply) {
  // The lambda holds its own copy of the reply, so it can answer any number of requests.
  route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakePlayMetrics::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // The key is method and path joined by a space, as in "POST /auth/login". push and handle build
  // it the same way, so the three must change together.
  routes_[method + " " + path] = std::move(handler);
}

void FakePlayMetrics::push(const std::string& method, const std::string& path,
                           ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queued_[method + " " + path].push_back(std::move(reply));
}

std::vector<RecordedRequest> FakePlayMetrics::requests_to(const std::string& method,
                                                          const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (RecordedRequest& request : server_.requests()) {
    if (request.method == method && request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

ScriptedReply FakePlayMetrics::handle(const RecordedRequest& request) {
  // The handler is copied out under the lock and called after its release, so it may itself call
  // set_account, route or push without a deadlock.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const std::string key = request.method + " " + request.path;
    // The order is one-shot reply, lasting route, built-in login answer, 404. A used-up queue
    // stays in the map, hence the test for an empty one, which falls through to the route.
    if (auto queued = queued_.find(key); queued != queued_.end() && !queued->second.empty()) {
      ScriptedReply reply = std::move(queued->second.front());
      queued->second.pop_front();
      return reply;
    }
    if (auto found = routes_.find(key); found != routes_.end()) {
      handler = found->second;
    } else if (key == "POST /auth/login") {
      return json_reply(json::object());
    } else if (key == "POST /firebase/user/login") {
      return json_reply({{"data", account_}});
    } else {
      return json_reply({{"error", "Not found"}}, 404);
    }
  }
  return handler(request);
}

}  // namespace orvane::testing
