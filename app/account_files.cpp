// The e-mail and demo flag are read before and after the paths are made: a
// change in between leaves nothing kept, so kept paths always belong to the
// values they are kept under.
#include "app/account_files.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/prefs.h"
#include "common/env.h"
#include "storage/storage.h"

namespace orvane {
namespace {

using Selection = std::pair<std::optional<std::string>, std::optional<std::string>>;

Selection selection_now() { return {env::get("PLAYMETRICS_EMAIL"), env::get("PLAYMETRICS_MOCK")}; }

}  // namespace

std::shared_ptr<const AccountFiles> account_files() {
  static std::mutex mutex;
  static std::optional<Selection> kept_for;               // guarded by mutex
  static std::shared_ptr<const AccountFiles> kept_files;  // guarded by mutex
  const Selection before = selection_now();
  {
    std::lock_guard lock(mutex);
    if (kept_for == before) return kept_files;
  }
  auto files = std::make_shared<const AccountFiles>(
      AccountFiles{agent::state_path(), agent::data_path(), agent::prefs_path()});
  if (selection_now() == before) {
    std::lock_guard lock(mutex);
    kept_for = before;
    kept_files = files;
  }
  return files;
}

}  // namespace orvane
