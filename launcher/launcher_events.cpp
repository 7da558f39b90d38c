/*
 * Passes events between threads in the order they were pushed; one mutex guards both ends, and an
 * empty queue returns at once.
 */
#include "launcher/launcher_events.h"

namespace orvane {

void LauncherQueue::push(LauncherEvent event) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(event));
}

std::optional<LauncherEvent> LauncherQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  LauncherEvent event = std::move(items_.front());
  items_.pop_front();
  return event;
}

}  // namespace orvane
