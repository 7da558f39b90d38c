#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

// Same kind, same number kind, same members in the same order, all the way
// down (operator== would take 5 and 5u, or {a,b} and {b,a}, as equal).
bool identical(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto i = a.begin(), j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !identical(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (!identical(a[k], b[k])) return false;
    }
    return true;
  }
  if (a.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return std::signbit(x) == std::signbit(y) && x == y;
  }
  return a == b;
}

// The fast reader accepts only what nlohmann accepts, with nlohmann's value;
// and the public readers give nlohmann's answer either way.
void expect_as_nlohmann(const std::string& text) {
  SCOPED_TRACE(text.substr(0, 200));
  json reference = json::parse(text.begin(), text.end(), nullptr, false);
  auto fast = read_json_fast(text);
  if (fast) {
    ASSERT_FALSE(reference.is_discarded()) << "accepted what nlohmann refuses";
    EXPECT_TRUE(identical(*fast, reference)) << dumps(*fast) << " vs " << dumps(reference);
  }
  json answer = try_parse_json(text);
  EXPECT_EQ(answer.is_discarded(), reference.is_discarded());
  if (!reference.is_discarded()) {
    EXPECT_TRUE(identical(answer, reference));
  }
}

// Texts of every kind: values, number kinds, repeated keys, strings with
// escapes and UTF-8, and malformed ones.
const std::vector<std::string>& reader_cases() {
  static const std::vector<std::string> cases = {
      // values and number kinds
      "0",
      "-0",
      "7",
      "-7",
      "0.0",
      "-0.0",
      "1.5",
      "1e5",
      "1E+5",
      "1e-5",
      "2.5e-3",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "1e400",
      "-1e400",
      "1e-400",
      "123456789012345678901234567890",
      "true",
      "false",
      "null",
      " [ 1 , 2 ] ",
      "\t{}\r\n",
      "[]",
      "{}",
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      // a repeated key: first place, last value
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"a":[2]})",
      // objects and arrays read inside others, repeated keys at every level
      R"({"a":{"a":1,"b":{"a":2,"a":3},"a":[{"b":1},{"b":2,"b":[3,{"c":4}]}]},"b":2,"a":4})",
      R"([[1,[2,[3]],4],{"x":[5,{"y":6}],"x":7},[],{},8])",
      // strings: escapes, surrogates, UTF-8, control bytes
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0000\u001f\u00e9\u2014\uFFFF")",
      R"("\ud83d\ude00")",
      R"("\ud83d")",
      R"("\ude00")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\u12")",
      R"("\x")",
      "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\"",
      "\"\xc3\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xe0\x80\xaf\"",
      "\"\xff\"",
      "\"a\x01b\"",
      "\"\x7f\"",
      "\"tab\tin\"",
      // malformed
      "",
      " ",
      "01",
      "-",
      "-a",
      "1.",
      ".5",
      "1e",
      "1e+",
      "+1",
      "[1,]",
      "[1 2]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{a:1}",
      "[",
      "]",
      "{",
      "\"open",
      "tru",
      "nul",
      "truex",
      "[1]x",
      "[1] [2]",
      "\xef\xbb\xbf{}",
      "[NaN]",
      "[Infinity]",
      "// c\n1",
      "{\"a\":1}}",
      std::string("[1\0]", 4),
      std::string(600, '[') + std::string(600, ']'),
  };
  return cases;
}

TEST(JsonReader, GivesNlohmannsValueOrDeclines) {
  for (const auto& text : reader_cases()) expect_as_nlohmann(text);
}

