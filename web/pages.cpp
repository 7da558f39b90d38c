#include "web/pages.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "common/atomic_file.h"
#include "common/env.h"
#include "common/file_cache.h"
#include "common/paths.h"

namespace orvane {
namespace {

std::filesystem::path program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::optional<std::string> read_regular(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return read_file(path);
}

// The bytes of a regular file, kept until it changes (common/file_cache.h).
// Names and folders are fixed by the program, so few paths are ever kept; the
// bound only guards against a caller that varies them.
std::optional<std::string> kept_regular(const std::filesystem::path& path) {
  using Cache = FileCache<std::optional<std::string>>;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<Cache>> caches;  // guarded by mutex
  std::shared_ptr<Cache> cache;
  {
    std::lock_guard lock(mutex);
    auto& slot = caches[path.native()];
    if (!slot) {
      if (caches.size() > 64) {
        caches.clear();
        return read_regular(path);
      }
      slot = std::make_shared<Cache>();
    }
    cache = slot;
  }
  auto bytes = cache->get(path, [](const std::optional<std::string>& b) { return b; });
  return bytes ? *bytes : std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> asset_folders() {
  std::vector<std::filesystem::path> folders = {resource_dir()};
  if (auto own = program_folder(); !own.empty()) folders.push_back(own);
  return folders;
}

std::optional<std::string> asset(std::string_view name,
                                 const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    if (auto bytes = kept_regular(folder / name)) return bytes;
  }
  return std::nullopt;
}

// The folders are found once per resource folder setting.
std::optional<std::string> asset(std::string_view name) {
  static std::mutex mutex;
  static bool found = false;                          // guarded by mutex
  static std::optional<std::string> found_for;        // guarded by mutex
  static std::vector<std::filesystem::path> folders;  // guarded by mutex
  std::vector<std::filesystem::path> now;
  {
    const auto setting = env::launch("ORVANE_RESOURCE_DIR");
    std::lock_guard lock(mutex);
    if (!found || found_for != setting) {
      folders = asset_folders();
      found_for = setting;
      found = true;
    }
    now = folders;
  }
  return asset(name, now);
}

std::string load_setup_page(const std::filesystem::path& folder) {
  const auto path = folder / "setup.html";
  auto text = read_regular(path);
  if (!text) throw std::runtime_error("The setup page is missing: " + path.string());
  return *text;
}

}  // namespace orvane
