// The response writer: every answer of the local app's server, refusals and
// errors included, is written by `serialize_response` as one HTTP/1.0 message
// in one buffer (one send, so Nagle and delayed ACKs never split it).
//
// Headers, in this order: Content-Type, Content-Length (of the final body),
// Cache-Control "no-store", X-Content-Type-Options "nosniff", X-Frame-Options
// ("SAMEORIGIN" for the paths "/finance" and "/finance.html", "DENY" for every
// other path), Referrer-Policy "no-referrer", then the response's own extra
// headers. An HTML body ("text/html..." content type) gets the token script
// when a token is given. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/http_message.h"
#include "common/json_text.h"

namespace orvane {

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain";

// `body` with "<script>window.__HALVIK_TOKEN=<token as JSON string>;</script>"
// inserted right before the first "</head>" (exact case), or in front of
// everything when there is none.
std::string with_token_script(std::string_view body, std::string_view token);

// The whole message. `path` is the request's path up to "?" ("" when the
// request could not be parsed). `token`: empty for no token script.
std::string serialize_response(const HttpResponse& response, std::string_view path,
                               std::string_view token);

// The standard reason phrase of a status ("Unknown" for others).
std::string_view reason_phrase(int status);

// Answers in the forms the app uses. `json_response` writes the value with
// dumps_line (ASCII-only, ", " and ": ").
HttpResponse json_response(const json& value, int status = 200);
HttpResponse text_response(std::string body, int status);
HttpResponse html_response(std::string body, int status = 200);
// {"ok": false, "error": message} with the status.
HttpResponse error_response(std::string_view message, int status);

}  // namespace orvane
