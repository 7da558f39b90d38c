// The JSON text forms, byte for byte against a table of expected texts made
// with an independent serializer (python3's json.dumps, same options).
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvane {
namespace {

struct Row {
  const char* input;
  const char* form;
  const char* expected;
};

// Generated with python3 json.dumps; each row: input, form, expected.
const Row kRows[] = {
    {R"__(null)__", "line", R"__(null)__"},
    {R"__(null)__", "compact", R"__(null)__"},
    {R"__(null)__", "file", R"__(null)__"},
    {R"__(null)__", "tool", R"__(null)__"},
    {R"__(null)__", "raw_sorted", R"__(null)__"},
    {R"__(true)__", "line", R"__(true)__"},
    {R"__(true)__", "compact", R"__(true)__"},
    {R"__(true)__", "file", R"__(true)__"},
    {R"__(true)__", "tool", R"__(true)__"},
    {R"__(true)__", "raw_sorted", R"__(true)__"},
    {R"__(false)__", "line", R"__(false)__"},
    {R"__(false)__", "compact", R"__(false)__"},
    {R"__(false)__", "file", R"__(false)__"},
    {R"__(false)__", "tool", R"__(false)__"},
    {R"__(false)__", "raw_sorted", R"__(false)__"},
    {R"__(0)__", "line", R"__(0)__"},
    {R"__(0)__", "compact", R"__(0)__"},
    {R"__(0)__", "file", R"__(0)__"},
    {R"__(0)__", "tool", R"__(0)__"},
    {R"__(0)__", "raw_sorted", R"__(0)__"},
    {R"__(-0)__", "line", R"__(0)__"},
    {R"__(-0)__", "compact", R"__(0)__"},
    {R"__(-0)__", "file", R"__(0)__"},
    {R"__(-0)__", "tool", R"__(0)__"},
    {R"__(-0)__", "raw_sorted", R"__(0)__"},
    {R"__(9007199254740993)__", "line", R"__(9007199254740993)__"},
    {R"__(9007199254740993)__", "compact", R"__(9007199254740993)__"},
    {R"__(9007199254740993)__", "file", R"__(9007199254740993)__"},
    {R"__(9007199254740993)__", "tool", R"__(9007199254740993)__"},
    {R"__(9007199254740993)__", "raw_sorted", R"__(9007199254740993)__"},
    {R"__(18446744073709551615)__", "line", R"__(18446744073709551615)__"},
    {R"__(18446744073709551615)__", "compact", R"__(18446744073709551615)__"},
    {R"__(18446744073709551615)__", "file", R"__(18446744073709551615)__"},
    {R"__(18446744073709551615)__", "tool", R"__(18446744073709551615)__"},
    {R"__(18446744073709551615)__", "raw_sorted", R"__(18446744073709551615)__"},
    {R"__(-9223372036854775808)__", "line", R"__(-9223372036854775808)__"},
    {R"__(-9223372036854775808)__", "compact", R"__(-9223372036854775808)__"},
    {R"__(-9223372036854775808)__", "file", R"__(-9223372036854775808)__"},
    {R"__(-9223372036854775808)__", "tool", R"__(-9223372036854775808)__"},
    {R"__(-9223372036854775808)__", "raw_sorted", R"__(-9223372036854775808)__"},
    {R"__(14.4)__", "line", R"__(14.4)__"},
    {R"__(14.4)__", "compact", R"__(14.4)__"},
    {R"__(14.4)__", "file", R"__(14.4)__"},
    {R"__(14.4)__", "tool", R"__(14.4)__"},
    {R"__(14.4)__", "raw_sorted", R"__(14.4)__"},
    {R"__(1e-05)__", "line", R"__(1e-05)__"},
    {R"__(1e-05)__", "compact", R"__(1e-05)__"},
    {R"__(1e-05)__", "file", R"__(1e-05)__"},
    {R"__(1e-05)__", "tool", R"__(1e-05)__"},
    {R"__(1e-05)__", "raw_sorted", R"__(1e-05)__"},
    {R"__(0.0001)__", "line", R"__(0.0001)__"},
    {R"__(0.0001)__", "compact", R"__(0.0001)__"},
    {R"__(0.0001)__", "file", R"__(0.0001)__"},
    {R"__(0.0001)__", "tool", R"__(0.0001)__"},
    {R"__(0.0001)__", "raw_sorted", R"__(0.0001)__"},
    {R"__(1e16)__", "line", R"__(1e+16)__"},
    {R"__(1e16)__", "compact", R"__(1e+16)__"},
    {R"__(1e16)__", "file", R"__(1e+16)__"},
    {R"__(1e16)__", "tool", R"__(1e+16)__"},
    {R"__(1e16)__", "raw_sorted", R"__(1e+16)__"},
    {R"__(1e15)__", "line", R"__(1000000000000000.0)__"},
    {R"__(1e15)__", "compact", R"__(1000000000000000.0)__"},
    {R"__(1e15)__", "file", R"__(1000000000000000.0)__"},
    {R"__(1e15)__", "tool", R"__(1000000000000000.0)__"},
    {R"__(1e15)__", "raw_sorted", R"__(1000000000000000.0)__"},
    {R"__(100.0)__", "line", R"__(100.0)__"},
    {R"__(100.0)__", "compact", R"__(100.0)__"},
    {R"__(100.0)__", "file", R"__(100.0)__"},
    {R"__(100.0)__", "tool", R"__(100.0)__"},
    {R"__(100.0)__", "raw_sorted", R"__(100.0)__"},
    {R"__(-0.0)__", "line", R"__(-0.0)__"},
    {R"__(-0.0)__", "compact", R"__(-0.0)__"},
    {R"__(-0.0)__", "file", R"__(-0.0)__"},
    {R"__(-0.0)__", "tool", R"__(-0.0)__"},
    {R"__(-0.0)__", "raw_sorted", R"__(-0.0)__"},
    {R"__(0.1)__", "line", R"__(0.1)__"},
    {R"__(0.1)__", "compact", R"__(0.1)__"},
    {R"__(0.1)__", "file", R"__(0.1)__"},
    {R"__(0.1)__", "tool", R"__(0.1)__"},
    {R"__(0.1)__", "raw_sorted", R"__(0.1)__"},
    {R"__(1.5e300)__", "line", R"__(1.5e+300)__"},
    {R"__(1.5e300)__", "compact", R"__(1.5e+300)__"},
    {R"__(1.5e300)__", "file", R"__(1.5e+300)__"},
    {R"__(1.5e300)__", "tool", R"__(1.5e+300)__"},
    {R"__(1.5e300)__", "raw_sorted", R"__(1.5e+300)__"},
    {R"__(5e-324)__", "line", R"__(5e-324)__"},
    {R"__(5e-324)__", "compact", R"__(5e-324)__"},
    {R"__(5e-324)__", "file", R"__(5e-324)__"},
    {R"__(5e-324)__", "tool", R"__(5e-324)__"},
    {R"__(5e-324)__", "raw_sorted", R"__(5e-324)__"},
    {R"__(123456789.125)__", "line", R"__(123456789.125)__"},
    {R"__(123456789.125)__", "compact", R"__(123456789.125)__"},
    {R"__(123456789.125)__", "file", R"__(123456789.125)__"},
    {R"__(123456789.125)__", "tool", R"__(123456789.125)__"},
    {R"__(123456789.125)__", "raw_sorted", R"__(123456789.125)__"},
    {R"__(2.5)__", "line", R"__(2.5)__"},
    {R"__(2.5)__", "compact", R"__(2.5)__"},
    {R"__(2.5)__", "file", R"__(2.5)__"},
    {R"__(2.5)__", "tool", R"__(2.5)__"},
    {R"__(2.5)__", "raw_sorted", R"__(2.5)__"},
    {R"__(1e22)__", "line", R"__(1e+22)__"},
    {R"__(1e22)__", "compact", R"__(1e+22)__"},
    {R"__(1e22)__", "file", R"__(1e+22)__"},
    {R"__(1e22)__", "tool", R"__(1e+22)__"},
    {R"__(1e22)__", "raw_sorted", R"__(1e+22)__"},
    {R"__(3.14159)__", "line", R"__(3.14159)__"},
    {R"__(3.14159)__", "compact", R"__(3.14159)__"},
    {R"__(3.14159)__", "file", R"__(3.14159)__"},
    {R"__(3.14159)__", "tool", R"__(3.14159)__"},
    {R"__(3.14159)__", "raw_sorted", R"__(3.14159)__"},
    {R"__(-1e-7)__", "line", R"__(-1e-07)__"},
    {R"__(-1e-7)__", "compact", R"__(-1e-07)__"},
    {R"__(-1e-7)__", "file", R"__(-1e-07)__"},
    {R"__(-1e-7)__", "tool", R"__(-1e-07)__"},
    {R"__(-1e-7)__", "raw_sorted", R"__(-1e-07)__"},
    {R"__(0.30000000000000004)__", "line", R"__(0.30000000000000004)__"},
    {R"__(0.30000000000000004)__", "compact", R"__(0.30000000000000004)__"},
    {R"__(0.30000000000000004)__", "file", R"__(0.30000000000000004)__"},
    {R"__(0.30000000000000004)__", "tool", R"__(0.30000000000000004)__"},
    {R"__(0.30000000000000004)__", "raw_sorted", R"__(0.30000000000000004)__"},
    {R"__(1.7976931348623157e308)__", "line", R"__(1.7976931348623157e+308)__"},
    {R"__(1.7976931348623157e308)__", "compact", R"__(1.7976931348623157e+308)__"},
    {R"__(1.7976931348623157e308)__", "file", R"__(1.7976931348623157e+308)__"},
    {R"__(1.7976931348623157e308)__", "tool", R"__(1.7976931348623157e+308)__"},
    {R"__(1.7976931348623157e308)__", "raw_sorted", R"__(1.7976931348623157e+308)__"},
    {R"__("")__", "line", R"__("")__"},
    {R"__("")__", "compact", R"__("")__"},
    {R"__("")__", "file", R"__("")__"},
    {R"__("")__", "tool", R"__("")__"},
    {R"__("")__", "raw_sorted", R"__("")__"},
    {R"__("plain")__", "line", R"__("plain")__"},
    {R"__("plain")__", "compact", R"__("plain")__"},
    {R"__("plain")__", "file", R"__("plain")__"},
    {R"__("plain")__", "tool", R"__("plain")__"},
    {R"__("plain")__", "raw_sorted", R"__("plain")__"},
    {R"__("quote \" backslash \\ slash /")__", "line", R"__("quote \" backslash \\ slash /")__"},
    {R"__("quote \" backslash \\ slash /")__", "compact", R"__("quote \" backslash \\ slash /")__"},
    {R"__("quote \" backslash \\ slash /")__", "file", R"__("quote \" backslash \\ slash /")__"},
    {R"__("quote \" backslash \\ slash /")__", "tool", R"__("quote \" backslash \\ slash /")__"},
    {R"__("quote \" backslash \\ slash /")__", "raw_sorted",
     R"__("quote \" backslash \\ slash /")__"},
    {R"__("\b\f\n\r\t\u0001\u001f\u007f")__", "line", R"__("\b\f\n\r\t\u0001\u001f\u007f")__"},
    {R"__("\b\f\n\r\t\u0001\u001f\u007f")__", "compact", R"__("\b\f\n\r\t\u0001\u001f\u007f")__"},
    {R"__("\b\f\n\r\t\u0001\u001f\u007f")__", "file", R"__("\b\f\n\r\t\u0001\u001f\u007f")__"},
    {R"__("\b\f\n\r\t\u0001\u001f\u007f")__", "tool", R"__("\b\f\n\r\t\u0001\u001f\u007f")__"},
    {R"__("\b\f\n\r\t\u0001\u001f\u007f")__", "raw_sorted", R"__("\b\f\n\r\t\u0001\u001f")__"},
    {R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__", "line",
     R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__"},
    {R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__", "compact",
     R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__"},
    {R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__", "file",
     R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__"},
    {R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__", "tool",
     R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__"},
    {R"__("caf\u00e9 \u2013 \u2014 \u00b7 \u2028")__", "raw_sorted", R"__("café – — ·  ")__"},
    {R"__("\ud83d\ude00 astral")__", "line", R"__("\ud83d\ude00 astral")__"},
    {R"__("\ud83d\ude00 astral")__", "compact", R"__("\ud83d\ude00 astral")__"},
    {R"__("\ud83d\ude00 astral")__", "file", R"__("\ud83d\ude00 astral")__"},
    {R"__("\ud83d\ude00 astral")__", "tool", R"__("\ud83d\ude00 astral")__"},
    {R"__("\ud83d\ude00 astral")__", "raw_sorted", R"__("😀 astral")__"},
    {R"__("\u4e2d\u6587")__", "line", R"__("\u4e2d\u6587")__"},
    {R"__("\u4e2d\u6587")__", "compact", R"__("\u4e2d\u6587")__"},
    {R"__("\u4e2d\u6587")__", "file", R"__("\u4e2d\u6587")__"},
    {R"__("\u4e2d\u6587")__", "tool", R"__("\u4e2d\u6587")__"},
    {R"__("\u4e2d\u6587")__", "raw_sorted", R"__("中文")__"},
    {R"__([])__", "line", R"__([])__"},
    {R"__([])__", "compact", R"__([])__"},
    {R"__([])__", "file", R"__([])__"},
    {R"__([])__", "tool", R"__([])__"},
    {R"__([])__", "raw_sorted", R"__([])__"},
    {R"__({})__", "line", R"__({})__"},
    {R"__({})__", "compact", R"__({})__"},
    {R"__({})__", "file", R"__({})__"},
    {R"__({})__", "tool", R"__({})__"},
    {R"__({})__", "raw_sorted", R"__({})__"},
    {R"__([[]])__", "line", R"__([[]])__"},
    {R"__([[]])__", "compact", R"__([[]])__"},
    {R"__([[]])__", "file", R"__([
 []
])__"},
    {R"__([[]])__", "tool", R"__([
  []
])__"},
    {R"__([[]])__", "raw_sorted", R"__([[]])__"},
    {R"__({"a": {}})__", "line", R"__({"a": {}})__"},
    {R"__({"a": {}})__", "compact", R"__({"a":{}})__"},
    {R"__({"a": {}})__", "file", R"__({
 "a": {}
})__"},
    {R"__({"a": {}})__", "tool", R"__({
  "a": {}
})__"},
    {R"__({"a": {}})__", "raw_sorted", R"__({"a": {}})__"},
    {R"__([1, [2, [3, {"x": []}]]])__", "line", R"__([1, [2, [3, {"x": []}]]])__"},
    {R"__([1, [2, [3, {"x": []}]]])__", "compact", R"__([1,[2,[3,{"x":[]}]]])__"},
    {R"__([1, [2, [3, {"x": []}]]])__", "file", R"__([
 1,
 [
  2,
  [
   3,
   {
    "x": []
   }
  ]
 ]
])__"},
    {R"__([1, [2, [3, {"x": []}]]])__", "tool", R"__([
  1,
  [
    2,
    [
      3,
      {
        "x": []
      }
    ]
  ]
])__"},
    {R"__([1, [2, [3, {"x": []}]]])__", "raw_sorted", R"__([1, [2, [3, {"x": []}]]])__"},
    {R"__({"b": 1, "a": [true, null, 1.0], "\u00e9": "\u00e9", "A": {"z": 2, "y": [{}]}})__",
     "line",
     R"__({"b": 1, "a": [true, null, 1.0], "\u00e9": "\u00e9", "A": {"z": 2, "y": [{}]}})__"},
    {R"__({"b": 1, "a": [true, null, 1.0], "\u00e9": "\u00e9", "A": {"z": 2, "y": [{}]}})__",
     "compact", R"__({"b":1,"a":[true,null,1.0],"\u00e9":"\u00e9","A":{"z":2,"y":[{}]}})__"},
    {R"__({"b": 1, "a": [true, null, 1.0], "\u00e9": "\u00e9", "A": {"z": 2, "y": [{}]}})__",
     "file", R"__({
 "b": 1,
 "a": [
  true,
  null,
  1.0
 ],
 "\u00e9": "\u00e9",
 "A": {
  "z": 2,
  "y": [
   {}
  ]
 }
})__"},
    {R"__({"b": 1, "a": [true, null, 1.0], "\u00e9": "\u00e9", "A": {"z": 2, "y": [{}]}})__",
     "tool", R"__({
  "b": 1,
  "a": [
    true,
    null,
    1.0
  ],
  "\u00e9": "\u00e9",
  "A": {
    "z": 2,
    "y": [
      {}
    ]
  }
})__"},
    {R"__({"b": 1, "a": [true, null, 1.0], "\u00e9": "\u00e9", "A": {"z": 2, "y": [{}]}})__",
     "raw_sorted", R"__({"A": {"y": [{}], "z": 2}, "a": [true, null, 1.0], "b": 1, "é": "é"})__"},
    {R"__({"amounts": [100, -250, 0], "note": "Snack \u2014 Sat\u00b7", "nested": {"k": "v"}})__",
     "line",
     R"__({"amounts": [100, -250, 0], "note": "Snack \u2014 Sat\u00b7", "nested": {"k": "v"}})__"},
    {R"__({"amounts": [100, -250, 0], "note": "Snack \u2014 Sat\u00b7", "nested": {"k": "v"}})__",
     "compact",
     R"__({"amounts":[100,-250,0],"note":"Snack \u2014 Sat\u00b7","nested":{"k":"v"}})__"},
    {R"__({"amounts": [100, -250, 0], "note": "Snack \u2014 Sat\u00b7", "nested": {"k": "v"}})__",
     "file", R"__({
 "amounts": [
  100,
  -250,
  0
 ],
 "note": "Snack \u2014 Sat\u00b7",
 "nested": {
  "k": "v"
 }
})__"},
    {R"__({"amounts": [100, -250, 0], "note": "Snack \u2014 Sat\u00b7", "nested": {"k": "v"}})__",
     "tool", R"__({
  "amounts": [
    100,
    -250,
    0
  ],
  "note": "Snack \u2014 Sat\u00b7",
  "nested": {
    "k": "v"
  }
})__"},
    {R"__({"amounts": [100, -250, 0], "note": "Snack \u2014 Sat\u00b7", "nested": {"k": "v"}})__",
     "raw_sorted",
     R"__({"amounts": [100, -250, 0], "nested": {"k": "v"}, "note": "Snack — Sat·"})__"},
};

