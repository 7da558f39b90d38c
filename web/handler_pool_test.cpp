// The handler pool starts threads only while tasks wait, never more than its
// bound, and reuses them: a steady stream of requests starts no new threads.
#include "web/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane {
namespace {

// Waits (up to 20 s) until `done` tasks have run.
bool wait_for(std::atomic<int>& counter, int done) {
  for (int i = 0; i < 2000 && counter < done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return counter >= done;
}

TEST(HandlerPool, BoundedAndReused) {
  HandlerPool pool(3);
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::atomic<int> ran{0};
  // Ten tasks that all block: three threads take them, seven wait their turn.
  for (int i = 0; i < 10; ++i) {
    pool.post([&] {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return open; });
      ++ran;
    });
  }
  EXPECT_EQ(pool.threads(), 3u);
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  released.notify_all();
  ASSERT_TRUE(wait_for(ran, 10));

  // One at a time, as a quiet server sees them: the same threads serve them.
  for (int i = 0; i < 50; ++i) {
    pool.post([&] { ++ran; });
    ASSERT_TRUE(wait_for(ran, 11 + i));
  }
  EXPECT_EQ(pool.threads(), 3u);
}

}  // namespace
}  // namespace orvane
