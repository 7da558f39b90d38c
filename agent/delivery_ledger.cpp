// The file is created (owner-only, never through a symbolic link) before
// SQLite opens it, so the database and its journal are private from the first
// byte. SQLite's default rollback journal with synchronous=FULL makes each
// committed reservation durable before the send starts.
#include "agent/delivery_ledger.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/atomic_file.h"
#include "common/crypto.h"
#include "common/json_util.h"

namespace orvane::agent {
namespace {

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
}

DeliveryLedger::~DeliveryLedger() = default;

bool DeliveryLedger::reserve(const std::string& key, const std::string& at) {
  SQLite::Statement insert(*db_, "INSERT INTO deliveries VALUES (?, 'sending', ?)");
  insert.bind(1, key);
  insert.bind(2, at);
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

void DeliveryLedger::mark_sent(const std::string& key, const std::string& at) {
  SQLite::Statement update(*db_, "UPDATE deliveries SET state='sent', at=? WHERE id=?");
  update.bind(1, at);
  update.bind(2, key);
  update.exec();
}

std::string DeliveryLedger::state(const std::string& key) {
  SQLite::Statement query(*db_, "SELECT state FROM deliveries WHERE id=?");
  query.bind(1, key);
  return query.executeStep() ? query.getColumn(0).getString() : std::string();
}

}  // namespace orvane::agent
