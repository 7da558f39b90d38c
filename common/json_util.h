// Small helpers over JSON values shared by the service layer and the assistant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace orvane {

// A value as a list: null -> []; a list unchanged; an object -> the value of the first
// of its members data, results, items, teams, messages (in that order) that is
// a list, else [object]; any other value -> [value].
json as_list(const json& value);

// The items of as_list(value) by reference, without copying them: a range
// over `value`'s own storage, valid while `value` lives and is not changed.
// Never bind it to the result of a call that returns a json by value.
class ListView {
 public:
  explicit ListView(const json& value);
  const json* begin() const { return first_; }
  const json* end() const { return last_; }
  std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
  bool empty() const { return first_ == last_; }

 private:
  const json* first_ = nullptr;
  const json* last_ = nullptr;
};
inline ListView list_view(const json& value) { return ListView(value); }

// The value of the first listed key present in `object` with a value
// other than null and "" (0, false, [] and {} count as values); else `fallback`.
// A non-object `object` gives `fallback`.
json first(const json& object, std::initializer_list<std::string_view> keys,
           const json& fallback = nullptr);

// The value `first` would give, by reference into `object` (nullptr when no
// key qualifies): for a caller that only reads or writes the value out.
const json* first_present(const json& object, std::initializer_list<std::string_view> keys);

// The member `key` of `object`, or a null value when `object` is not an
// object or lacks it. The reference stays valid while `object` does.
const json& json_member(const json& object, std::string_view key);

// The member `key` of `object`, or nullptr when `object` is not an object or
// lacks it (tells an absent member from a null one). The lookup compares the
// object's own keys: no key text is built.
const json* find_member(const json& object, std::string_view key);

// Like find_member, trying the position `hint` (an iterator of `object`, or
// its end) first and moving it one past a hit there: objects that are copies
// of each other keep their key order, so walking one while looking keys up in
// the other mostly hits at the hint.
const json* find_member_at(const json& object, json::const_iterator& hint, std::string_view key);

// Equality of JSON values with objects compared as sets of members (key order
// carries no meaning), lists in order, numbers by value (1 equals 1.0), and a
// boolean never equal to a number.
bool equal_ignoring_key_order(const json& a, const json& b);

// Whether `value` is an integer (never a boolean or a real) within [lo, hi].
bool is_integer_in(const json& value, std::int64_t lo, std::int64_t hi);

// The one truth test of a JSON value: null, false, 0, 0.0, "", [] and {}
// are false; everything else is true (a blank text " " and "0" included).
bool truthy(const json& value);

// Whether JSON text nests lists and objects deeper than `limit` levels ("[]"
// is one level; brackets inside strings don't count). Exact for valid JSON,
// one pass without recursion, so it runs before the text is parsed: a value
// nested too deep is refused before anything builds, copies or compares it.
bool json_text_deeper_than(std::string_view text, std::size_t limit);

// The text form used to compare identifiers: a string as itself, a number in
// its JSON form, null as "", anything else as its compact JSON text.
std::string id_text(const json& value);

// id_text of the member `key` of `object`: "" when `object` is not an
// object or the member is absent or null.
std::string id_text_of(const json& object, std::string_view key);

}  // namespace orvane
