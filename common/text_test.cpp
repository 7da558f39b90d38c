/*
 * Runs the text helpers and the UTF-8 repair functions over tables of inputs with their expected
 * bytes. White space is tested per decoded code point, so the rows mix ASCII, multi-byte
 * characters and broken bytes to show which of them a helper may touch. Non-ASCII text is written
 * as byte escapes, which keeps the exact bytes visible. Each table loop traces its input, so a
 * failing row identifies itself.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace orvane {
namespace {

// A lone \xa0 must survive although U+00A0 is white space: the byte only means that character
// after \xc2.
TEST(Text, TrimTakesUnicodeWhiteSpaceButNeverBrokenBytes) {
  const std::pair<std::string, std::string> rows[] = {
      {"  a b \t\r\n", "a b"},
      {"\xc2\xa0value\xe3\x80\x80", "value"},  // NBSP and ideographic space
      {"\x1f\x0bx\x0c", "x"},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not white space
      {"\xa0x\xc2", "\xa0x\xc2"},          // invalid UTF-8 stays
      {" \xc3\xa9 ", "\xc3\xa9"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(trim(in), out);
    EXPECT_EQ(trimmed(in), out);
  }
}

TEST(Text, BlankTextAndTheByteOrderMarkOption) {
  const struct {
    std::string text;
    bool blank;           // Spaces::kUnicode
    bool blank_with_bom;  // Spaces::kUnicodeAndBom
  } rows[] = {
      {"", true, true},
      {" \t\r\n\xc2\xa0\xe3\x80\x80", true, true},
      {"\xef\xbb\xbf", false, true},  // U+FEFF alone
      {" \xef\xbb\xbf ", false, true},
      {" x ", false, false},
      {"\xe2\x80\x8b", false, false},  // zero-width space is not white space
      {"\xa0", false, false},          // a broken byte is never white space
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(is_blank(r.text), r.blank);
    EXPECT_EQ(is_blank(r.text, Spaces::kUnicodeAndBom), r.blank_with_bom);
  }
  // Without the second argument the byte order mark is ordinary text, which is why trim() below
  // keeps it.
  EXPECT_FALSE(is_space(0xFEFF));
  EXPECT_TRUE(is_space(0xFEFF, Spaces::kUnicodeAndBom));
  EXPECT_EQ(trim("\xef\xbb\xbfx"), "\xef\xbb\xbfx");  // trim keeps its own set
}

TEST(Text, TrimStartTakesTheLeadingWhiteSpaceOnly) {
  const std::pair<std::string, std::string> rows[] = {
      {"  a b \t", "a b \t"}, {"\xc2\xa0\xe3\x80\x80value ", "value "},
      {"\xa0 x", "\xa0 x"},  // invalid UTF-8 stays
      {" \t ", ""},           {"", ""},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(trim_start(in), out);
  }
}

TEST(Text, HttpTrimAndCase) {
  EXPECT_EQ(trim_http(" \tapplication/json \r\n"), "application/json");
  // trim() would remove this no-break space; the HTTP variant must not.
  EXPECT_EQ(trim_http("\xc2\xa0x"), "\xc2\xa0x");
  EXPECT_EQ(lower_ascii("MiXeD \xc3\x89"), "mixed \xc3\x89");
  EXPECT_EQ(upper_ascii("post"), "POST");
  EXPECT_EQ(trim_lower("  Dana@Example.COM "), "dana@example.com");
  EXPECT_TRUE(equals_ignore_case("Content-TYPE", "content-type"));
  EXPECT_TRUE(equals_ignore_case("", ""));
  EXPECT_FALSE(equals_ignore_case("Content-Type", "Content-Typ"));
  // The second bytes, 0x89 and 0xA9, differ only by 0x20, so folding that bit in non-letters would
  // make these equal.
  EXPECT_FALSE(equals_ignore_case("\xc3\x89", "\xc3\xa9"));  // only ASCII folds
  EXPECT_FALSE(equals_ignore_case("a[", "A{"));              // '[' and '{' differ by case bit
}

TEST(Utf8, InvalidBytesEachBecomeOneReplacementCharacter) {
  // Some literals are split because a hex escape swallows every hex digit after it, and "b" is
  // one.
  const std::pair<std::string, std::string> rows[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                  // cut short: both bytes
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(replace_invalid_utf8(in), out);
    // Repair leaves only well-formed text unchanged, so comparing input with output also gives the
    // expected validity.
    EXPECT_EQ(valid_utf8(in), in == out);
  }
}

}  // namespace
}  // namespace orvane
