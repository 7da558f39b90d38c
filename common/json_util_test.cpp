/*
 * Checks the JSON helpers mostly through tables of inputs and expected results, with SCOPED_TRACE
 * naming the row that failed. Inputs are largely written as JSON text and parsed, so number kinds
 * and key order come from the parser. The list view is checked against the copying list function,
 * which has its own table of fixed results.
 */
#include "common/json_util.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(JsonUtil, AsList) {
  const std::pair<const char*, const char*> rows[] = {
      {"null", "[]"},
      {"[1, 2]", "[1, 2]"},
      {R"({"data": [1]})", "[1]"},
      {R"({"data": {"x": 1}, "results": [2]})", "[2]"},  // data not a list: next member
      {R"({"messages": [3], "items": [4]})", "[4]"},     // items comes before messages
      {R"({"teams": []})", "[]"},
      {R"({"id": 5})", R"([{"id": 5}])"},
      {"7", "[7]"},
      {R"("text")", R"(["text"])"},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    // Compares text, so the expected column must use the spacing dumps_line writes, with a blank
    // after each comma and colon.
    EXPECT_EQ(dumps_line(as_list(parse_json(in))), out);
  }
}

TEST(JsonUtil, FirstSkipsNullAndEmptyTextOnly) {
  const json obj = parse_json(R"({"a": null, "b": "", "c": 0, "d": false, "e": [], "f": "x"})");
  // Null "a" and empty "b" are passed over, and the 0 in "c" is taken because only null and "" are
  // skipped.
  EXPECT_EQ(first(obj, {"a", "b", "c"}), json(0));
  EXPECT_EQ(first(obj, {"d", "f"}), json(false));
  EXPECT_EQ(first(obj, {"e"}), json::array());
  EXPECT_EQ(first(obj, {"a", "b", "missing"}), json(nullptr));
  EXPECT_EQ(first(obj, {"a"}, "fallback"), json("fallback"));
  // A list has no members, so the fallback comes back even though the value isn't null.
  EXPECT_EQ(first(json::array(), {"a"}, 1), json(1));
}

TEST(JsonUtil, TruthyFalseOnlyForNullFalseZeroAndEmpty) {
  for (const char* falsy : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"}) {
    SCOPED_TRACE(falsy);
    EXPECT_FALSE(truthy(parse_json(falsy)));
  }
  // The texts "0" and " " are true because only a string's length counts, and [0] and {"a": null}
  // are true because their contents aren't looked at.
  for (const char* value : {"true", "1", "-1", "0.5", "\"0\"", "\" \"", "[0]", "{\"a\": null}",
                            "18446744073709551615"}) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(truthy(parse_json(value)));
  }
}

TEST(JsonUtil, IdText) {
  // The number 42 and the text "42" must give the same identifier, so ids match whichever form a
  // sender uses.
  EXPECT_EQ(id_text(json(42)), "42");
  EXPECT_EQ(id_text(json("42")), "42");
  EXPECT_EQ(id_text(json(nullptr)), "");
}