// A skipped member's value is read by the same rules, so a text is declined
// exactly when the plain reader declines it; a value given is the plain
// reader's with the skipped top-level members null, nothing else changed.
TEST(JsonReader, SkippedMembersAreCheckedButStandAsNull) {
  const std::vector<std::string_view> skipped = {"a", "c"};
  for (const auto& text : reader_cases()) {
    for (const std::string& whole :
         {text, R"({"a":)" + text + R"(,"b":)" + text + "}",
          R"({"b":{"a":)" + text + R"(},"c":[)" + text + R"(],"a":2})",
          std::string(510, '[') + R"({"a":)" + text + "}" + std::string(510, ']')}) {
      SCOPED_TRACE(whole.substr(0, 200));
      const auto plain = read_json_fast(whole);
      const auto read = read_json_fast_skipping(whole, skipped);
      ASSERT_EQ(read.has_value(), plain.has_value());
      if (!plain) continue;
      json expected = *plain;
      if (expected.is_object()) {
        for (const auto name : skipped) {
          if (expected.contains(name)) expected[std::string(name)] = nullptr;
        }
      }
      EXPECT_TRUE(identical(*read, expected)) << dumps(*read) << " vs " << dumps(expected);
    }
  }
  // Nesting counts inside a skipped value as anywhere else.
  const std::string deep = R"({"a":)" + std::string(511, '[') + std::string(511, ']') + "}";
  EXPECT_TRUE(read_json_fast_skipping(deep, skipped).has_value());
  const std::string deeper = R"({"a":)" + std::string(512, '[') + std::string(512, ']') + "}";
  EXPECT_FALSE(read_json_fast(deeper).has_value());
  EXPECT_FALSE(read_json_fast_skipping(deeper, skipped).has_value());
}

TEST(JsonReader, MutatedDocumentsMatchNlohmann) {
  const std::string base =
      R"({"version": 1, "players": [{"id": "p1", "name": "B\u00e9a"}, {"id": "p2", "name": "Ann"}],)"
      R"( "budget": {"League Fees": 0, "Coach Travel \u2014 Fuel": 1500}, "book": {"entries": [)"
      R"({"id": "o1", "type": "opening", "amount": 10000, "date": "2025-01-01", "account": "Bank"},)"
      R"( {"id": "e1", "amount": -2.5e3, "allocations": [{"playerId": "p1", "amount": 0}],)"
      R"( "receiptRequired": true, "imported": null, "note": "caf)"
      "\xc3\xa9"
      R"( \"x\"\n"}]}})";
  expect_as_nlohmann(base);
  const std::string alphabet = "{}[],:\"\\ 0123456789.-+eEtrufalsn\x80\xc3\xa9u";
  std::mt19937 random(20251221);
  for (int round = 0; round < 4000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          text.erase(at, 1 + random() % 3);
          break;
        default:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
      }
      if (text.empty()) text.push_back('x');
    }
    expect_as_nlohmann(text);
    if (HasFailure()) return;
  }
}

// Strings are scanned eight bytes at a time: whatever ends a plain run (a
// quote, a backslash, a control byte, a UTF-8 lead byte, good or bad) must be
// seen at every place in a word, and near the end of the text.
TEST(JsonReader, StringRunsEndAtEveryOffset) {
  const std::vector<std::string> stops = {
      "\"",       "\\n",          "\\u00e9",          "\x01", "\x1f", "\x7f",
      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3", "\xff", "\xed\xa0\x80"};
  for (const auto& stop : stops) {
    for (std::size_t before = 0; before <= 17; ++before) {
      const std::string text = std::string(before, 'a') + stop + std::string(17 - before, 'b');
      expect_as_nlohmann("\"" + text + "\"");
      expect_as_nlohmann("[\"" + text + "\",{\"" + text + "\":1}]");
      expect_as_nlohmann("\"" + std::string(before, 'a') + stop);  // unterminated
    }
  }
}

// Indented lines are skipped a word of spaces at a time: lines of every
// width, blanks of other kinds among them, and the text's last bytes.
TEST(JsonReader, IndentOfEveryWidth) {
  for (std::size_t width = 0; width <= 17; ++width) {
    const std::string indent(width, ' ');
    expect_as_nlohmann("[\n" + indent + "1,\n" + indent + "\t\r 2,\n" + indent + "{\n" + indent +
                       "\"a\" :\n" + indent + "\"b\"}\n" + indent + "]\n" + indent);
    expect_as_nlohmann("{\n" + indent + "x}");
    expect_as_nlohmann("\n" + indent);
  }
}

}  // namespace
}  // namespace orvane
