// Every unit of work opens its own connection: the database is shared with
// other processes of the same user, and a connection per request keeps the
// request threads independent. Table creation runs before the transaction so
// that a read never needs the write lock except on a brand-new file.
#include "finance/store.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/crypto.h"
#include "common/env.h"
#include "common/json_util.h"
#include "finance/deferred_release.h"
#include "finance/errors.h"
#include "finance/ledger.h"

namespace orvane::finance {
namespace {

constexpr int kBusyTimeoutMs = 10'000;
constexpr const char* kFormat = "halvik-finance-v1";

bool finite_everywhere(const json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& child : value) {
      if (!finite_everywhere(child)) return false;
    }
  }
  return true;
}

bool is_revision(const json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool same_text(const json& value, const std::string& text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool same_revision(const json& value, std::int64_t revision) {
  if (value.is_number_unsigned()) {
    return revision >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(revision);
  }
  return value.is_number_integer() && value.get<std::int64_t>() == revision;
}

std::size_t entry_count(const json& state) {
  const json& entries = json_member(json_member(state, "book"), "entries");
  return entries.is_array() ? entries.size() : 0;
}

json parse_stored(std::string_view text, const char* what) {
  json value = try_parse_json(text);
  if (value.is_discarded() || !value.is_object()) {
    throw StorageError(std::string("stored ") + what + " is not a JSON object");
  }
  return value;
}

struct Row {
  std::int64_t revision = 0;
  std::shared_ptr<const json> state;
};

// The scope's row, or revision 0 and the initial state of `context`.
Row load_row(SQLite::Database& d, const json& context) {
  SQLite::Statement query(d, "SELECT revision, state FROM ledgers WHERE scope = ?");
  query.bind(1, context.at("scope").get<std::string>());
  if (!query.executeStep()) return {0, std::make_shared<const json>(initial(context))};
  SQLite::Column column = query.getColumn(1);
  std::string_view text(static_cast<const char*>(column.getBlob()),
                        static_cast<std::size_t>(column.getBytes()));
  return {query.getColumn(0).getInt64(),
          std::make_shared<const json>(parse_stored(text, "ledger"))};
}

// `text` with the part `span` covers replaced by `by`.
std::string replaced(std::string_view text, Span span, std::string_view by) {
  std::string out;
  out.reserve(text.size() - span.size() + by.size());
  out.append(text.substr(0, span.begin)).append(by).append(text.substr(span.end));
  return out;
}

// The stored lines of a state's one-line form `text` whose list of entries
// lies at `entries`, each entry at its span of `items`.
std::shared_ptr<StoredLines> stored_lines(std::string text, Span entries, std::vector<Span> items) {
  auto lines = std::make_shared<StoredLines>();
  json frame = try_parse_json(replaced(text, entries, "[]"));
  if (frame.is_discarded()) return nullptr;
  lines->text = std::move(text);
  lines->frame = std::move(frame);
  lines->entries = std::move(items);
  return lines;
}

// The stored lines of a stored state, read where the stored text lies:
// `text` is that text itself when it is its own form (as every save writes
// it), and `owned` holds the form otherwise.
struct StoredView {
  std::string owned;
  std::string_view text;
  json frame;
  std::vector<Span> entries;
};

// The stored lines of a stored state's text, which must outlive the result;
// nullptr when it is not an object whose book holds a list of entries (the
// parsed state decides then). `known`: the entries of the save that follows
// it (most are its own). Reading in place spares a copy of a megabyte or two
// of fresh memory on the first save after a start, when no cached lines
// stand for the stored text yet.
std::unique_ptr<const StoredView> read_stored_view(std::string_view text,
                                                   std::span<const std::string_view> known) {
  static constexpr std::string_view kPath[] = {"book", "entries"};
  auto view = std::make_unique<StoredView>();
  auto form = own_line_form(text, kPath, known);
  if (form) {
    view->text = text;
  } else {
    form = line_form(text, kPath, known);
    if (!form) return nullptr;
    view->owned = std::move(form->text);
    view->text = view->owned;
  }
  if (form->found < 2 || view->text[form->path[1].begin] != '[' || view->text.front() != '{') {
    return nullptr;
  }
  view->frame = try_parse_json(replaced(view->text, form->path[1], "[]"));
  if (view->frame.is_discarded()) return nullptr;
  view->entries = std::move(form->items);
  return view;
}

// A stored state read where it lies in the database, through an incremental
// blob handle: compared or copied a piece at a time, so SQLite never builds
// a column value of the whole state (a second megabyte or two of fresh
// memory on every save). While it is open the connection's page cache is
// kept to a few pages: the state's pages are read once each, and a cache of
// all of them would be another megabyte or two. The cache size is given
// back before the new state is written, whose pages must all stay cached
// until the commit.
class StoredBlob {
 public:
  StoredBlob(SQLite::Database& d, std::int64_t rowid) : db_(d.getHandle()) {
    cache_pages_ = d.execAndGet("PRAGMA cache_size").getInt();
    d.exec("PRAGMA cache_size = " + std::to_string(kReadCachePages));
    if (sqlite3_blob_open(db_, "main", "ledgers", "state", rowid, 0, &blob_) != SQLITE_OK) {
      const SQLite::Exception error(db_);
      restore_cache();
      throw error;
    }
    size_ = static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
  }
  StoredBlob(const StoredBlob&) = delete;
  StoredBlob& operator=(const StoredBlob&) = delete;
  ~StoredBlob() {
    sqlite3_blob_close(blob_);
    restore_cache();
  }

  std::size_t size() const { return size_; }

  // Whether the bytes from `offset` on begin with `part`.
  bool holds(std::size_t offset, std::string_view part) const {
    if (offset > size_ || part.size() > size_ - offset) return false;
    std::array<char, kPiece> piece;
    for (std::size_t done = 0; done < part.size();) {
      const std::size_t n = std::min(kPiece, part.size() - done);
      read(piece.data(), n, offset + done);
      if (std::string_view(piece.data(), n) != part.substr(done, n)) return false;
      done += n;
    }
    return true;
  }

  // The whole stored text.
  std::string text() const {
    std::string out(size_, '\0');
    if (size_ > 0) read(out.data(), size_, 0);
    return out;
  }

 private:
  // Pieces of 16 pages.
  static constexpr std::size_t kPiece = 64 * 1024;
  static constexpr int kReadCachePages = 16;

  // A failure leaves the small cache: the write is as sound, only slower.
  void restore_cache() {
    const std::string pragma = "PRAGMA cache_size = " + std::to_string(cache_pages_);
    sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr);
  }

  void read(char* into, std::size_t n, std::size_t offset) const {
    if (sqlite3_blob_read(blob_, into, static_cast<int>(n), static_cast<int>(offset)) !=
        SQLITE_OK) {
      throw SQLite::Exception(db_);
    }
  }

  sqlite3* db_;
  sqlite3_blob* blob_ = nullptr;
  std::size_t size_ = 0;
  int cache_pages_ = 0;  // the connection's cache size before
};

// How many of `next`'s first entries the stored state holds when it is, byte
// for byte, `next` with only those entries (the usual case: a save appends
// to the state saved before it); std::nullopt when it is not. `entries`: the
// place of the list of entries in `next`.
std::optional<std::size_t> saved_prefix(const StoredBlob& stored, const StoredLines& next,
                                        Span entries) {
  const std::string_view text = next.text;
  const std::string_view tail = text.substr(entries.end - 1);  // "]" and what follows
  // The end of the first `n` entries (or of the opening "[").
  auto cut = [&](std::size_t n) { return n == 0 ? entries.begin + 1 : next.entries[n - 1].end; };
  if (stored.size() < tail.size()) return std::nullopt;
  const std::size_t head = stored.size() - tail.size();
  // cut() grows with n: the one n whose head has the stored size, if any.
  std::size_t low = 0, high = next.entries.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (cut(mid) < head) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (cut(low) != head || !stored.holds(0, text.substr(0, head)) || !stored.holds(head, tail)) {
    return std::nullopt;
  }
  return low;
}

void store_row(SQLite::Database& d, const std::string& scope, std::int64_t revision,
               const std::string& text) {
  SQLite::Statement upsert(d,
                           "INSERT INTO ledgers VALUES (?, ?, ?) ON CONFLICT(scope) DO UPDATE SET "
                           "revision=excluded.revision, state=excluded.state");
  upsert.bind(1, scope);
  upsert.bind(2, static_cast<int64_t>(revision));
  upsert.bindNoCopy(3, text);  // `text` outlives the statement: no 2 MB copy
  upsert.exec();
}

// A symbolic link at the database's path is refused (ELOOP) rather than
// followed, so the mode change below can only reach the ledger's own file.
void ensure_private_file(const std::filesystem::path& path) {
  if (path.has_parent_path()) make_private_dirs(path.parent_path());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  int rc = ::fchmod(fd, 0600);
  int saved = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(saved, std::generic_category(), "chmod " + path.string());
}

}  // namespace