std::string render(const json& value, const std::string& form) {
  if (form == "line") return dumps_line(value);
  if (form == "compact") return dumps_compact(value);
  if (form == "file") return dumps_file(value);
  if (form == "tool") return dumps_tool(value);
  JsonTextOptions raw_sorted;
  raw_sorted.ensure_ascii = false;
  raw_sorted.sort_keys = true;
  return dumps(value, raw_sorted);
}

TEST(JsonText, MatchesPythonByteForByte) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.form) + " of " + row.input);
    EXPECT_EQ(render(parse_json(row.input), row.form), row.expected);
  }
}

TEST(JsonText, NonFiniteAndInvalidUtf8) {
  EXPECT_EQ(dumps_line(json(std::numeric_limits<double>::quiet_NaN())), "NaN");
  EXPECT_EQ(dumps_line(json(-std::numeric_limits<double>::infinity())), "-Infinity");
  // Invalid bytes (a lone continuation byte, a truncated sequence, an encoded
  // surrogate) become U+FFFD rather than corrupting the output.
  EXPECT_EQ(dumps_line(json(std::string("a\x80"
                                        "b\xe2\x82"
                                        "c\xed\xa0\x80"))),
            R"("a\ufffdb\ufffd\ufffdc\ufffd\ufffd\ufffd")");
  JsonTextOptions raw;
  raw.ensure_ascii = false;
  EXPECT_EQ(dumps(json(std::string("x\xff")), raw), "\"x\xef\xbf\xbd\"");
}

