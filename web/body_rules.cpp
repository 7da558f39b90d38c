/*
 * Checks a POST body in two stages: json_body_length judges the headers and gives the byte count
 * to read, then json_object_body parses what was read. Both give either their value or a ready
 * error response, so the caller tests which one the variant holds.
 */
#include "web/body_rules.h"

#include "common/text.h"
#include "web/response.h"

namespace orvane {
namespace {

constexpr std::string_view kBadBody = "Invalid JSON object or request size.";

// Any Transfer-Encoding header with a value (every one is looked at, not only
// the first).
bool has_transfer_encoding(const HttpRequest& head) {
  for (const auto& [name, value] : head.headers) {
    if (equals_ignore_case(name, "transfer-encoding") && !trim_http(value).empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string media_type(std::string_view content_type) {
  // Without a ";" find gives npos and substr takes the whole text; "Application/JSON;
  // charset=utf-8" becomes "application/json".
  return lower_ascii(trim_http(content_type.substr(0, content_type.find(';'))));
}

std::optional<std::size_t> content_length(const HttpRequest& head, std::size_t limit) {
  if (!head.has_header("Content-Length")) return 0;
  const std::string raw = head.header("Content-Length");
  const std::string_view text = trim_http(raw);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, so an overlong number is refused rather than wrapped round. With
    // limit 65536 and value 6553, a digit 6 passes (65530 / 10 = 6553) and a 7 is refused (65529 /
    // 10 = 6552).
    if (value > (limit - digit) / 10) return std::nullopt;  // would pass the limit
    value = value * 10 + digit;
  }
  return value;
}

std::variant<std::size_t, HttpResponse> json_body_length(const HttpRequest& head,
                                                         std::size_t max_body) {
  if (media_type(head.header("Content-Type")) != "application/json") {
    return error_response("JSON content type required.", 415);
  }
  const auto length = content_length(head, max_body);
  // A missing Content-Length arrives here as 0, so it is refused like a written 0.
  if (!length || *length == 0 || has_transfer_encoding(head)) {
    return error_response(kBadBody, 400);
  }
  return *length;
}

std::variant<json, HttpResponse> json_object_body(std::string_view body) {
  json value = try_parse_json(body);
  if (value.is_discarded() || !value.is_object()) return error_response(kBadBody, 400);
  return value;
}

}  // namespace orvane
