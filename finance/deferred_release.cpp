// One detached thread drains a short queue. It is detached (not joined at
// exit) so that a process may end while it waits; what is still queued then
// is freed with the process.
#include "finance/deferred_release.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvane::finance {
namespace {

constexpr std::size_t kMaxWaiting = 4;

class Releaser {
 public:
  Releaser() {
    std::thread([this] { run(); }).detach();
  }

  // False when the queue is full (the caller frees the value itself).
  bool offer(std::shared_ptr<const json>& value) {
    {
      std::lock_guard guard(mutex_);
      if (waiting_.size() >= kMaxWaiting) return false;
      waiting_.push_back(std::move(value));
    }
    wake_.notify_one();
    return true;
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      std::shared_ptr<const json> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !waiting_.empty(); });
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      next.reset();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<const json>> waiting_;  // guarded by mutex_
};

Releaser& releaser() {
  // Never destroyed: the thread may still use it while the process exits.
  static Releaser* instance = new Releaser();
  return *instance;
}

}  // namespace

void release_later(std::shared_ptr<const json> value) {
  if (!value || value.use_count() > 1) return;  // someone else still owns it
  releaser().offer(value);                      // when full, freed here on return
}

void release_later(json&& value) {
  if (!value.is_structured() || value.empty()) return;
  release_later(std::make_shared<const json>(std::move(value)));
}

}  // namespace orvane::finance
