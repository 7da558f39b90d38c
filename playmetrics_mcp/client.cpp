// The service session: Firebase password sign-in and token refresh, the
// PlayMetrics service login, headers and cookies on every request, the write
// guard, one re-authentication after 401/403, and error answers as ApiError.
//
// Every live exchange goes through raw_request(), which checks the pause marker
// first. Debug lines name the method and the URL without its query (the
// Firebase key travels in the query); tokens, passwords and keys are never
// logged.
#include "playmetrics_mcp/client.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "common/env.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/text.h"
#include "common/utf8.h"
#include "playmetrics_mcp/constants.h"
#include "playmetrics_mcp/cookie_file.h"
#include "playmetrics_mcp/credential_filter.h"

namespace orvane {
namespace {

// Keeps one PlayMetrics session and sends requests through it. request() hands demo calls to the
// demo backend; for a live call it applies the write guard, lets ensure_session() renew the token
// and log in to the service where needed, then builds the URL and headers for raw_request(). A 401
// or 403 discards the session and the call is sent once more. The token, its expiry, the account
// record and the access key live in Impl and are shared by these steps, so headers must be built
// after ensure_session(). Cookies are loaded at construction and saved after each service login.
constexpr double kTimeoutSeconds = 30;
constexpr double kExpiryMarginSeconds = 120;
constexpr std::string_view kDemoAccessKey = "mock-access-key";
constexpr std::string_view kPausedMessage =
    "Live PlayMetrics access is paused by the account owner.";

// A later header of the same name replaces the earlier one in its place.
void put_header(HeaderList& headers, const std::string& name, const std::string& value) {
  // Names are compared without regard to case, so "origin" replaces "Origin" instead of being sent
  // beside it.
  for (auto& [key, existing] : headers) {
    if (equals_ignore_case(key, name)) {
      existing = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// Form encoding: ASCII letters, digits and "_.-~" kept, blank as "+", every
// other byte of the UTF-8 text percent-encoded.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The bytes must be unsigned: a negative char would be undefined for isalnum() and would index
  // kHex out of range. For example "é" is the bytes C3 A9 and becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Empty -> null; JSON -> the value; anything else -> the text (U+FFFD for
// invalid bytes).
json parse_body(std::string_view body) {
  if (body.empty()) return nullptr;
  // Checked before parsing, so a body with invalid bytes is always returned as repaired text, even
  // if it otherwise looks like JSON.
  if (!valid_utf8(body)) return replace_invalid_utf8(body);
  json parsed = try_parse_json(body);
  if (!parsed.is_discarded()) return parsed;
  return std::string(body);
}

// A string is returned without its JSON quotes, so it reads naturally inside a sentence.
std::string render(const json& value) {
  return value.is_string() ? value.get<std::string>() : dumps_line(value);
}

// The detail of an error answer: an object's `error`, else its `message`,
// else the whole object; any other body as it is. The detail becomes the
// error's sentence, which reaches tool results, log lines and pages, so any
// credential member the answer echoes is hidden first.
std::string error_detail(const json& body) {
  // Works on a copy because the caller's body must stay intact: raw_request() also stores it in
  // the ApiError, where sign_in_hint() reads it. Scalars have no members to hide and are rendered
  // directly.
  const auto shown = [](const json& value) {
    if (!value.is_structured()) return render(value);
    json copy = value;
    hide_credentials(copy);
    return render(copy);
  };
  if (body.is_object()) {
    for (const char* key : {"error", "message"}) {
      // A member that is present but not truthy is passed over, so such an `error` still lets
      // `message` supply the text.
      if (auto it = body.find(key); it != body.end() && truthy(*it)) return shown(*it);
    }
  }
  return shown(body);
}

// A member as text: a string itself, a number in its JSON form, else "".
std::string member_text(const json& object, const char* key) {
  // Absent, null, boolean and nested values all come back as "", which callers treat as "not
  // given".
  if (!object.is_object()) return "";
  auto it = object.find(key);
  if (it == object.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return dumps_compact(*it);
  return "";
}

// Lifetime in whole seconds from `expiresIn` / `expires_in` (text or number);
// 3600 when absent or unreadable.
double lifetime_seconds(const json& answer, const char* key) {
  const std::string text = trimmed(member_text(answer, key));
  if (text.empty()) return 3600;
  try {
    size_t used = 0;
    const long long seconds = std::stoll(text, &used);
    // The whole text must be a number: "3600" uses 4 of 4 characters and is accepted, "3600s" uses
    // 4 of 5 and falls back. stoll() throws on text without leading digits or on overflow, and
    // that ends in the same fallback.
    if (used == text.size()) return static_cast<double>(seconds);
  } catch (const std::exception&) {
  }
  debug("token lifetime", key, "unreadable; assuming 3600 s");
  return 3600;
}

// Hint appended to "Firebase sign-in failed" for an HTTP rejection.
std::string sign_in_hint(const ApiError& error) {
  // An error without a status, such as a network failure, equals neither 400 nor 403 and so gets
  // no hint.
  if (error.status() == 400 && error.body().is_object()) {
    const json& body = error.body();
    json code = nullptr;
    if (auto it = body.find("error"); it != body.end()) {
      // Accepts both {"error": {"message": "USER_DISABLED"}} and {"error": "USER_DISABLED"}. The
      // code is then compared exactly, so a longer text that merely contains it gives no hint.
      code = it->is_object() ? it->value("message", json(nullptr)) : *it;
    }
    const std::string text = code.is_string() ? code.get<std::string>() : "";
    if (text == "EMAIL_NOT_FOUND" || text == "INVALID_PASSWORD" ||
        text == "INVALID_LOGIN_CREDENTIALS")
      return " (check PLAYMETRICS_EMAIL / PLAYMETRICS_PASSWORD)";
    if (text == "USER_DISABLED") return " (the account is disabled)";
    return "";
  }
  if (error.status() == 403) {
    return " (the Firebase web API key may be referrer-restricted; set "
           "PLAYMETRICS_FIREBASE_API_KEY to the key currently used by the PlayMetrics web app)";
  }
  return "";
}

}  // namespace

// Holds two separate states: the Firebase token, which expires and is renewed, and the service
// session, which stays ready across renewals. A non-null `demo` bypasses both.
struct PlayMetricsClient::Impl {
  ServiceEndpoints endpoints = service_endpoints();
  std::string email;
  std::string password;
  std::string api_key;
  bool enable_writes = false;
  std::string cookie_file;
  std::unique_ptr<DemoBackend> demo;
  std::shared_ptr<HttpTransport> transport;
  // Borrowed, not owned: a clock passed in the options must outlive the client.
  const Clock* clock = &system_clock();
  // Expired cookies read from the cookie file: the transport's jar drops them,
  // so they are kept here and written back unless replaced.
  std::vector<StoredCookie> expired_cookies;

  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  // In the clock's seconds with the safety margin already taken off; it means something only while
  // id_token is set.
  double token_expiry = 0;
  // Set once both service logins have succeeded and cleared by request() after a 401 or 403.
  // Renewing the token alone leaves it set.
  bool session_ready = false;
  json account_record = nullptr;
  std::optional<std::string> access_key;

  json raw_request(const std::string& method, const std::string& url, const HeaderList& headers,
                   const std::string& body);
  void sign_in_with_password();
  void refresh();
  void ensure_session();
  void load_cookies();
  void save_cookies();
  HeaderList service_headers() const;
};

json PlayMetricsClient::Impl::raw_request(const std::string& method, const std::string& url,
                                          const HeaderList& headers, const std::string& body) {
  std::error_code ignored;
  // Looked up on every call, so creating the marker stops a running process at its next request.
  // The error has no status, so request() passes it on instead of signing in again.
  if (std::filesystem::exists(std::filesystem::path(env::home()) / ".playmetrics-automation-paused",
                              ignored)) {
    throw ApiError(std::string(kPausedMessage));
  }
  HeaderList all{{"User-Agent", std::string(USER_AGENT)}, {"Accept", "application/json"}};
  // The two defaults are in the list first, so a caller's header of the same name overrides them.
  for (const auto& [name, value] : headers) put_header(all, name, value);
  const std::string bare_url = url_without_query(url);
  debug(method, bare_url);

  HttpResult answer;
  try {
    answer = transport->send(method, url, all, body, kTimeoutSeconds);
  } catch (const HttpTransportError& error) {
    throw ApiError("network error contacting " + bare_url + ": " + error.what());
  }
  json parsed = parse_body(answer.body);
  // Redirect statuses count as failures too: a 302 throws just as a 500 does. The status and
  // parsed body go into the error because request() and sign_in_hint() decide by them.
  if (answer.status >= 300) {
    throw ApiError(method + " " + bare_url + " -> HTTP " + std::to_string(answer.status) + ": " +
                       error_detail(parsed),
                   answer.status, parsed);
  }
  return parsed;
}

void PlayMetricsClient::Impl::sign_in_with_password() {
  // Missing credentials are reported before any request is made.
  if (email.empty() || password.empty()) {
    throw ApiError(
        "PLAYMETRICS_EMAIL and PLAYMETRICS_PASSWORD must be set in the server environment.");
  }
  if (api_key.empty()) {
    throw ApiError(
        "Firebase sign-in failed: no Firebase web API key is configured. Set "
        "PLAYMETRICS_FIREBASE_API_KEY to the key= value of the PlayMetrics web app's sign-in "
        "request (visible in the browser's developer tools).");
  }
  const json payload = {{"email", email}, {"password", password}, {"returnSecureToken", true}};
  json answer;
  try {
    answer = raw_request("POST", endpoints.identity_toolkit + "?key=" + form_encode(api_key),
                         {{"Content-Type", "application/json"},
                          {"Referer", endpoints.app_origin + "/"},
                          {"Origin", endpoints.app_origin}},
                         dumps_line(payload));
  } catch (const ApiError& error) {
    // The new error keeps only the sentence; the status and body have served their purpose in the
    // hint and are not carried over.
    throw ApiError("Firebase sign-in failed" + sign_in_hint(error) + ": " + error.what());
  }
  const std::string token = member_text(answer, "idToken");
  if (token.empty()) throw ApiError("Firebase sign-in failed: the answer carried no ID token.");
  // Stored only after the answer has proved to hold a token, so a failed sign-in leaves the
  // earlier state untouched.
  id_token = token;
  const std::string refresh_text = member_text(answer, "refreshToken");
  // An answer without a refresh token clears the old one, which makes the next renewal use the
  // password.
  refresh_token = refresh_text.empty() ? std::nullopt : std::optional<std::string>(refresh_text);
  // With expiresIn 3600 at clock time 1000 the expiry is 1000 + 3600 - 120 = 4480, so renewal
  // starts two minutes early. A lifetime of 120 s or less is already past and leads to a renewal
  // on the next call.
  token_expiry = clock->now() + lifetime_seconds(answer, "expiresIn") - kExpiryMarginSeconds;
}

// Each way a refresh can fail (no refresh token, a rejected or unanswered request, an answer
// without a token) ends in a password sign-in, so an exception from here comes from that sign-in.
void PlayMetricsClient::Impl::refresh() {
  if (!refresh_token) {
    sign_in_with_password();
    return;
  }
  json answer;
  try {
    answer = raw_request("POST", endpoints.secure_token + "?key=" + form_encode(api_key),
                         {{"Content-Type", "application/x-www-form-urlencoded"}},
                         "grant_type=refresh_token&refresh_token=" + form_encode(*refresh_token));
  } catch (const ApiError& error) {
    debug("token refresh failed",
          error.status() ? "(HTTP " + std::to_string(*error.status()) + ");" : "(no answer);",
          "signing in with the password again");
    sign_in_with_password();
    return;
  }
  std::string token = member_text(answer, "id_token");
  if (token.empty()) token = member_text(answer, "access_token");
  if (token.empty()) {
    debug("token refresh answer carried no token; signing in with the password again");
    sign_in_with_password();
    return;
  }
  id_token = token;
  // The answer may bring a replacement refresh token; without one the current token stays in use.
  if (std::string next = member_text(answer, "refresh_token"); !next.empty()) refresh_token = next;
  token_expiry = clock->now() + lifetime_seconds(answer, "expires_in") - kExpiryMarginSeconds;
}

HeaderList PlayMetricsClient::Impl::service_headers() const {
  return {{"Firebase-Token", id_token.value_or("")},
          {"Build-Version", BUILD_VERSION()},
          {"Origin", endpoints.app_origin},
          {"Referer", endpoints.app_origin + "/"}};
}

void PlayMetricsClient::Impl::ensure_session() {
  if (demo) return;
  // Three cases: a token still in time is kept, an expired one is refreshed, and a missing one
  // means a password sign-in. The last also applies after request() has dropped id_token, even if
  // a refresh token is still held.
  if (id_token && clock->now() < token_expiry) {
    // still valid
  } else if (id_token && refresh_token) {
    refresh();
  } else {
    sign_in_with_password();
  }
  if (session_ready) return;

  HeaderList headers{{"Content-Type", "application/json"}};
  for (const auto& header : service_headers()) headers.push_back(header);
  // The answer is not used, but a rejection throws and leaves session_ready false, so the next
  // call repeats the logins.
  raw_request("POST", endpoints.api_base + "/auth/login", headers, "{}");
  const json answer =
      raw_request("POST", endpoints.api_base + "/firebase/user/login", headers,
                  dumps_line(json{{"current_role_id", ""}, {"client_type", "desktop"}}));
  if (answer.is_object()) {
    auto data = answer.find("data");
    // The account is taken from a `data` object if there is one, else from the answer itself.
    account_record = (data != answer.end() && data->is_object()) ? *data : answer;
    // Cleared first, so a key from an earlier login cannot survive an answer without one. Of the
    // two spellings, the first with a non-empty value wins.
    access_key.reset();
    for (const char* key : {"access_key", "accessKey"}) {
      if (std::string text = member_text(account_record, key); !text.empty()) {
        access_key = text;
        break;
      }
    }
    debug("account loaded; access_key present:", access_key ? "True" : "False");
  }
  session_ready = true;
  save_cookies();
}

void PlayMetricsClient::Impl::load_cookies() {
  if (cookie_file.empty()) return;
  const double now = clock->now();
  for (const StoredCookie& cookie : load_cookie_file(cookie_file)) {
    // A cookie expiring exactly now counts as expired. One without an expiry goes to the
    // transport.
    if (cookie.expires && static_cast<double>(*cookie.expires) <= now) {
      expired_cookies.push_back(cookie);
    } else {
      transport->add_cookie_line(netscape_line(cookie));
    }
  }
}

void PlayMetricsClient::Impl::save_cookies() {
  if (cookie_file.empty()) return;
  std::vector<StoredCookie> cookies;
  for (const std::string& line : transport->cookie_lines()) {
    if (auto cookie = cookie_from_netscape(line)) cookies.push_back(*cookie);
  }
  for (const StoredCookie& old : expired_cookies) {
    bool replaced = false;
    // An expired cookie is written back only if the transport holds none for the same slot;
    // otherwise the live one takes its place.
    for (const StoredCookie& live : cookies) replaced = replaced || live.same_slot(old);
    if (!replaced) cookies.push_back(old);
  }
  try {
    save_cookie_file(cookie_file, cookies);
  } catch (const std::exception& error) {
    // Saving is best effort: the login has already succeeded, so a failed write is logged and does
    // not fail the request.
    debug("could not save the cookie file:", error.what());
  }
}

PlayMetricsClient::PlayMetricsClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.email = trimmed(options.email ? *options.email : env::get_or("PLAYMETRICS_EMAIL"));
  // Unlike the e-mail and the API key, the password is not trimmed, since blanks may belong to it.
  s.password = options.password ? *options.password : env::get_or("PLAYMETRICS_PASSWORD");
  s.api_key = trimmed(env::get_or("PLAYMETRICS_FIREBASE_API_KEY"));
  if (s.api_key.empty()) s.api_key = std::string(DEFAULT_FIREBASE_API_KEY());
  s.enable_writes = options.enable_writes ? *options.enable_writes
                                          : env::get_or("PLAYMETRICS_ENABLE_WRITES") == "1";
  s.cookie_file = trimmed(env::get_or("PLAYMETRICS_COOKIE_FILE"));
  if (options.clock != nullptr) s.clock = options.clock;

  if (env::get_or("PLAYMETRICS_MOCK") == "1") {
    const DemoBackendFactory& factory = demo_backend_factory();
    if (!factory) throw ApiError("Demo mode is on, but the demo store is not available.");
    s.demo = factory();
    if (!s.demo) throw ApiError("Demo mode is on, but the demo store could not be opened.");
    // Overrides both the option and the environment, as demo calls go to the demo backend and not
    // to the service.
    s.enable_writes = true;
  }

  s.transport = options.transport ? options.transport : std::make_shared<CurlTransport>();
  // Needs the cookie file name, the clock and the transport, so it has to follow all three
  // assignments.
  s.load_cookies();

  if (s.demo) {
    s.account_record = s.demo->account();
    s.access_key = std::string(kDemoAccessKey);
    s.session_ready = true;
  }
}

// Defined here because deleting Impl needs its complete type, which only this source file has.
PlayMetricsClient::~PlayMetricsClient() = default;

json PlayMetricsClient::request(const std::string& method, const std::string& path,
                                const json& query, const json& body) {
  Impl& s = *impl_;
  // Upper-cased before the guard compares it, so "get" is treated as a read. Every verb other than
  // GET counts as a write, HEAD included.
  const std::string verb = upper_ascii(method);
  const json mapping = query.is_object() ? query : json::object();
  if (s.demo) return s.demo->handle(verb, path, mapping, body);

  if (verb != "GET" && !s.enable_writes) {
    throw ApiError("Refusing " + verb + " " + path +
                   ": writes are disabled. Set PLAYMETRICS_ENABLE_WRITES=1 in the server "
                   "environment to allow non-GET requests.");
  }
  s.ensure_session();

  // rfind('/', 0) tests only the start, so "teams" and "/teams" give the same URL.
  std::string url = s.endpoints.api_base + (path.rfind('/', 0) == 0 ? "" : "/") + path;
  std::string encoded;
  for (const auto& [key, value] : mapping.items()) {
    // Null values are left out, so callers can pass optional filters as they are: {"end": null,
    // "limit": 20, "q": "a b"} becomes "limit=20&q=a+b".
    if (value.is_null()) continue;
    if (!encoded.empty()) encoded += '&';
    encoded += form_encode(key) + '=' +
               form_encode(value.is_string() ? value.get<std::string>() : dumps_compact(value));
  }
  if (!encoded.empty()) url += "?" + encoded;

  HeaderList headers = s.service_headers();
  if (s.access_key && !s.access_key->empty()) headers.emplace_back("pm-access-key", *s.access_key);
  std::string payload;
  if (!body.is_null()) {
    headers.emplace_back("Content-Type", "application/json");
    payload = dumps_line(body);
  }

  try {
    return s.raw_request(verb, url, headers, payload);
  } catch (const ApiError& error) {
    // An error without a status differs from both numbers and is rethrown, so network failures and
    // the pause never cause a new sign-in.
    if (error.status() != 401 && error.status() != 403) throw;
    debug("re-authenticating after HTTP", *error.status());
  }
  // Clearing both makes ensure_session() sign in with the password and repeat the service logins;
  // with only the flag cleared it could reuse the rejected token.
  s.session_ready = false;
  s.id_token.reset();
  s.ensure_session();
  // The header list still holds the rejected token, so it is replaced in place. This second
  // attempt is outside the try block, and its error goes straight to the caller.
  put_header(headers, "Firebase-Token", s.id_token.value_or(""));
  if (s.access_key && !s.access_key->empty()) put_header(headers, "pm-access-key", *s.access_key);
  return s.raw_request(verb, url, headers, payload);
}

json PlayMetricsClient::get(const std::string& path, const json& query) {
  return request("GET", path, query);
}

std::shared_ptr<const json> PlayMetricsClient::get_shared(const std::string& path,
                                                          const json& query) {
  // Demo answers come straight from the backend as shared values, bypassing request(); a live
  // answer is wrapped in a new pointer.
  if (impl_->demo) {
    return impl_->demo->handle_shared("GET", path, query.is_object() ? query : json::object(),
                                      nullptr);
  }
  return std::make_shared<const json>(request("GET", path, query));
}

json PlayMetricsClient::account() {
  impl_->ensure_session();
  // Before a login has stored a record this gives an empty object, so callers can look up members
  // without a null check.
  return impl_->account_record.is_null() ? json::object() : impl_->account_record;
}

bool PlayMetricsClient::demo() const { return impl_->demo != nullptr; }
// The client keeps ownership: the pointer is null in live mode and valid only as long as the
// client exists.
DemoBackend* PlayMetricsClient::demo_store() const { return impl_->demo.get(); }
bool PlayMetricsClient::enable_writes() const { return impl_->enable_writes; }

// Reads the environment at the time of the call and needs no client, so it does not see an
// enable_writes option given to a constructor.
bool PlayMetricsClient::environment_allows_writes() {
  return env::get_or("PLAYMETRICS_MOCK") == "1" || env::get_or("PLAYMETRICS_ENABLE_WRITES") == "1";
}

}  // namespace orvane
