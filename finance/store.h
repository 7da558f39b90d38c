// The ledger database: one JSON state per ledger scope with a revision, and
// the backups that restores replaced.
//
// Tables (created when missing at every open):
//   ledgers (scope TEXT PRIMARY KEY, revision INTEGER NOT NULL, state TEXT NOT NULL)
//   restore_history (id INTEGER PRIMARY KEY, scope TEXT NOT NULL, backup TEXT NOT NULL)
// A scope without a row has revision 0 and the initial state; each save or
// restore raises the revision by exactly 1. Saves and restores run in an
// immediate transaction (the database's write lock from the start; other
// writers wait up to 10 s), so a stale revision is always seen as a Conflict
// and a failed save changes nothing.
//
// Errors: FinanceError (the treasurer's sentence) and Conflict for the ledger
// rules; StorageError for stored data that cannot be read back; SQLite::Exception
// and std::system_error for database and file trouble.
// Thread-safe: every call opens its own connection.
#pragma once

#include <SQLiteCpp/Database.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "finance/line_form.h"

namespace orvane::finance {

// Largest UTF-8 size of a state's JSON text, and of a finance request body.
inline constexpr std::size_t MAX_STATE_BYTES = 2'000'000;

// Stored data that is not what was written (not JSON, not an object).
class StorageError : public std::runtime_error {
 public:
  explicit StorageError(const std::string& message) : std::runtime_error(message) {}
};

// HALVIK_FINANCE_DB from the launch environment, or ~/.halvik/finance.sqlite3
// when unset or empty; computed on first use and fixed afterwards.
const std::filesystem::path& default_db_path();

// The stored text of a state: ", " and ": ", non-ASCII as itself, keys in
// their order. Throws FinanceError "Ledger values must be finite numbers." for
// a NaN or infinite number.
std::string state_text(const json& state);

// {format: "halvik-finance-v1", scope, team, revision, state}.
json backup_document(const std::string& scope, const json& team, std::int64_t revision,
                     const json& state);

enum class Lock { kRead, kWrite };

// A stored state as the save path reads it: its text, the state with an
// empty list of entries, and the place of each entry in the text.
struct StoredLines {
  std::string text;
  json frame;
  std::vector<Span> entries;
};

// The stored lines of the last state this process saved, with its scope: a
// save compares the stored text with them and uses them only when it is
// byte for byte the same (another process may have written in between).
// Thread-safe.
class StateCache {
 public:
  // The lines last saved for `scope`; nullptr when there are none.
  std::shared_ptr<const StoredLines> find(const std::string& scope);
  void remember(const std::string& scope, std::shared_ptr<const StoredLines> lines);

 private:
  std::mutex mutex_;
  std::string scope_;                         // guarded by mutex_
  std::shared_ptr<const StoredLines> lines_;  // guarded by mutex_
};

// The path of a save's state, its book and its entries within the payload.
extern const std::array<std::string_view, 3> STATE_ENTRIES_PATH;

// Opens the database at `path` for one unit of work: creates its folder
// (0700) and the file (0600; set to 0600 every time), connects with a 10 s busy
// timeout, creates the tables, runs `work` in one transaction (immediate for
// kWrite), commits when it returns and rolls back when it throws, and closes.
void db(const std::filesystem::path& path, Lock lock,
        const std::function<void(SQLite::Database&)>& work);

class LedgerStore {
 public:
  explicit LedgerStore(std::filesystem::path path = default_db_path())
      : path_(std::move(path)), cache_(std::make_shared<StateCache>()) {}

  const std::filesystem::path& path() const { return path_; }

  // {revision, state, scope, team, club, games}: the stored state, or the
  // initial state (not stored) when the scope has none.
  json read(const json& context) const;

  // Saves payload {scope, revision, state}; gives {ok: true, revision}.
  json write(const json& context, json payload) const;

  // write() for the payload whose JSON text is `body`, given as its one-line
  // form along STATE_ENTRIES_PATH (line_form(body, STATE_ENTRIES_PATH), an
  // object's). The same answers, errors and stored bytes as write() on the
  // parsed body; the stored text is the form's own, and only the entries
  // that are not the stored entry's very bytes are parsed.
  json write_line(const json& context, LineForm line, std::string_view body) const;

  // The latest pre-restore backup document of the scope, or FinanceError "No
  // pre-restore backup is available for this team."
  json recovery(const json& context) const;

  // payload {scope, revision, action: "preview" | "apply", backup,
  // confirmation?}. Preview gives {confirmation, currentEntries,
  // backupEntries, state, team} and writes nothing; apply (with the preview's
  // confirmation) keeps the replaced state in restore_history, stores the
  // backup's state and gives {ok: true, revision}.
  json restore(const json& context, const json& payload) const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<StateCache> cache_;  // shared by copies of this store
};

}  // namespace orvane::finance