const std::array<std::string_view, 3> STATE_ENTRIES_PATH = {"state", "book", "entries"};

std::shared_ptr<const StoredLines> StateCache::find(const std::string& scope) {
  std::lock_guard guard(mutex_);
  if (!lines_ || scope != scope_) return nullptr;
  return lines_;
}

void StateCache::remember(const std::string& scope, std::shared_ptr<const StoredLines> lines) {
  std::shared_ptr<const StoredLines> old;
  {
    std::lock_guard guard(mutex_);
    scope_ = scope;
    old = std::exchange(lines_, std::move(lines));
  }
  old.reset();  // freed outside the lock
}

const std::filesystem::path& default_db_path() {
  static const std::filesystem::path path = [] {
    auto configured = env::launch("HALVIK_FINANCE_DB");
    if (configured && !configured->empty()) return std::filesystem::path(*configured);
    return std::filesystem::path(env::home()) / ".halvik" / "finance.sqlite3";
  }();
  return path;
}

std::string state_text(const json& state) {
  require(finite_everywhere(state), "Ledger values must be finite numbers.");
  return dumps(state, {.ensure_ascii = false});
}

json backup_document(const std::string& scope, const json& team, std::int64_t revision,
                     const json& state) {
  return {{"format", kFormat},
          {"scope", scope},
          {"team", team},
          {"revision", revision},
          {"state", state}};
}

