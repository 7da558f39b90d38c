/*
 * Turns loosely shaped JSON into lists, members, identifier texts and yes/no answers without
 * changing its input. List handling has a copying form and a by-reference form that follow the
 * same selection rule, and member lookups come as a pointer, a reference or a copy. The
 * by-reference results point into the caller's value, so that value must outlive them.
 */
#include "common/json_util.h"

namespace orvane {

json as_list(const json& value) {
  if (value.is_null()) return json::array();
  if (value.is_array()) return value;
  if (value.is_object()) {
    for (const char* key : {"data", "results", "items", "teams", "messages"}) {
      auto it = value.find(key);
      if (it != value.end() && it->is_array()) return *it;
    }
  }
  return json::array({value});
}

ListView::ListView(const json& value) {
  const json* list = &value;
  if (value.is_object()) {
    // Keep these keys and their order the same as in as_list, or the two will pick different
    // members from one object.
    for (const char* key : {"data", "results", "items", "teams", "messages"}) {
      auto it = value.find(key);
      if (it != value.end() && it->is_array()) {
        list = &*it;
        break;
      }
    }
  }
  if (list->is_array()) {
    const auto& items = list->get_ref<const json::array_t&>();
    first_ = items.data();
    last_ = items.data() + items.size();
  } else if (!list->is_null()) {
    // A lone value becomes a one-item range over itself. Null sets neither pointer, so both stay
    // nullptr and the range is empty.
    first_ = list;
    last_ = list + 1;
  }
}

const json* first_present(const json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const json* value = find_member(object, key);
    if (value == nullptr || value->is_null()) continue;
    if (value->is_string() && value->get_ref<const std::string&>().empty()) continue;
    return value;
  }
  return nullptr;
}

json first(const json& object, std::initializer_list<std::string_view> keys, const json& fallback) {
  const json* value = first_present(object, keys);
  return value != nullptr ? *value : fallback;
}

bool truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return value.get<double>() != 0.0;
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
      return !value.empty();
  }
  return false;
}

std::string id_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Handled before dumps_line, which would give the text of a JSON null instead of "".
  if (value.is_null()) return "";
  return dumps_line(value);
}

std::string id_text_of(const json& object, std::string_view key) {
  return id_text(json_member(object, key));
}

bool json_text_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" doesn't end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // In {"a": [{"b": []}]} the openers take depth to 1, 2, 3 and 4, so limit 3 returns true at
      // the innermost list and limit 4 never does.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

const json* find_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const auto& [name, value] : object.get_ref<const json::object_t&>()) {
    if (name == key) return &value;
  }
  return nullptr;
}

const json* find_member_at(const json& object, json::const_iterator& hint, std::string_view key) {
  // The postfix step returns the matched member and leaves the hint on the next one; a miss leaves
  // the hint where it was.
  if (hint != object.end() && hint.key() == key) return &*hint++;
  return find_member(object, key);
}

bool equal_ignoring_key_order(const json& a, const json& b) {
  if (a.is_object() && b.is_object()) {
    // With equal sizes and unique keys, finding each key of a in b is enough; b can't hold an
    // extra one.
    if (a.size() != b.size()) return false;
    auto hint = b.begin();
    for (auto it = a.begin(); it != a.end(); ++it) {
      const json* other = find_member_at(b, hint, it.key());
      if (!other || !equal_ignoring_key_order(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal_ignoring_key_order(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

bool is_integer_in(const json& value, std::int64_t lo, std::int64_t hi) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // Compared as unsigned first, because 18446744073709551615 cast to a signed type would become
    // -1 and could pass a range that includes -1.
    return v <= static_cast<std::uint64_t>(hi) && static_cast<std::int64_t>(v) >= lo;
  }
  const auto v = value.get<std::int64_t>();
  return v >= lo && v <= hi;
}

const json& json_member(const json& object, std::string_view key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace orvane
