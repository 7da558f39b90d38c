// Text helpers of the settings reader: UTF-8 checking, white-space trimming
// and decoding of one JSON string literal. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "common/utf8.h"

namespace orvane::settings_text {

// The shared checks (common/utf8.h, common/text.h), under the names the
// settings code uses.
using orvane::trim;
using orvane::valid_utf8;

// Decodes `text` when it is exactly one JSON string literal (quotes included):
// every JSON escape is honoured, surrogate pairs are joined, control
// characters must be escaped. std::nullopt when it is not one such literal
// (including a lone surrogate escape, which UTF-8 cannot hold).
std::optional<std::string> decode_json_string(std::string_view text);

}  // namespace orvane::settings_text