void db(const std::filesystem::path& path, Lock lock,
        const std::function<void(SQLite::Database&)>& work) {
  ensure_private_file(path);
  // OPEN_NOFOLLOW: a link put there after the check above is refused too.
  SQLite::Database d(path.string(),
                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOFOLLOW,
                     kBusyTimeoutMs);
  // Freed pages are zeroed only where that costs no extra write: a save
  // replaces a state of a megabyte or two, and zeroing every page of the old
  // one (Debian's default) doubled its writes. The old state's entries live
  // on in the new one, and the replaced states of restores are kept anyway.
  d.exec("PRAGMA secure_delete = FAST");
  d.exec(
      "CREATE TABLE IF NOT EXISTS ledgers (scope TEXT PRIMARY KEY, revision INTEGER NOT NULL, "
      "state TEXT NOT NULL)");
  d.exec(
      "CREATE TABLE IF NOT EXISTS restore_history (id INTEGER PRIMARY KEY, scope TEXT NOT NULL, "
      "backup TEXT NOT NULL)");
  SQLite::Transaction transaction(d, lock == Lock::kWrite ? SQLite::TransactionBehavior::IMMEDIATE
                                                          : SQLite::TransactionBehavior::DEFERRED);
  work(d);
  transaction.commit();
}

json LedgerStore::read(const json& context) const {
  Row row;
  db(path_, Lock::kRead, [&](SQLite::Database& d) { row = load_row(d, context); });
  return {{"revision", row.revision},
          {"state", *row.state},
          {"scope", json_member(context, "scope")},
          {"team", json_member(context, "team")},
          {"club", json_member(context, "club")},
          {"games", json_member(context, "games")}};
}

