// Text helpers of the settings reader: UTF-8 checking, white-space trimming
// and decoding of one JSON string literal. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::settings_text {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// `text` without surrounding white space: ASCII white space (including
// U+001C..U+001F) and the Unicode white space characters (U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that
// are not valid UTF-8 are never removed.
std::string_view trim(std::string_view text);

// Decodes `text` when it is exactly one JSON string literal (quotes included):
// every JSON escape is honoured, surrogate pairs are joined, control
// characters must be escaped. std::nullopt when it is not one such literal
// (including a lone surrogate escape, which UTF-8 cannot hold).
std::optional<std::string> decode_json_string(std::string_view text);

}  // namespace orvane::settings_text
