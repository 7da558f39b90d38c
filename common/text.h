// Text helpers used across the system. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Which code points count as white space: the Unicode white space of trim()
// below, or that set and U+FEFF (the byte order mark, which the browser's
// String.prototype.trim also removes: for rules the pages check as well).
enum class Spaces { kUnicode, kUnicodeAndBom };

// Whether a code point is white space in the sense of `spaces`.
bool is_space(char32_t cp, Spaces spaces = Spaces::kUnicode);

// Whether `text` holds nothing but white space in the sense of `spaces` (the
// empty text included). A byte that is not valid UTF-8 is not white space.
bool is_blank(std::string_view text, Spaces spaces = Spaces::kUnicode);

// `text` without surrounding white space, as the settings and the service
// layer mean it: ASCII white space (including U+001C..U+001F) and the Unicode
// white space characters (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Bytes that are not valid UTF-8 are never
// removed. The result views `text`.
std::string_view trim(std::string_view text);

// `text` without its leading white space (as trim() means it). The result
// views `text`.
std::string_view trim_start(std::string_view text);

// An owning copy of trim(text).
std::string trimmed(std::string_view text);

// `text` without surrounding blanks and tabs (HTTP's optional white space)
// and any CR or LF left from the line end. The result views `text`.
std::string_view trim_http(std::string_view text);

// ASCII letters lower- or upper-cased; other bytes unchanged.
std::string lower_ascii(std::string_view text);
std::string upper_ascii(std::string_view text);

// lower_ascii(trim(text)): how e-mail addresses are compared.
std::string trim_lower(std::string_view text);

// True when `a` and `b` are equal ignoring the case of ASCII letters: how
// HTTP header names and cookie attribute names are compared.
bool equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace orvane
