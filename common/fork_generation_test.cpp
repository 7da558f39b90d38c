#include "common/fork_generation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane {
namespace {

// A child of fork sees another generation than its parent, and each later
// fork another again; the parent keeps its own.
TEST(ForkGeneration, EachForkedChildSeesANewGeneration) {
  const unsigned parent = fork_generation();
  EXPECT_EQ(fork_generation(), parent);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const unsigned first = fork_generation();
    bool ok = first != parent;
    const pid_t grandchild = ::fork();
    if (grandchild == 0) ::_exit(fork_generation() != first && fork_generation() != parent ? 0 : 1);
    int status = 0;
    ok = ok && grandchild > 0 && ::waitpid(grandchild, &status, 0) == grandchild &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ::_exit(ok && fork_generation() == first ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fork_generation(), parent);
}

}  // namespace
}  // namespace orvane
