// Small helpers over JSON values shared by the service layer and the assistant.
#pragma once

#include "common/json_text.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvane {

// `_as_list`: null -> []; a list unchanged; an object -> the value of the first
// of its members data, results, items, teams, messages (in that order) that is
// a list, else [object]; any other value -> [value].
json as_list(const json& value);

// `_first`: the value of the first listed key present in `object` with a value
// other than null and "" (0, false, [] and {} count as values); else `fallback`.
// A non-object `object` gives `fallback`.
json first(const json& object, std::initializer_list<std::string_view> keys,
           const json& fallback = nullptr);

// The member `key` of `object`, or a null value when `object` is not an
// object or lacks it. The reference stays valid while `object` does.
const json& json_member(const json& object, std::string_view key);

// Python's truth value of a JSON value: null, false, 0, 0.0, "", [] and {}
// are false; everything else is true.
bool truthy(const json& value);

// The text form used to compare identifiers: a string as itself, a number in
// its JSON form, null as "", anything else as its compact JSON text.
std::string id_text(const json& value);

}  // namespace orvane
