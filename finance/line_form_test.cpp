#include "finance/line_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "finance/ledger.h"
#include "finance/store.h"

namespace orvane::finance {
namespace {

constexpr std::string_view kEntriesPath[] = {"book", "entries"};

// What the stored form must be: the parsed value written by the serializer.
std::string stored_form(std::string_view text) {
  return dumps(parse_json(text), {.ensure_ascii = false});
}

TEST(LineForm, IsTheSerializersTextOfTheParsedValue) {
  const std::vector<std::string> texts = {
      R"({"a":1,"b":[true,false,null],"c":{}})",
      " { \"a\" : [ ] ,\n\t\"b\" : { \"c\" : [ 1 , 2 ] } } ",
      R"(["plain", "caf\u00e9", "\ud83d\ude00", "\/", "\"\\", "\b\f\n\r\t", "\u0000\u001f\u007f"])",
      "[\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80\", \"\x7f\"]",
      R"({"\u0061b": "k\u00e9y", "x\ny": 0})",
      "[0, -0, 7, -7, 10000000000, 18446744073709551615, 18446744073709551616, "
      "-9223372036854775808, -9223372036854775809]",
      "[1.0, 1.50, -0.0, 0.1, 1e5, 1E+5, 1e-5, 2.5e16, 123456789012345678, 1e300, -1.25E-7]",
      "\"just a string\"",
      "12",
      "{}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto form = line_form(text, {});
    ASSERT_TRUE(form);
    EXPECT_EQ(form->text, stored_form(text));
    auto again = line_form(form->text, {});  // a text that is its own form
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, form->text);
  }
}

TEST(LineForm, DeclinesWhatTheReaderWouldNotReadAsItStands) {
  const std::vector<std::string> texts = {
      R"({"a":1,"a":2})",       // a repeated key: the parser's first place, last value
      R"({"a":1,"\u0061":2})",  // the same key written two ways
      "{\"a\":1",               // unfinished
      "[1,]",                   // trailing comma
      "[01]",                   // leading zero
      "[1e400]",                // not finite
      "\"\xc0\xaf\"",           // overlong UTF-8
      "\"\xed\xa0\x80\"",       // a surrogate in UTF-8
      "\"a\x01\"",              // a raw control character
      R"(["\ud800"])",          // a lone high surrogate
      R"(["\x"])",              // an unknown escape
      "\xef\xbb\xbf{}",         // a byte order mark
      "[1] [2]",                // two values
      "",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(line_form(text, {}));
  }
  std::string many = "{";
  for (int i = 0; i < 65; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  EXPECT_FALSE(line_form(many + "}", {}));
  auto deepest = line_form(std::string(512, '[') + std::string(512, ']'), {});
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->depth, 512u);
  EXPECT_FALSE(line_form(std::string(513, '[') + std::string(513, ']'), {}));
}

TEST(LineForm, FindsThePathAndEachElementInTheForm) {
  const std::string text =
      R"({"state": {"x": [1], "book": {"entries": [{"id": "a"}, 2, [3, {"book": 1}]], "n": 1}}, )"
      R"("book": {"entries": [9]}})";
  static constexpr std::string_view kPath[] = {"state", "book", "entries"};
  auto form = line_form(text, kPath);
  ASSERT_TRUE(form);
  ASSERT_EQ(form->found, 3u);
  EXPECT_EQ(form->at(form->path[0]).substr(0, 10), R"({"x": [1],)");
  EXPECT_EQ(form->at(form->path[2]), R"([{"id": "a"}, 2, [3, {"book": 1}]])");
  ASSERT_EQ(form->items.size(), 3u);
  EXPECT_EQ(form->at(form->items[0]), R"({"id": "a"})");
  EXPECT_EQ(form->at(form->items[2]), R"([3, {"book": 1}])");

  auto partial = line_form(R"({"state": {"book": 5}})", kPath);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->found, 2u);
  EXPECT_TRUE(partial->items.empty());
}

