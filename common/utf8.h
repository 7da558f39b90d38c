// UTF-8 decoding and encoding shared by the JSON writer and the text helpers.
// Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// The code point that starts at text[pos] and its length in bytes; length 0
// when the bytes there are not one well-formed sequence (overlong forms,
// surrogates and values above U+10FFFF are not). `pos` must be < text.size().
std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `cp` (a valid scalar value).
void append_utf8(std::string& out, char32_t cp);

// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

// `text` with each byte that is not part of a well-formed sequence replaced
// by U+FFFD (one per byte); `text` itself when it is well-formed.
std::string replace_invalid_utf8(std::string_view text);

// The number of code points in `text`; a byte that starts no well-formed
// sequence counts as one.
std::size_t code_point_count(std::string_view text);

// The first `count` code points of `text` (a view into it); a byte that does
// not start a well-formed sequence counts as one.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace orvane
