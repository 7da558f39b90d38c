#include "app/feed_lock.h"

namespace orvane {

std::mutex& feed_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace orvane