TEST(JsonUtil, IdTextOfAMember) {
  const json object = {{"n", 42}, {"s", "42"}, {"null", nullptr}, {"list", {1, 2}}};
  const std::pair<const char*, const char*> rows[] = {
      {"n", "42"}, {"s", "42"}, {"null", ""}, {"list", "[1, 2]"}, {"absent", ""}};
  for (const auto& [key, text] : rows) {
    SCOPED_TRACE(key);
    EXPECT_EQ(id_text_of(object, key), text);
  }
  // A non-object behaves like an object without the member, giving "" rather than an error.
  EXPECT_EQ(id_text_of(json::array({1}), "n"), "");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(JsonUtil, ListViewIteratesWhatAsListGives) {
  for (const char* text : {"null", "[]", "[1, [2]]", R"({"results": [1], "data": "x"})",
                           R"({"teams": [{"id": 1}]})", R"({"a": 1})", "\"x\"", "7"}) {
    SCOPED_TRACE(text);
    // The value needs a name here: the view points into its storage, and a temporary would be gone
    // before the loop body ran.
    const json value = parse_json(text);
    json viewed = json::array();
    for (const json& item : list_view(value)) viewed.push_back(item);
    EXPECT_EQ(viewed, as_list(value));
    EXPECT_EQ(list_view(value).size(), as_list(value).size());
  }
}

TEST(JsonUtil, JsonTextDeeperThanCountsBracketsOutsideStrings) {
  // Builds the given number of openers followed by as many closers, so the deepest level equals
  // the argument and 200 against 201 tests the exact boundary.
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  } cases[] = {
      {"1", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {nested(200), 200, false},
      {nested(201), 200, true},
      {R"({"a": [{"b": []}]})", 4, false},
      {R"({"a": [{"b": []}]})", 3, true},
      {R"(["[[[[", "{{{{"])", 1, false},                  // brackets inside strings
      {R"(["\"[[[[", "\\", []])", 2, false},              // escaped quote, escaped backslash
      {"[" + std::string(100000, '[') + "x", 200, true},  // refused before the end
      {"]]]]" + nested(3), 3, false},                     // stray closers do not go below zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(json_text_deeper_than(c.text, c.limit), c.deeper);
  }
}

TEST(JsonUtil, FindMemberTellsAbsentFromNull) {
  const json object = parse_json(R"({"a": null, "b": 1})");
  // ASSERT stops the test on a null pointer, since the next line dereferences the same lookup.
  ASSERT_NE(find_member(object, "a"), nullptr);
  EXPECT_TRUE(find_member(object, "a")->is_null());
  EXPECT_EQ(*find_member(object, "b"), 1);
  EXPECT_EQ(find_member(object, "c"), nullptr);
  EXPECT_EQ(find_member(json::array({1}), "a"), nullptr);

  // The hint starts at "a". The first lookup hits and moves it to "b"; the second asks for "a"
  // again, misses at "b", falls back to the full search and leaves the hint alone.
  auto hint = object.begin();
  EXPECT_EQ(*find_member_at(object, hint, "a"), nullptr);  // a hit at the hint moves it
  EXPECT_EQ(hint.key(), "b");
  EXPECT_EQ(*find_member_at(object, hint, "a"), nullptr);  // a miss there still finds it
  EXPECT_EQ(hint.key(), "b");
}

TEST(JsonUtil, EqualIgnoringKeyOrder) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {R"({"a": 1, "b": [1, {"c": 2, "d": 3}]})", R"({"b": [1, {"d": 3, "c": 2}], "a": 1})", true},
      {R"([1, 2])", R"([2, 1])", false},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {R"({"a": 1, "b": 2})", R"({"a": 1, "c": 2})", false},
      {R"(1)", R"(1.0)", true},
      {R"(true)", R"(1)", false},
      {R"({"a": null})", R"({})", false},
      {R"("1")", R"(1)", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    EXPECT_EQ(equal_ignoring_key_order(parse_json(r.a), parse_json(r.b)), r.equal);
    // Checked both ways round because the function walks its first argument and looks keys up in
    // the second, so a one-sided mistake would show in only one direction.
    EXPECT_EQ(equal_ignoring_key_order(parse_json(r.b), parse_json(r.a)), r.equal);
  }
}

TEST(JsonUtil, IsIntegerInTakesIntegersOnly) {
  const struct {
    json value;
    bool within;  // [0, 10]
  } rows[] = {
      {0, true},    {10, true},    {11, false},  {-1, false},      {10u, true},
      {5.0, false}, {true, false}, {"5", false}, {nullptr, false}, {18446744073709551615u, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(dumps_line(r.value));
    EXPECT_EQ(is_integer_in(r.value, 0, 10), r.within);
  }
}

}  // namespace
}  // namespace orvane