TEST(JsonText, ParseKeepsFirstPositionOfDuplicateKeyWithLastValue) {
  const json v = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(dumps_line(v), R"({"a": 3, "b": 2})");
  EXPECT_TRUE(try_parse_json("{oops").is_discarded());
}

}  // namespace
namespace {

TEST(JsonText, IndentLineFormWritesWhatTheIndentedFormWrites) {
  for (const char* text : {
           "null",
           "1",
           "\"a, b: [c] {d}\"",
           "[]",
           "{}",
           "[[]]",
           "[{}]",
           "{\"a\": {}}",
           R"({"a": [1, 2.5, -3e+20, true, null], "b": {"c": {"d": []}}, "e": "x"})",
           R"([{"q": "say \"hi\", {ok}: [1]"}, "back\\slash", "tab\t", "\u00e9\ud83d\ude00"])",
           R"({"": "", "k": [[], {}, [[1]]]})",
       }) {
    SCOPED_TRACE(text);
    const json value = parse_json(text);
    for (int indent : {1, 2, 4}) {
      JsonTextOptions options;
      options.indent = indent;
      EXPECT_EQ(indent_line_form(dumps_line(value), indent), dumps(value, options));
      // The same text as a string literal, as the one-line form writes it.
      std::string literal = "prefix ";
      append_indented_literal(literal, dumps_line(value), indent);
      EXPECT_EQ(literal, "prefix " + dumps_line(json(dumps(value, options))));
    }
  }
  // Long strings and deep nesting cross the writer's chunks and its growth.
  json deep = std::string(300, 'x') + "\"\\" + std::string(200, 'y');
  for (int i = 0; i < 60; ++i) deep = json{{"k", json::array({deep, i, "v"})}};
  std::string literal;
  append_indented_literal(literal, dumps_line(deep), 2);
  EXPECT_EQ(literal, dumps_line(json(dumps_tool(deep))));
}

