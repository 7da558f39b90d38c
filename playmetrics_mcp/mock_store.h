// MockStore: the offline demo service. It answers the PlayMetrics paths that
// the tools use, with the live service's response shapes, from a seeded demo
// state kept in one JSON file (mock_file()), and applies writes to that file.
//
// Creating a store loads the file; a missing, unreadable, non-JSON or
// non-object file is replaced by a freshly seeded state, written at once.
// Every write route and every injection rewrites the whole file atomically
// (indent 1); a failed write is logged ("mock: could not write <path>: <why>")
// and the change lives on in memory only. Each client makes its own store and
// reads the file once, so changes from another process (an injection from the
// command line) are seen by the next client. No locking: a store is used by
// one thread at a time, and two overlapping writers end with the last one's
// state.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/json_text.h"
#include "common/time_util.h"
#include "playmetrics_mcp/demo_backend.h"

namespace orvane {

// The demo state's file: the start setting PLAYMETRICS_MOCK_FILE (trimmed),
// or ".playmetrics-mock.json" in the home folder when that is blank.
std::filesystem::path mock_file();

// Thrown by MockStore::inject for a kind it doesn't know. what() is the whole
// line for the error stream: "unknown inject kind 'x'; choose from: avail, ...".
class UnknownInjectKind : public std::runtime_error {
 public:
  explicit UnknownInjectKind(const std::string& kind);
};

class MockStore final : public DemoBackend {
 public:
  // Loads (or seeds) the state from `file`. `clock` gives "now" for seeding
  // and every stamp; it must outlive the store.
  explicit MockStore(std::filesystem::path file = mock_file(), const Clock& clock = system_clock());

  // A copy of the account record.
  json account() override;

  // Answers one request (method in any case; a query string on `path` is
  // ignored; `query` and `body` may be null). Throws ApiError with status 404
  // for an unknown route or id; such a failure leaves the state unchanged.
  json handle(const std::string& method, const std::string& path, const json& query,
              const json& body) override;

  // Adds a received message of the given kind to the inbox, writes the file
  // and returns the new message record. Throws UnknownInjectKind.
  json inject(const std::string& kind);

  const json& state() const { return state_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  void save();
  std::int64_t next_seq();

  std::filesystem::path file_;
  const Clock* clock_;
  json state_;
};

// Installs the MockStore factory for demo-mode clients; entry points call it
// at start-up. An empty `file` means mock_file() at each client's creation.
void register_mock_store(std::filesystem::path file = {});

}  // namespace orvane
