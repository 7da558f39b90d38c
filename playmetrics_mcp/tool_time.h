// Time-text conversions used by the calendar and message tools. All UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace orvane {

// Parses `text` as a UTC time with a strptime-style `format` made of %Y
// (4 digits), %m, %d, %H, %M, %S (1 or 2 digits, range-checked, days checked
// against the month) and literal characters; the whole text must match.
// Returns epoch seconds, or nullopt.
std::optional<std::int64_t> parse_utc(std::string_view text, std::string_view format);

// The arrival time `minutes` before `start`, as
// "YYYY-MM-DDTHH:MM:SSZ". Null when the minutes are not a whole number (a
// number is cut, a text must hold one), are 0, the start is empty, or the
// start matches none of "%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S",
// "%Y-%m-%d %H:%M:%S".
json iso_minus_minutes(const std::string& start, const json& minutes);

// A date "%Y-%m-%d" or "%Y-%m-%dT%H:%M:%SZ" as UTC epoch seconds;
// 0 when neither matches.
std::int64_t date_to_unix(std::string_view text);

}  // namespace orvane
