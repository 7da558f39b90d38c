// The queue from the worker thread (which runs the local app) to the window.
//
// Each item is either Ready (the base address and a way to stop the server
// that bound it) or Failed (the text for the status label). push() from any
// thread; try_pop() never waits. Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace orvane {

struct LauncherReady {
  std::string base_url;
  std::function<void()> shutdown;  // stops the server; callable from any thread
};

struct LauncherFailed {
  std::string message;
};

using LauncherEvent = std::variant<LauncherReady, LauncherFailed>;

class LauncherQueue {
 public:
  void push(LauncherEvent event);
  std::optional<LauncherEvent> try_pop();

 private:
  std::mutex mutex_;
  std::deque<LauncherEvent> items_;  // guarded by mutex_
};

}  // namespace orvane
