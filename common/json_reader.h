// A fast reader of strict JSON text into an ordered_json, for the reads of
// large documents (a ledger of ten thousand entries is parsed on every save).
//
// read_json_fast gives exactly the value nlohmann's parser gives for the same
// text (same members in the same order, a duplicate key at its first
// position with its last value, the same number kinds: unsigned for a
// non-negative integer, integer for a negative one, float otherwise or on
// overflow) or std::nullopt when the text is anything it does not accept:
// malformed JSON, but also a byte order mark, nesting deeper than 512, or a
// number that does not read as a finite value. Callers then ask nlohmann's
// parser, which has the last word on every text this reader declines.
// Pure; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "common/json_text.h"

namespace orvane {

std::optional<json> read_json_fast(std::string_view text);

// read_json_fast for a reader that replaces some members of a document
// whatever they held: the values of the top-level object's members named in
// `skipped` are read by the same rules but not built, and stand as null in
// their places. Declines exactly the texts read_json_fast declines; gives
// read_json_fast's value for a text whose top level is not an object.
std::optional<json> read_json_fast_skipping(std::string_view text,
                                            std::span<const std::string_view> skipped);

// The end of the JSON number token starting at `p` (before `end`), or nullptr
// when no number in JSON's grammar starts there (a leading zero ends the
// integer part). `integral` tells whether the token has neither a fraction
// nor an exponent. Only the grammar: the value is read by the caller.
const char* scan_json_number(const char* p, const char* end, bool& integral);

}  // namespace orvane
