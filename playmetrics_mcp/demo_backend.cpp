#include "playmetrics_mcp/demo_backend.h"

#include <mutex>

namespace orvane {
namespace {

std::mutex factory_mutex;
DemoBackendFactory& factory_slot() {
  static DemoBackendFactory factory;
  return factory;
}

}  // namespace

void set_demo_backend_factory(DemoBackendFactory factory) {
  std::lock_guard lock(factory_mutex);
  factory_slot() = std::move(factory);
}

const DemoBackendFactory& demo_backend_factory() {
  std::lock_guard lock(factory_mutex);
  return factory_slot();
}

}  // namespace orvane
