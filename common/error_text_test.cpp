/*
 * Checks the short type name and the joined text on a local exception and on standard ones.
 */
#include "common/error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace orvane {
namespace {

struct LocalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(ErrorText, NamesTheDynamicTypeWithoutNamespaces) {
  const LocalFailure local("disk full");
  // The base reference must not decide the name: going by the static type would give
  // "runtime_error: disk full".
  const std::runtime_error& as_base = local;
  EXPECT_EQ(kind_and_message(as_base), "LocalFailure: disk full");
  EXPECT_EQ(kind_and_message(std::out_of_range("index 4")), "out_of_range: index 4");
  const std::system_error system(std::make_error_code(std::errc::io_error), "write");
  EXPECT_EQ(error_type_name(system), "system_error");
}

}  // namespace
}  // namespace orvane
