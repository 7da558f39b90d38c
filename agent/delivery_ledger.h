// The delivery ledger: one SQLite database beside the dashboard data document
// (its scoped path + ".deliveries.sqlite3") with one row per delivery attempt,
// keyed by the delivery's identity. A row is reserved ("sending") and
// committed before a message leaves, then marked "sent" or "unknown"; a key
// that is already there is never attempted again, whatever its state, so a
// crash or time-out during a send can never lead to a second send. Rows are
// never removed.
//
// Besides id, state and at, a row keeps how it was sent ("manager" or
// "auto"), the team message as it was handed to the service (JSON text, so
// an uncertain attempt can be looked for in PlayMetrics even when the
// approved text was lost with a crash), the service's message id once known,
// and, for an attempt the manager asked for after a look found nothing, the
// id of the row it follows (retry_of). Ledgers written before these columns
// existed are widened in place; their rows read with the new members empty.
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
#include <optional>
#include <string>
#include <vector>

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

// The key of the attempt that follows `previous` once the manager decided,
// after a look in PlayMetrics found nothing, that it never went out.
std::string retry_key(const std::string& previous);

// The ledger file of a dashboard data document path (already scoped).
std::filesystem::path delivery_ledger_path(const std::filesystem::path& data_path);

struct DeliveryRow {
  std::string id;
  std::string state;       // "sending", "sent" or "unknown"
  std::string at;          // time of the attempt; the sent time once sent
  std::string how;         // "manager", "auto", or "" for rows of older ledgers
  std::string message;     // JSON text of the team message, "" when unknown
  std::string message_id;  // the service's id of the sent message, "" when unknown
  std::string retry_of;    // the row this attempt follows, "" for a first attempt
};

class DeliveryLedger {
 public:
  // Opens (creating when missing) the ledger at `path` and its table.
  explicit DeliveryLedger(const std::filesystem::path& path);
  ~DeliveryLedger();
  DeliveryLedger(const DeliveryLedger&) = delete;
  DeliveryLedger& operator=(const DeliveryLedger&) = delete;

  // Inserts (key, "sending", at, how, message, retry_of) and commits. False
  // when the key is already there (the row is left as it was).
  bool reserve(const std::string& key, const std::string& at, const std::string& how = "manager",
               const std::string& message = "", const std::string& retry_of = "");

  // Sets the row's state to "unknown" and commits.
  void mark_unknown(const std::string& key);

  // Sets the row's state to "sent", its time to `at` and, when not empty, its
  // message id, and commits.
  void mark_sent(const std::string& key, const std::string& at, const std::string& message_id = "");

  // The row, or nothing.
  std::optional<DeliveryRow> row(const std::string& key);

  // The last attempt of the chain that starts at `key`: the row itself, or
  // the row of retry_key(...) of it, as far as such rows exist.
  std::optional<DeliveryRow> latest(const std::string& key);

  // The times ("at") of the automatic attempts at or after `since` (UTC text).
  std::vector<std::string> auto_attempts_since(const std::string& since);

  // The row's state, or "" when there is none (for tests and diagnostics).
  std::string state(const std::string& key);

 private:
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace orvane::agent
