// MockStore: the offline demo service. It answers the PlayMetrics paths that
// the tools use, with the live service's response shapes, from a seeded demo
// state kept in one JSON file (mock_file()), and applies writes to that file.
//
// Creating a store loads the file; a missing, unreadable, non-JSON or
// non-object file is replaced by a freshly seeded state, written at once.
// Every later call first looks at the file (one stat) and answers from its
// new content when it changed since it was read: an injection from the
// command line or another process's write is seen by the next call, and
// not only by the next client. A file that has since gone missing or become
// unusable is ignored: the store keeps its last state. The parsed state is
// shared by every store of the process that reads the same unchanged file.
// Every write route and every injection changes the state (a copy of it while
// another store of the process reads it) and rewrites the whole file
// atomically (indent 1); a failed write is logged
// ("mock: could not write <path>: <why>") and the change lives on in this
// store's memory only (the store then stops following the file). A store is
// used by one thread at a time (stores of different threads may share the
// file); two overlapping writers end with the last one's state.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/time_util.h"
#include "playmetrics_mcp/demo_backend.h"

namespace orvane {

class MockIndex;
struct MockRoute;  // a row of the store's route table (mock_store.cpp)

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

  // handle's answer, shared: a read whose answer depends only on the state
  // and the request (every read but the two update feeds, which carry the
  // time) is made once per state and request and given again while the file
  // is unchanged. Same errors as handle.
  std::shared_ptr<const json> handle_shared(const std::string& method, const std::string& path,
                                            const json& query, const json& body) override;

  // Adds a received message of the given kind to the inbox, writes the file
  // and returns the new message record. Throws UnknownInjectKind.
  json inject(const std::string& kind);

  // The state the store answers from (valid until the next call of the store).
  const json& state() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  // Takes the file's content when it changed since it was read (not after a
  // failed write).
  void follow_file();
  // Writes `next` to the file and answers from it from now on.
  void commit(json next);
  // The current state for a write (see MockIndex::take_state); the store has
  // no state until commit.
  json take_state();
  // Answers one request of a matched route (declared in the .cpp).
  json run(const MockRoute& route, const std::vector<std::string>& seg, const json& query,
           const json& body);

  std::filesystem::path file_;
  const Clock* clock_;
  std::shared_ptr<const MockIndex> index_;
  bool detached_ = false;  // a write failed: the state lives in this store only
};

// Installs the MockStore factory for demo-mode clients; entry points call it
// at start-up. An empty `file` means mock_file() at each client's creation.
void register_mock_store(std::filesystem::path file = {});

}  // namespace orvane