json LedgerStore::write(const json& context, json payload) const {
  // The payload's tree (all of it when the save is refused) is freed off this
  // thread, after the answer is on its way.
  struct ReleaseOnExit {
    json& value;
    ~ReleaseOnExit() {
      try {
        release_later(std::move(value));
      } catch (...) {  // no memory for the hand-off: freed here instead
      }
    }
  } release{payload};
  const std::string scope = context.at("scope").get<std::string>();
  require(same_text(json_member(payload, "scope"), scope), "Team/account changed. Reload Finance.");
  const json& revision = json_member(payload, "revision");
  require(is_revision(revision), "Invalid revision.");
  const json& state = json_member(payload, "state");
  std::string text = state_text(state);
  require(text.size() <= MAX_STATE_BYTES,
          "Ledger is too large. Export a backup before continuing.");

  std::int64_t saved = 0;
  db(path_, Lock::kWrite, [&](SQLite::Database& d) {
    Row row = load_row(d, context);
    if (!same_revision(revision, row.revision)) {
      throw Conflict(
          "Another tab changed this ledger. Reload Finance before recording more changes.");
    }
    validate(state, *row.state);
    saved = row.revision + 1;
    store_row(d, scope, saved, text);
    release_later(std::move(row.state));
  });
  return {{"ok", true}, {"revision", saved}};
}

json LedgerStore::write_line(const json& context, LineForm line, std::string_view body) const {
  if (line.found < STATE_ENTRIES_PATH.size() || line.text[line.path[2].begin] != '[' ||
      line.text[line.path[0].begin] != '{') {
    return write(context, try_parse_json(body));  // no list of entries: the parse decides
  }
  const Span state = line.path[0];
  const std::string scope = context.at("scope").get<std::string>();
  const json head = parse_json(replaced(line.text, state, "null"));
  require(same_text(json_member(head, "scope"), scope), "Team/account changed. Reload Finance.");
  const json& revision = json_member(head, "revision");
  require(is_revision(revision), "Invalid revision.");
  require(state.size() <= MAX_STATE_BYTES,
          "Ledger is too large. Export a backup before continuing.");
  // The state's own text and the places of its entries in it.
  std::vector<Span> items = std::move(line.items);
  for (auto& item : items) item = {item.begin - state.begin, item.end - state.begin};
  const Span entries = {line.path[2].begin - state.begin, line.path[2].end - state.begin};
  line.text.erase(state.end).erase(0, state.begin);
  std::shared_ptr<const StoredLines> next =
      stored_lines(std::move(line.text), entries, std::move(items));
  if (!next) return write(context, try_parse_json(body));

  std::int64_t saved = 0;
  db(path_, Lock::kWrite, [&](SQLite::Database& d) {
    std::int64_t stored_revision = 0;
    {
      SQLite::Statement query(d, "SELECT rowid, revision FROM ledgers WHERE scope = ?");
      query.bind(1, scope);
      const bool found = query.executeStep();
      if (found) stored_revision = query.getColumn(1).getInt64();
      if (!same_revision(revision, stored_revision)) {
        throw Conflict(
            "Another tab changed this ledger. Reload Finance before recording more changes.");
      }
      const BookLines candidate{next->frame, next->text, next->entries};
      bool judged;
      std::string text;  // the stored text, when it had to be read whole
      if (!found) {
        const json fresh = initial(context);
        judged = validate_lines(candidate, {fresh, {}, {}});
      } else {
        const StoredBlob stored(d, query.getColumn(0).getInt64());
        if (auto count = saved_prefix(stored, *next, entries)) {
          // The stored state is this one's first entries: its lines are ours.
          judged = validate_lines(
              candidate, {next->frame, next->text, std::span(next->entries).first(*count)});
        } else if (auto cached = cache_->find(scope); cached &&
                                                      cached->text.size() == stored.size() &&
                                                      stored.holds(0, cached->text)) {
          judged = validate_lines(candidate, {cached->frame, cached->text, cached->entries});
        } else {
          text = stored.text();
          std::vector<std::string_view> known;
          known.reserve(next->entries.size());
          for (Span entry : next->entries) {
            known.push_back(std::string_view(next->text).substr(entry.begin, entry.size()));
          }
          auto view = read_stored_view(text, known);
          judged = view && validate_lines(candidate, {view->frame, view->text, view->entries});
        }
        if (!judged && text.empty()) text = stored.text();
      }
      if (!judged) {  // a stored state this path cannot read: the parsed states decide
        const json payload = try_parse_json(body);
        const json previous = found ? parse_stored(text, "ledger") : initial(context);
        validate(json_member(payload, "state"), previous);
      }
    }
    saved = stored_revision + 1;
    store_row(d, scope, saved, next->text);
  });
  // Committed: the next save of this scope will read exactly this text back.
  cache_->remember(scope, std::move(next));
  return {{"ok", true}, {"revision", saved}};
}

