// The system's JSON text forms: one serializer used for every JSON text the
// system writes (files, tool results, answers, hashes, query values).
//
// The form: separators ", " and ": " (or "," and ":" when
// compact), indentation by N spaces with "," at line ends, \uXXXX escapes for
// every character outside ASCII (surrogate pairs beyond U+FFFF) unless
// ensure_ascii is off, integers written exactly, reals in the shortest form
// that reads back (14.4, 1e-05, 1e+16, 100.0), NaN/Infinity as "NaN",
// "Infinity", "-Infinity". Invalid UTF-8 inside a string is written as U+FFFD.
// The free functions are pure and thread-safe; the two writers at the end are
// objects of one caller.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

using json = nlohmann::ordered_json;

// Decides, by its name, whether an object member's value is written as a
// fixed text instead (see JsonTextOptions::hide_member).
using MemberFilter = bool (*)(std::string_view name);

struct JsonTextOptions {
  int indent = -1;           // < 0: one line; >= 0: that many spaces per level
  bool ensure_ascii = true;  // false: non-ASCII written as UTF-8 itself
  bool sort_keys = false;    // keys by code point order
  bool compact = false;      // one-line form with "," and ":" (no blanks)
  // When set: the value of every object member, at any depth, whose name it
  // accepts is written as the text `hidden_text` (the member keeps its place).
  MemberFilter hide_member = nullptr;
  const char* hidden_text = "";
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

// Appends the JSON string literal (quotes included, ASCII-only) whose text is
// indent_line_form(line, indent): what dumps_line writes for that text as a
// string value, without building the indented text first. `line` must come
// from dumps_line or JsonLineWriter.
void append_indented_literal(std::string& out, std::string_view line, int indent);

// An object member's name fixed in the caller's code, with the member filter's
// decision for it made once, ahead (at compile time, see fixed_key in the tool
// server): writing it skips both the filter and the escape scan. The name must
// be printable ASCII without '"' or '\\' (the constructor refuses others at
// compile time). `hide` must be what the writer's filter answers for `name`.
struct DecidedKey {
  consteval DecidedKey(std::string_view key_name, bool hide_value)
      : name(key_name), hide(hide_value) {
    for (const char c : key_name) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') throw "a fixed key needs no escape";
    }
  }
  std::string_view name;
  bool hide;
};

// Writes one value in the one-line form (exactly what dumps_line writes for
// the same value) piece by piece, for a caller that builds its answer as it
// goes instead of as a tree: containers are opened and closed, members named
// with key(), and whole values written by the same rules as dumps. The
// member filter applies to every member, the ones named with key() included:
// a hidden member's value is written as `hidden_text` and whatever the caller
// writes for it is dropped. The caller writes one well-formed value
// (key() only directly inside an object, each begin_ closed); the writer does
// not check. Appends to `out`, which must outlive the writer. Not thread-safe.
class JsonLineWriter {
 public:
  explicit JsonLineWriter(std::string& out, MemberFilter hide_member = nullptr,
                          const char* hidden_text = "");

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void key(DecidedKey name);
  // A member named in the code with its value: key(name), then value(v).
  template <class V>
  void member(DecidedKey name, V&& v) {
    key(name);
    value(std::forward<V>(v));
  }

  void value(const json& v);
  void value(const json* v);  // nullptr: null
  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool b);
  void value(int n) { value(static_cast<std::int64_t>(n)); }
  void value(std::int64_t n);
  void value(std::uint64_t n);
  void null();

  std::string& text() { return out_; }

  // Whether `other` writes in exactly this writer's form (the same member
  // filter and hidden text): a value one of them wrote may be copied into the
  // other with written_value.
  bool same_form(MemberFilter hide_member, const char* hidden_text) const;
  MemberFilter member_filter() const { return options_.hide_member; }
  const char* hidden_text() const { return options_.hidden_text; }
  // A whole value already written by a writer of this form, copied in as it
  // stands (after the separator the place needs).
  void written_value(std::string_view text);
  // The same for a value given in pieces, copied in one after the other.
  void written_value(std::initializer_list<std::string_view> pieces);

 private:
  void before_value();

  // True when the call is to be dropped: it writes (part of) a hidden value.
  bool skip_value();
  bool skip_open();
  bool skip_close();

  std::string& out_;
  JsonTextOptions options_;
  std::vector<unsigned char> has_items_;  // per open container: an item was written
  bool after_key_ = false;
  bool skip_next_ = false;  // the next value is a hidden member's
  int skip_depth_ = 0;      // open containers inside a hidden member's value
};

// Builds a json tree through the same calls as JsonLineWriter (one piece of
// code can then give either the text or the tree of a value): take() gives
// the finished value. Keys given twice keep their first position and their
// last value. Not thread-safe.
class JsonTreeWriter {
 public:
  void begin_object() { open(json::object()); }
  void end_object() { stack_.pop_back(); }
  void begin_array() { open(json::array()); }
  void end_array() { stack_.pop_back(); }
  void key(std::string_view name) { key_.assign(name); }
  void key(DecidedKey name) { key_.assign(name.name); }
  template <class V>
  void member(DecidedKey name, V&& v) {
    key(name);
    value(std::forward<V>(v));
  }

  void value(const json& v) { slot() = v; }
  void value(json&& v) { slot() = std::move(v); }
  void value(const json* v) { slot() = v != nullptr ? *v : json(); }
  void value(std::string_view text) { slot() = std::string(text); }
  void value(const std::string& text) { slot() = text; }
  void value(const char* text) { slot() = text; }
  void value(bool b) { slot() = b; }
  void value(int n) { slot() = n; }
  void value(std::int64_t n) { slot() = n; }
  void value(std::uint64_t n) { slot() = n; }
  void null() { slot() = nullptr; }

  json take() { return std::move(root_); }

 private:
  json& slot();
  void open(json empty);

  json root_;
  std::vector<json*> stack_;
  std::string key_;
};

// The value `write` (called with a JsonTreeWriter&) writes, as a tree.
template <class Write>
json write_tree(Write&& write) {
  JsonTreeWriter tree;
  write(tree);
  return tree.take();
}

// Parses JSON text into an ordered_json (a duplicate key keeps its first
// position and its last value). Throws json::parse_error on malformed text.
json parse_json(std::string_view text);

// Like parse_json but returns a discarded value (is_discarded()) instead of
// throwing.
json try_parse_json(std::string_view text);

}  // namespace orvane