bool hides_secret(std::string_view name) { return name == "secret"; }

// One value written through the given writer: members with escapes and
// non-ASCII, whole values, a hidden member named by the caller and one
// inside a whole value, numbers of every kind.
template <class Out>
void write_sample(Out& out) {
  out.begin_object();
  out.key("text");
  out.value("say \"hi\" \xc3\xa9\n");
  out.key(DecidedKey("n", false));  // fixed names with the filter's decision made ahead
  out.value(-3);
  out.key("big");
  out.value(std::uint64_t{18446744073709551615u});
  out.key("flag");
  out.value(false);
  out.key("none");
  out.null();
  out.key("absent");
  out.value(static_cast<const json*>(nullptr));
  out.key("whole");
  out.value(parse_json(R"({"a": [1, 2.5], "secret": {"x": 1}, "b": "\u00e9"})"));
  out.key(DecidedKey("secret", true));
  out.begin_array();
  out.value(1);
  out.begin_object();
  out.key("deep");
  out.value("gone");
  out.end_object();
  out.end_array();
  out.key("list");
  out.begin_array();
  out.begin_array();
  out.end_array();
  out.begin_object();
  out.end_object();
  out.value(std::string("s"));
  out.end_array();
  out.end_object();
}

TEST(JsonText, LineWriterWritesWhatTheTreeWriterBuilds) {
  JsonTreeWriter tree;
  write_sample(tree);
  const json built = tree.take();
  EXPECT_EQ(built["secret"], parse_json(R"([1, {"deep": "gone"}])"));

  std::string plain;
  JsonLineWriter unfiltered(plain);
  write_sample(unfiltered);
  EXPECT_EQ(plain, dumps_line(built));

  // With a filter, every member it names is hidden: the caller's own and
  // those inside whole values, the rest of the text unchanged.
  std::string hidden;
  JsonLineWriter filtered(hidden, hides_secret, "(h)");
  write_sample(filtered);
  json expected = built;
  expected["whole"]["secret"] = "(h)";
  expected["secret"] = "(h)";
  EXPECT_EQ(hidden, dumps_line(expected));
  JsonTextOptions options;
  options.hide_member = hides_secret;
  options.hidden_text = "(h)";
  EXPECT_EQ(dumps(built, options), hidden);
}

}  // namespace
}  // namespace orvane
