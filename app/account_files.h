// The assistant's files of the account selected now (the scoped paths of
// storage/storage.h and agent/prefs.h), for the routes that read them on every
// request. The paths depend only on PLAYMETRICS_EMAIL and PLAYMETRICS_MOCK, so
// they (and the SHA-256 of the account scope inside them) are computed once
// per pair of values and kept. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>

namespace orvane {

struct AccountFiles {
  std::filesystem::path watch_state;
  std::filesystem::path dashboard_data;
  std::filesystem::path prefs;
};

std::shared_ptr<const AccountFiles> account_files();

}  // namespace orvane
