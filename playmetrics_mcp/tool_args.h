// Argument and value helpers shared by the tool operations.
//
// Truth: a flag counts as set when present and not null, false, zero, "",
// [] or {}. Ids (team, event, player, message) are integers or texts; in a
// request path an id is always exactly one path segment (`path_id`), so no
// argument can steer a tool to another endpoint than its own.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/time_util.h"
#include "playmetrics_mcp/constants.h"

namespace orvane {

// A required argument is absent: a failure of the call itself, not of the
// service. what() is "missing required argument '<name>'".
class MissingArgument : public std::runtime_error {
 public:
  explicit MissingArgument(const std::string& name)
      : std::runtime_error("missing required argument '" + name + "'"), name_(name) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The argument's value, or null when absent (or `args` is not an object). A
// reference into `args` (or to a static null): don't keep it past `args`.
const json& arg(const json& args, std::string_view key);

// Whether the argument is present and truthy.
bool is_set(const json& args, std::string_view key);

// `value` when it is set in the truth sense (above), else nullptr.
const json* if_set(const json* value);

// The argument's value (null included). Throws MissingArgument when absent.
const json& require(const json& args, std::string_view key);

// The text form of an argument that is set, else `fallback`.
std::string text_arg(const json& args, std::string_view key, const std::string& fallback);

// Whole-number value: an integer as is, a real cut to its whole part, a text
// holding a whole number (blanks around allowed). Throws ApiError naming
// `name` otherwise.
std::int64_t int_value(const json& value, std::string_view name);

// An id as one request-path segment: integers in decimal, texts of letters,
// digits and "-", "_", ".", "~" (not "." or ".."). Anything else (a "/", "?",
// "%", blank, control character, empty text, bool, null, list, object) is
// refused with ApiError "Invalid <name>: ..." before anything is sent.
std::string path_id(const json& id, std::string_view name);

// The text form of a value: a text itself, null "", anything else its
// one-line JSON form.
std::string text_of(const json& value);

// "<first> <last>" trimmed, from the two members of `object`; a missing,
// null or otherwise false part counts as empty.
std::string joined_name(const json& object, std::string_view first_key, std::string_view last_key);

// The clock the tools ask for "now" (defaults, windows). Tests install a
// FakeClock; nullptr restores the system clock. Not for concurrent change.
const Clock& tools_clock();
void set_tools_clock(const Clock* clock);

}  // namespace orvane
