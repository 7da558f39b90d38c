// HandlerPool: a bounded set of reused threads that run request handlers, so
// a handler that takes seconds (a refresh, a check, a setup) never holds up
// the server's I/O threads.
//
// Threads are started on demand, one at a time when a task waits and none is
// free, up to `max_threads`, and then kept for the rest of the pool's life:
// no thread is started or ended per request. Tasks run in the order given.
// Ending the pool does not wait for running tasks: the threads are detached
// and end after their current task (a long handler never holds up the end of
// the process). `post` may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace orvane {

class HandlerPool {
 public:
  explicit HandlerPool(std::size_t max_threads);
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void post(std::function<void()> task);
  // Threads started so far.
  std::size_t threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvane
