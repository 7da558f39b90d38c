/*
 * Keeps one process-wide factory for demo stores behind a mutex and supplies the default shared
 * answer, which wraps a fresh result of handle.
 */
#include "playmetrics_mcp/demo_backend.h"

#include <mutex>

namespace orvane {
namespace {

std::mutex factory_mutex;
// The function-local static is built on first use, so registering a factory does not depend on
// static initialisation order.
DemoBackendFactory& factory_slot() {
  static DemoBackendFactory factory;
  return factory;
}

}  // namespace

std::shared_ptr<const json> DemoBackend::handle_shared(const std::string& method,
                                                       const std::string& path, const json& query,
                                                       const json& body) {
  return std::make_shared<const json>(handle(method, path, query, body));
}

void set_demo_backend_factory(DemoBackendFactory factory) {
  std::lock_guard lock(factory_mutex);
  factory_slot() = std::move(factory);
}

const DemoBackendFactory& demo_backend_factory() {
  std::lock_guard lock(factory_mutex);
  return factory_slot();
}

}  // namespace orvane
