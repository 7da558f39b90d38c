// The file is created (owner-only, never through a symbolic link) before
// SQLite opens it, so the database and its journal are private from the first
// byte. SQLite's default rollback journal with synchronous=FULL makes each
// committed reservation durable before the send starts. Columns added later
// are added with ALTER TABLE when a ledger lacks them, so an older ledger
// keeps its rows and their guard.
#include "agent/delivery_ledger.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "common/atomic_file.h"
#include "common/crypto.h"
#include "common/json_util.h"

namespace orvane::agent {
namespace {

// Columns added after the first release of the ledger, all nullable text.
constexpr const char* kExtraColumns[] = {"how", "message", "message_id", "retry_of"};

void create_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot open the delivery ledger " + path.string());
  }
  struct stat info {};
  int rc = ::fstat(fd, &info);
  int saved = errno;
  ::close(fd);
  if (rc != 0)
    throw std::system_error(saved, std::generic_category(), "cannot stat the delivery ledger");
  if (!S_ISREG(info.st_mode)) {
    throw std::system_error(EINVAL, std::generic_category(),
                            "the delivery ledger is not a regular file");
  }
}

}  // namespace

std::string delivery_key(const std::string& email, const json& team_id, const std::string& source,
                         const std::string& draft) {
  return sha256_hex(dumps_line(json::array({email, id_text(team_id), source, draft})));
}

std::string retry_key(const std::string& previous) {
  return sha256_hex(dumps_line(json::array({previous, "sent again after a look found nothing"})));
}

std::filesystem::path delivery_ledger_path(const std::filesystem::path& data_path) {
  return std::filesystem::path(data_path.string() + ".deliveries.sqlite3");
}

DeliveryLedger::DeliveryLedger(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) make_private_dirs(folder);
  create_private_file(path);
  db_ = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE,
                                           DELIVERY_BUSY_TIMEOUT_MS);
  db_->exec(
      "CREATE TABLE IF NOT EXISTS deliveries (id TEXT PRIMARY KEY, state TEXT NOT NULL, at TEXT "
      "NOT NULL)");
  std::set<std::string> columns;
  SQLite::Statement info(*db_, "PRAGMA table_info(deliveries)");
  while (info.executeStep()) columns.insert(info.getColumn(1).getString());
  for (const char* column : kExtraColumns) {
    if (!columns.count(column)) {
      db_->exec(std::string("ALTER TABLE deliveries ADD COLUMN ") + column + " TEXT");
    }
  }
}

DeliveryLedger::~DeliveryLedger() = default;

bool DeliveryLedger::reserve(const std::string& key, const std::string& at, const std::string& how,
                             const std::string& message, const std::string& retry_of) {
  SQLite::Statement insert(*db_,
                           "INSERT INTO deliveries (id, state, at, how, message, retry_of) "
                           "VALUES (?, 'sending', ?, ?, ?, ?)");
  insert.bind(1, key);
  insert.bind(2, at);
  insert.bind(3, how);
  insert.bind(4, message);
  if (retry_of.empty()) {
    insert.bind(5);
  } else {
    insert.bind(5, retry_of);
  }
  try {
    insert.exec();  // autocommit: durable when exec returns
  } catch (const SQLite::Exception& error) {
    if (error.getErrorCode() == SQLITE_CONSTRAINT) return false;
    throw;
  }
  return true;
}

void DeliveryLedger::mark_unknown(const std::string& key) {
  SQLite::Statement update(*db_, "UPDATE deliveries SET state='unknown' WHERE id=?");
  update.bind(1, key);
  update.exec();
}

void DeliveryLedger::mark_sent(const std::string& key, const std::string& at,
                               const std::string& message_id) {
  SQLite::Statement update(
      *db_,
      "UPDATE deliveries SET state='sent', at=?, message_id=coalesce(nullif(?, ''), message_id) "
      "WHERE id=?");
  update.bind(1, at);
  update.bind(2, message_id);
  update.bind(3, key);
  update.exec();
}

std::optional<DeliveryRow> DeliveryLedger::row(const std::string& key) {
  SQLite::Statement query(
      *db_, "SELECT id, state, at, how, message, message_id, retry_of FROM deliveries WHERE id=?");
  query.bind(1, key);
  if (!query.executeStep()) return std::nullopt;
  auto text = [&](int column) {
    return query.getColumn(column).isNull() ? std::string() : query.getColumn(column).getString();
  };
  return DeliveryRow{text(0), text(1), text(2), text(3), text(4), text(5), text(6)};
}

std::optional<DeliveryRow> DeliveryLedger::latest(const std::string& key) {
  std::optional<DeliveryRow> found = row(key);
  // Each step needs a manager's decision, so chains stay short; the bound
  // only guards against a ledger edited by hand into a cycle.
  for (int step = 0; found && step < 1000; ++step) {
    std::optional<DeliveryRow> next = row(retry_key(found->id));
    if (!next) break;
    found = std::move(next);
  }
  return found;
}

std::vector<std::string> DeliveryLedger::auto_attempts_since(const std::string& since) {
  SQLite::Statement query(*db_, "SELECT at FROM deliveries WHERE how='auto' AND at >= ?");
  query.bind(1, since);
  std::vector<std::string> out;
  while (query.executeStep()) out.push_back(query.getColumn(0).getString());
  return out;
}

std::string DeliveryLedger::state(const std::string& key) {
  std::optional<DeliveryRow> found = row(key);
  return found ? found->state : std::string();
}

}  // namespace orvane::agent
