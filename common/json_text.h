// The system's JSON text forms: one serializer used for every JSON text the
// system writes (files, tool results, answers, hashes, query values).
//
// The form: separators ", " and ": " (or "," and ":" when
// compact), indentation by N spaces with "," at line ends, \uXXXX escapes for
// every character outside ASCII (surrogate pairs beyond U+FFFF) unless
// ensure_ascii is off, integers written exactly, reals in the shortest form
// that reads back (14.4, 1e-05, 1e+16, 100.0), NaN/Infinity as "NaN",
// "Infinity", "-Infinity". Invalid UTF-8 inside a string is written as U+FFFD.
// All functions are pure and thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane {

using json = nlohmann::ordered_json;

struct JsonTextOptions {
  int indent = -1;           // < 0: one line; >= 0: that many spaces per level
  bool ensure_ascii = true;  // false: non-ASCII written as UTF-8 itself
  bool sort_keys = false;    // keys by code point order
  bool compact = false;      // one-line form with "," and ":" (no blanks)
};

// Writes `value` in the requested form. Never throws for any json value.
std::string dumps(const json& value, const JsonTextOptions& options = {});

// Shorthands for the forms used everywhere.
std::string dumps_line(const json& value);     // ", " / ": ", ASCII-only
std::string dumps_file(const json& value);     // indent 1, ASCII-only
std::string dumps_tool(const json& value);     // indent 2, ASCII-only
std::string dumps_compact(const json& value);  // "," / ":", ASCII-only

// The one-line form of a value (what dumps_line writes) rewritten as its form
// indented by `indent` spaces (what dumps with that indent and ASCII escaping
// writes), byte for byte, in one pass over the text: for a caller that needs
// both forms of one value without walking it twice. `line` must come from
// dumps_line.
std::string indent_line_form(std::string_view line, int indent);

// Parses JSON text into an ordered_json (a duplicate key keeps its first
// position and its last value). Throws json::parse_error on malformed text.
json parse_json(std::string_view text);

// Like parse_json but returns a discarded value (is_discarded()) instead of
// throwing.
json try_parse_json(std::string_view text);

}  // namespace orvane
