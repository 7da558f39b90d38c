// The counter is bumped by the child handler of pthread_atfork, which runs in
// every child of fork(2) made after the first call here. Before that first
// call nothing can have kept a generation, so a fork before it is harmless.
#include "common/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace orvane {
namespace {
std::atomic<unsigned> forks{0};
}  // namespace

unsigned fork_generation() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });
    return true;
  }();
  (void)registered;
  return forks.load(std::memory_order_acquire);
}

}  // namespace orvane