json LedgerStore::recovery(const json& context) const {
  json backup;
  db(path_, Lock::kRead, [&](SQLite::Database& d) {
    SQLite::Statement query(
        d, "SELECT backup FROM restore_history WHERE scope = ? ORDER BY id DESC LIMIT 1");
    query.bind(1, context.at("scope").get<std::string>());
    if (query.executeStep()) backup = parse_stored(query.getColumn(0).getString(), "backup");
  });
  require(!backup.is_null(), "No pre-restore backup is available for this team.");
  return backup;
}

json LedgerStore::restore(const json& context, const json& payload) const {
  const std::string scope = context.at("scope").get<std::string>();
  const char* other_scope = "This backup belongs to a different account or team.";
  require(same_text(json_member(payload, "scope"), scope), other_scope);
  const json& revision = json_member(payload, "revision");
  require(is_revision(revision), "Invalid revision.");
  const json& backup = json_member(payload, "backup");
  require(backup.is_object() && json_member(backup, "format") == kFormat,
          "Choose an Orvane Finance export, not a demo or prototype backup.");
  require(same_text(json_member(backup, "scope"), scope), other_scope);
  const json& candidate = json_member(backup, "state");
  std::string text = state_text(candidate);
  require(text.size() <= MAX_STATE_BYTES, "Backup is too large.");
  const json& action = json_member(payload, "action");
  require(action == "preview" || action == "apply", "Choose preview or apply.");

  json answer;
  db(path_, Lock::kWrite, [&](SQLite::Database& d) {
    Row row = load_row(d, context);
    if (!same_revision(revision, row.revision)) {
      throw Conflict(
          "The ledger changed after you opened it. Reload Finance and preview the backup again.");
    }
    json fresh_context = context;
    fresh_context["players"] = json_member(*row.state, "players");
    validate(candidate, initial(fresh_context));
    std::string token = sha256_hex(scope + ":" + std::to_string(row.revision) + ":" + text);
    if (action == "preview") {
      answer = {{"confirmation", token},
                {"currentEntries", entry_count(*row.state)},
                {"backupEntries", entry_count(candidate)},
                {"state", candidate},
                {"team", json_member(context, "team")}};
      return;
    }
    const json& confirmation = json_member(payload, "confirmation");
    require(confirmation.is_string() &&
                constant_time_equal(confirmation.get_ref<const std::string&>(), token),
            "Preview this exact backup before confirming restoration.");
    SQLite::Statement keep(d, "INSERT INTO restore_history (scope, backup) VALUES (?, ?)");
    keep.bind(1, scope);
    keep.bind(2, state_text(backup_document(scope, json_member(context, "team"), row.revision,
                                            *row.state)));
    keep.exec();
    store_row(d, scope, row.revision + 1, text);
    answer = {{"ok", true}, {"revision", row.revision + 1}};
  });
  return answer;
}

}  // namespace orvane::finance