// A stored text read in place gives the places line_form gives, in the text
// itself; a text that is not its own form is left to line_form.
TEST(LineForm, ReadsATextThatIsItsOwnFormInPlace) {
  static constexpr std::string_view kKnown[] = {"{\"id\": \"a\"}"};
  const std::string stored = R"({"book": {"entries": [{"id": "a"}, {"id": "b", "n": 1.5}]}, )"
                             "\"x\": \"caf\xc3\xa9 \\u0001\"}";
  const std::string compact = R"({"book":{"entries":[{"id":"a"}]}})";
  ASSERT_EQ(stored_form(stored), stored);
  for (auto known :
       {std::span<const std::string_view>(), std::span<const std::string_view>(kKnown)}) {
    auto own = own_line_form(stored, kEntriesPath, known);
    auto written = line_form(stored, kEntriesPath, known);
    ASSERT_TRUE(own);
    ASSERT_TRUE(written);
    EXPECT_TRUE(own->text.empty());
    EXPECT_EQ(written->text, stored);
    ASSERT_EQ(own->found, 2u);
    EXPECT_EQ(own->path[1].begin, written->path[1].begin);
    EXPECT_EQ(own->path[1].end, written->path[1].end);
    ASSERT_EQ(own->items.size(), 2u);
    ASSERT_EQ(written->items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(std::string_view(stored).substr(own->items[i].begin, own->items[i].size()),
                written->at(written->items[i]));
    }
    EXPECT_FALSE(own_line_form(compact, kEntriesPath, known));
    EXPECT_TRUE(line_form(compact, kEntriesPath, known));
  }
  EXPECT_FALSE(own_line_form(R"({"book": {"entries": [1, 1.50]}})", kEntriesPath));
}

TEST(LineForm, TakesKnownElementsOnlyWhereTheyStandWhole) {
  static constexpr std::string_view kPath[] = {"book", "entries"};
  // Known forms that match whole elements, one that is only the start of a
  // longer number, and one that does not match at all.
  static constexpr std::string_view kKnown[] = {"{\"id\": \"a\"}", "12", "\"x\"", "true"};
  for (std::string text : {std::string(R"({"book": {"entries": [{"id": "a"}, 123, "y", true]}})"),
                           std::string(R"({"book":{"entries":[{"id": "a"},123,"y",true]}})")}) {
    SCOPED_TRACE(text);
    auto form = line_form(text, kPath, kKnown);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->text, stored_form(text));
    ASSERT_EQ(form->items.size(), 4u);
    EXPECT_EQ(form->at(form->items[1]), "123");
    EXPECT_EQ(form->at(form->items[2]), "\"y\"");
  }
  // A known form is no licence for what follows it.
  EXPECT_FALSE(line_form(R"({"book": {"entries": [{"id": "a"}x]}})", kPath, kKnown));
}

// Generated books: texts of every kind the page or a hand may send, in
// compact, spaced and indented layouts, stored exactly as the parse path
// stores them.
TEST(LineForm, GeneratedBooksAreStoredByteForByteAsTheParsedState) {
  std::mt19937 random(24);
  const std::vector<std::string> pieces = {"a",    "Caf\u00e9", "\u2014", "\U0001F600", "\"",
                                           "\\",   "/",         "\n",     "\t",         "\x01",
                                           "\x7f", " ",         "\u00a0", "\ufeff",     "R-1"};
  auto text = [&] {
    std::string s;
    for (int n = static_cast<int>(random() % 4); n >= 0; --n) s += pieces[random() % pieces.size()];
    return s;
  };
  auto number = [&]() -> json {
    switch (random() % 6) {
      case 0:
        return static_cast<std::int64_t>(random() % 2'000'000) - 1'000'000;
      case 1:
        return static_cast<std::uint64_t>(random()) * 4'294'967'296ULL + random();
      case 2:
        return static_cast<double>(random() % 100'000) / 100.0;
      case 3:
        return std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 200) - 100);
      case 4:
        return -0.0;
      default:
        return static_cast<std::int64_t>(random() % 10'000);
    }
  };
  for (int book = 0; book < 40; ++book) {
    json state = initial({{"players", {{{"id", "p1"}, {"name", text()}}}}});
    json& entries = state["book"]["entries"];
    for (int i = 0; i < 60; ++i) {
      json e = {{"id", text() + std::to_string(i)}, {"type", "payment"}, {"amount", number()}};
      e[text()] = text();
      e["allocations"] = {
          {{"playerId", text()}, {"amount", number()}}, json::array(), json::object()};
      if (random() % 3 == 0) e["reported"] = random() % 2 == 0;
      if (random() % 4 == 0) e["imported"] = nullptr;
      entries.push_back(std::move(e));
    }
    const std::string expected = state_text(state);
    for (const std::string& layout :
         {dumps_compact(state), dumps_line(state), dumps_file(state),
          dumps(state, {.indent = 3, .ensure_ascii = false}), expected}) {
      auto form = line_form(layout, kEntriesPath);
      ASSERT_TRUE(form) << layout.substr(0, 200);
      ASSERT_EQ(form->text, expected);
      ASSERT_EQ(form->items.size(), entries.size());
      std::vector<std::string_view> known;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(form->at(form->items[i]), state_text(entries[i]));
        if (i % 3) known.push_back(form->at(form->items[i]));  // some known, some not
      }
      auto with_known = line_form(layout, kEntriesPath, known);
      ASSERT_TRUE(with_known);
      ASSERT_EQ(with_known->text, expected);
    }
  }
}

}  // namespace
}  // namespace orvane::finance
