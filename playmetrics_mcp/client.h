// PlayMetricsClient: the one way the system talks to PlayMetrics.
//
// Signs in through Firebase (password sign-in, token refresh), opens the
// service login, attaches headers and cookies, refuses writes unless enabled,
// re-authenticates once after 401/403, and reports failures as ApiError.
// In demo mode (PLAYMETRICS_MOCK=1) every request goes to the DemoBackend and
// nothing touches the network (building a demo client without a registered
// demo store throws ApiError). A client is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/http_client.h"
#include "common/json_text.h"
#include "common/time_util.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/demo_backend.h"

namespace orvane {

struct ClientOptions {
  std::optional<bool> enable_writes;    // absent: PLAYMETRICS_ENABLE_WRITES == "1"
  std::optional<std::string> email;     // absent: PLAYMETRICS_EMAIL
  std::optional<std::string> password;  // absent: PLAYMETRICS_PASSWORD
  // Seams for tests: the clock for token lifetimes (null: the system clock; a
  // given clock must outlive the client) and the HTTP transport (null: libcurl).
  const Clock* clock = nullptr;
  std::shared_ptr<HttpTransport> transport;
};

class PlayMetricsClient {
 public:
  explicit PlayMetricsClient(ClientOptions options = {});
  ~PlayMetricsClient();
  PlayMetricsClient(const PlayMetricsClient&) = delete;
  PlayMetricsClient& operator=(const PlayMetricsClient&) = delete;

  // Sends one request. `method` any case; `path` relative to API_BASE with or
  // without a leading "/"; `query` an object (null or {} for none); `body`
  // null for none. Returns the parsed answer (JSON value, text, or null).
  // Throws ApiError.
  json request(const std::string& method, const std::string& path, const json& query = nullptr,
               const json& body = nullptr);

  // A GET through request with `query` as the query mapping.
  json get(const std::string& path, const json& query = nullptr);

  // The answer of get, shared and read-only: for a caller that only reads
  // it. In demo mode the store gives again, without copying, an answer it
  // made for the same path and query while the demo state is unchanged; live,
  // it is the parsed answer itself. Same answers and errors as get.
  std::shared_ptr<const json> get_shared(const std::string& path, const json& query = nullptr);

  // Ensures a session, then the account record ({} when none). Throws ApiError.
  json account();

  // Whether a client made from the environment allows writes (demo mode, or
  // PLAYMETRICS_ENABLE_WRITES is "1"), without making one.
  static bool environment_allows_writes();

  bool demo() const;                // demo store present
  DemoBackend* demo_store() const;  // nullptr unless demo mode
  bool enable_writes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
