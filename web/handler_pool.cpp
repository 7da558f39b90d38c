#include "web/handler_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvane {

struct HandlerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;  // guarded by mutex
  std::size_t threads = 0;                  // guarded by mutex
  std::size_t idle = 0;                     // guarded by mutex
  std::size_t max_threads = 1;
  bool stopped = false;  // guarded by mutex

  static void run(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      ++self->idle;
      self->wake.wait(lock, [&] { return self->stopped || !self->tasks.empty(); });
      --self->idle;
      if (self->stopped) return;
      std::function<void()> task = std::move(self->tasks.front());
      self->tasks.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task reports its own errors; one that escapes (out of memory)
        // must not end the thread, let alone the process.
      }
      task = nullptr;  // whatever the task held goes before the next wait
      lock.lock();
    }
  }
};

HandlerPool::HandlerPool(std::size_t max_threads) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
}

HandlerPool::~HandlerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->tasks.clear();
  }
  state_->wake.notify_all();
}

void HandlerPool::post(std::function<void()> task) {
  bool start = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (state_->idle < state_->tasks.size() && state_->threads < state_->max_threads) {
      ++state_->threads;
      start = true;
    }
  }
  if (start) {
    try {
      std::thread([state = state_] { State::run(state); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(state_->mutex);
      --state_->threads;  // the threads there are will take the task
    }
  } else {
    state_->wake.notify_one();
  }
  if (start) state_->wake.notify_one();
}

std::size_t HandlerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace orvane
