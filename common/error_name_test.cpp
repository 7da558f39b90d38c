#include "common/error_name.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane {
namespace {

namespace inner {
struct LedgerBroken : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace inner

TEST(ErrorName, DynamicTypeWithoutNamespaces) {
  const inner::LedgerBroken derived("disk gone");
  const std::exception& seen = derived;
  EXPECT_EQ(error_type_name(seen), "LedgerBroken");
  EXPECT_EQ(describe_error(seen), "LedgerBroken: disk gone");
  EXPECT_EQ(describe_error(std::logic_error("boom")), "logic_error: boom");
}

}  // namespace
}  // namespace orvane
