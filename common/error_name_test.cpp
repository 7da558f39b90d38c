/*
 * Checks the full name, the short name and the description on a local exception type in nested
 * namespaces and on standard ones.
 */
#include "common/error_name.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace orvane {
namespace {

namespace inner {
struct LedgerBroken : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace inner

TEST(ErrorName, DynamicTypeWithoutNamespaces) {
  const inner::LedgerBroken derived("disk gone");
  // Through this reference the static type is std::exception, so the name must come from the
  // object itself.
  const std::exception& seen = derived;
  EXPECT_EQ(error_type_name(seen), "LedgerBroken");
  EXPECT_EQ(describe_error(seen), "LedgerBroken: disk gone");
  EXPECT_EQ(describe_error(std::logic_error("boom")), "logic_error: boom");
  EXPECT_EQ(describe_error(std::out_of_range("index 4")), "out_of_range: index 4");
  const std::system_error system(std::make_error_code(std::errc::io_error), "write");
  // Names alone are compared here, since what() of a system_error also carries the library's text
  // for the code.
  EXPECT_EQ(error_type_name(system), "system_error");
  EXPECT_EQ(qualified_error_type_name(system), "std::system_error");
  EXPECT_EQ(qualified_error_type_name(seen), "orvane::(anonymous namespace)::inner::LedgerBroken");
}

}  // namespace
}  // namespace orvane
