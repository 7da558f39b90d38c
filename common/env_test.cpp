/*
 * Checks how values written at run time, the launch map and the process's real environment relate.
 * All tests work on one process-wide state, so they use separate keys and unset the ones they add,
 * while HOME is put back from a saved copy. The last test puts several threads on that state at
 * once.
 */
#include "common/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// Set in the real environment before main, so before the map is first filled:
// the launch map must hold it.
const bool kLaunchKeySet = ::setenv("T_ENV_AT_LAUNCH", "from launch", 1) == 0;

TEST(Env, LaunchMapIsTheEnvironmentAsFirstCaptured) {
  ASSERT_TRUE(kLaunchKeySet);
  EXPECT_EQ(env::launch("T_ENV_AT_LAUNCH"), "from launch");
  env::set("T_ENV_AT_LAUNCH", "changed");
  env::set("T_ENV_NEW", "x");
  EXPECT_EQ(env::get("T_ENV_AT_LAUNCH"), "changed");
  EXPECT_EQ(env::launch("T_ENV_AT_LAUNCH"), "from launch");
  EXPECT_EQ(env::launch("T_ENV_NEW"), std::nullopt);

  // The override reaches the launch map alone: get still gives the "x" written above, and nullopt
  // takes the override away again.
  env::set_launch_for_test("T_ENV_NEW", "launch override");
  EXPECT_EQ(env::launch("T_ENV_NEW"), "launch override");
  EXPECT_EQ(env::get("T_ENV_NEW"), "x");
  env::set_launch_for_test("T_ENV_NEW", std::nullopt);
  EXPECT_EQ(env::launch("T_ENV_NEW"), std::nullopt);
  env::unset("T_ENV_NEW");
}

TEST(Env, WritesAreMirroredIntoTheRealEnvironment) {
  env::set("T_ENV_A", "one");
  EXPECT_STREQ(std::getenv("T_ENV_A"), "one");
  EXPECT_EQ(env::snapshot().at("T_ENV_A"), "one");

  env::set("T_ENV_A", "");
  EXPECT_TRUE(env::has("T_ENV_A"));
  EXPECT_FALSE(env::set_if_absent("T_ENV_A", "two")) << "an empty value is present";
  // The fallback stands in for an absent key, not for an empty value.
  EXPECT_EQ(env::get_or("T_ENV_A", "fallback"), "");

  env::unset("T_ENV_A");
  EXPECT_EQ(std::getenv("T_ENV_A"), nullptr);
  EXPECT_FALSE(env::has("T_ENV_A"));
  EXPECT_EQ(env::get_or("T_ENV_A", "fallback"), "fallback");
  EXPECT_TRUE(env::set_if_absent("T_ENV_A", "three"));
  EXPECT_STREQ(std::getenv("T_ENV_A"), "three");
  env::unset("T_ENV_A");
}

// The change counter moves with every write that can change a value read
// later, and with no read.
TEST(Env, GenerationCountsEveryChange) {
  env::unset("T_ENV_GEN");
  const struct {
    const char* step;
    std::function<void()> act;
    bool counts;
  } steps[] = {
      {"set", [] { env::set("T_ENV_GEN", "a"); }, true},
      {"reads",
       [] { (void)env::get("T_ENV_GEN"), (void)env::snapshot(), (void)env::launch("T_ENV_GEN"); },
       false},
      {"set_if_absent on a present key", [] { env::set_if_absent("T_ENV_GEN", "b"); }, false},
      {"unset", [] { env::unset("T_ENV_GEN"); }, true},
      {"set_if_absent on an absent key", [] { env::set_if_absent("T_ENV_GEN", "c"); }, true},
      {"launch for a test", [] { env::set_launch_for_test("T_ENV_GEN", "d"); }, true},
      {"launch removed", [] { env::set_launch_for_test("T_ENV_GEN", std::nullopt); }, true},
  };
  // The steps depend on their order: "b" is refused because "a" is present, and "c" is taken
  // because the unset came between. How far the counter moves is left open.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    const auto before = env::generation();
    s.act();
    EXPECT_EQ(env::generation() != before, s.counts);
  }
  env::unset("T_ENV_GEN");
}

TEST(Env, HomeFromHomeElsePasswordDatabase) {
  auto saved = env::get("HOME");
  env::set("HOME", "/some/home");
  EXPECT_EQ(env::home(), "/some/home");
  // An empty HOME must be treated like a missing one. What home() gives then depends on the
  // machine, so the check is just that it isn't empty.
  env::set("HOME", "");
  EXPECT_FALSE(env::home().empty());
  env::unset("HOME");
  EXPECT_FALSE(env::home().empty());
  if (saved) env::set("HOME", *saved);
}

TEST(Env, ConcurrentWritersAndReaders) {
  constexpr int kThreads = 8;
  std::atomic<int> winners{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; the rest may be captured by reference since the
    // threads are joined before it goes away.
    threads.emplace_back([&, t] {
      if (env::set_if_absent("T_ENV_RACE", "winner")) ++winners;
      const std::string own = "T_ENV_OWN_" + std::to_string(t);
      for (int i = 0; i < 300; ++i) {
        // One letter per thread, 0 to 39 long: thread 2 writes "" at i = 40 and "c" at i = 41.
        std::string value(static_cast<std::size_t>(i % 40), static_cast<char>('a' + t));
        env::set(own, value);
        if (env::get(own) != value) ++torn;
        env::set("T_ENV_SHARED", value);
        auto shared = env::get("T_ENV_SHARED");
        // Any thread may have written this value last, but it must be one letter throughout: "aab"
        // would count as torn. The key is unset after the join, so a missing value counts too.
        if (!shared ||
            shared->find_first_not_of(shared->empty() ? 'x' : (*shared)[0]) != std::string::npos) {
          ++torn;
        }
        (void)env::snapshot();
      }
      env::unset(own);
    });
  }
  for (auto& thread : threads) thread.join();
  // No thread unsets T_ENV_RACE, so exactly one can find it absent.
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(torn.load(), 0);
  env::unset("T_ENV_RACE");
  env::unset("T_ENV_SHARED");
}

}  // namespace
}  // namespace orvane
