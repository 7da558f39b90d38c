// The seam through which a client in demo mode talks to the demo store instead
// of the network. The client depends only on this interface; the demo store
// (MockStore) implements it and registers a factory at start-up.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/json_text.h"

namespace orvane {

class DemoBackend {
 public:
  virtual ~DemoBackend() = default;
  // The demo account record (read once when a client is built).
  virtual json account() = 0;
  // Answers one request: upper-case method, the path unchanged, the query
  // mapping (object, may be empty) and the body (null when none). Throws ApiError.
  virtual json handle(const std::string& method, const std::string& path, const json& query,
                      const json& body) = 0;
  // The same answer as handle, for a caller that only reads it: a store may
  // give an answer it made before (unchanged since) instead of a new copy.
  // The default makes a new one through handle.
  virtual std::shared_ptr<const json> handle_shared(const std::string& method,
                                                    const std::string& path, const json& query,
                                                    const json& body);
};

using DemoBackendFactory = std::function<std::unique_ptr<DemoBackend>()>;

// Installs the factory used by clients built in demo mode (PLAYMETRICS_MOCK=1).
// Without one, building a demo-mode client throws ApiError. Call before any
// client is built (entry points do this at start-up).
void set_demo_backend_factory(DemoBackendFactory factory);
const DemoBackendFactory& demo_backend_factory();

}  // namespace orvane
