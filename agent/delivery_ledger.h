// The delivery ledger: one SQLite database beside the dashboard data document
// (its scoped path + ".deliveries.sqlite3") with one row per delivery attempt,
// keyed by the delivery's identity. A row is reserved ("sending") and
// committed before a message leaves, then marked "sent" or "unknown"; a key
// that is already there is never attempted again, whatever its state, so a
// crash or time-out during a send can never lead to a second send. Rows are
// never removed.
//
// Opening creates the folder (0700) and the file (0600, refusing a symbolic
// link at that path) before SQLite opens it, with a 30-second busy time-out
// so a second process waits for the first. One DeliveryLedger is one
// connection, closed by the destructor; use it from one thread. SQLite
// failures are thrown as SQLite::Exception (a std::runtime_error), file
// failures as std::system_error.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/json_text.h"

namespace SQLite {
class Database;
}

namespace orvane::agent {

inline constexpr int DELIVERY_BUSY_TIMEOUT_MS = 30000;

// The identity key of a delivery: SHA-256 hex of the one-line JSON text of
// [e-mail as configured (trimmed, case kept), team id text, source text, the
// stored draft text].
std::string delivery_key(const std::string& email, const json& team_id, const std::string& source,
                         const std::string& draft);

// The ledger file of a dashboard data document path (already scoped).
std::filesystem::path delivery_ledger_path(const std::filesystem::path& data_path);

class DeliveryLedger {
 public:
  // Opens (creating when missing) the ledger at `path` and its table.
  explicit DeliveryLedger(const std::filesystem::path& path);
  ~DeliveryLedger();
  DeliveryLedger(const DeliveryLedger&) = delete;
  DeliveryLedger& operator=(const DeliveryLedger&) = delete;

  // Inserts (key, "sending", at) and commits. False when the key is already
  // there (the row is left as it was).
  bool reserve(const std::string& key, const std::string& at);

  // Sets the row's state to "unknown" and commits.
  void mark_unknown(const std::string& key);

  // Sets the row's state to "sent" and its time to `at`, and commits.
  void mark_sent(const std::string& key, const std::string& at);

  // The row's state, or "" when there is none (for tests and diagnostics).
  std::string state(const std::string& key);

 private:
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace orvane::agent
