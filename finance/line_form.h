// The stored one-line form of a JSON text, made straight from the text: the
// bytes dumps(value, {.ensure_ascii = false}) writes for the value the text
// parses to (", " and ": ", non-ASCII as itself, keys in their order), without
// building the value. Plain strings and integers are copied as they stand;
// a string with escapes and a real number are read by read_json_fast and
// written by dumps, one token at a time, so every byte is theirs.
//
// On the way it notes where, in the form, the values along one path of
// object keys lie, and each element when the path ends at an array: a save
// finds its state and each of its entries without a parse.
//
// std::nullopt for any text read_json_fast would not read as it stands, and
// for an object that repeats a key or holds more than 64 keys (the parser
// then decides: a repeated key keeps its first place and its last value).
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::finance {

struct Span {
  std::size_t begin = 0, end = 0;
  std::size_t size() const { return end - begin; }
};

struct LineForm {
  std::string text;         // the one-line form
  std::vector<Span> path;   // path[k]: the value under the first k + 1 keys of the path
  std::size_t found = 0;    // how many keys of the path were found, one inside the other
  std::size_t depth = 0;    // the deepest nesting of arrays and objects (a scalar: 0)
  std::vector<Span> items;  // the elements, when the whole path leads to an array
  // The part of `text` that `span` covers.
  std::string_view at(Span span) const {
    return std::string_view(text).substr(span.begin, span.size());
  }
};

// `known`: forms of elements that may stand at the path's end, in order
// (a save's entries, for reading the stored state they follow). An element
// of the text that is, byte for byte, the known form at its place is taken
// as it stands, without reading it again.
std::optional<LineForm> line_form(std::string_view text, std::span<const std::string_view> path,
                                  std::span<const std::string_view> known = {});

// line_form() of a text that is its own form already (a stored state), read
// in place: the result's `text` is left empty and its spans are places in
// `text` itself, so nothing is copied. std::nullopt when the text is not its
// own form (line_form() then writes the form).
std::optional<LineForm> own_line_form(std::string_view text, std::span<const std::string_view> path,
                                      std::span<const std::string_view> known = {});

}  // namespace orvane::finance
