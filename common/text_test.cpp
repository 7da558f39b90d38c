#include "common/text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Text, TrimTakesUnicodeWhiteSpaceButNeverBrokenBytes) {
  const std::pair<std::string, std::string> rows[] = {
      {"  a b \t\r\n", "a b"},
      {"\xc2\xa0value\xe3\x80\x80", "value"},  // NBSP and ideographic space
      {"\x1f\x0bx\x0c", "x"},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},       // zero-width space is not white space
      {"\xa0x\xc2", "\xa0x\xc2"},               // invalid UTF-8 stays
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

TEST(Text, HttpTrimAndCase) {
  EXPECT_EQ(trim_http(" \tapplication/json \r\n"), "application/json");
  EXPECT_EQ(trim_http("\xc2\xa0x"), "\xc2\xa0x");
  EXPECT_EQ(lower_ascii("MiXeD \xc3\x89"), "mixed \xc3\x89");
  EXPECT_EQ(upper_ascii("post"), "POST");
  EXPECT_EQ(trim_lower("  Dana@Example.COM "), "dana@example.com");
}

}  // namespace
}  // namespace orvane
