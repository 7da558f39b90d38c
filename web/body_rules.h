// The rules for the bodies of POST requests to the app's own routes, decided
// from the headers before any body byte is read:
//   - the media type of Content-Type (text before any ";", trimmed, any case)
//     must be "application/json", else 415 "JSON content type required.";
//   - Content-Length must be a whole number from 1 to `max_body` (absent
//     counts as 0) and Transfer-Encoding absent or empty, else 400 "Invalid
//     JSON object or request size." (an oversized or chunked body is refused
//     without reading it);
// and, once read, the body must parse as JSON and be an object (same 400).
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/http_message.h"
#include "common/json_text.h"

namespace orvane {

inline constexpr std::size_t MAX_BODY = 65536;

// The media type: text before the first ";", trimmed, lower-cased (ASCII).
std::string media_type(std::string_view content_type);

// Content-Length as a whole number of ASCII digits (surrounding blanks
// allowed); std::nullopt when absent, malformed or above `limit`. Absent
// gives 0.
std::optional<std::size_t> content_length(const HttpRequest& head, std::size_t limit);

// From the headers: the number of body bytes to read, or the refusal.
std::variant<std::size_t, HttpResponse> json_body_length(const HttpRequest& head,
                                                         std::size_t max_body = MAX_BODY);

// The body as a JSON object, or the 400 refusal.
std::variant<json, HttpResponse> json_object_body(std::string_view body);

}  // namespace orvane
