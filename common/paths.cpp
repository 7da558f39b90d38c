/*
 * Finds the folders for the program's resources, its executable and its per-user data, working
 * them out afresh at each call and keeping no state. The resource lookup builds its candidates
 * from the executable's folder and takes the first one that holds the pages.
 */
#include "common/paths.h"

#include <unistd.h>

#include <system_error>

#include "common/env.h"

namespace orvane {
namespace {

bool has_pages(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / "setup.html", ec);
}

}  // namespace

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::filesystem::path resource_dir() {
  if (auto configured = env::launch("ORVANE_RESOURCE_DIR"); configured && !configured->empty()) {
    return *configured;
  }
  const auto exe_dir = executable_dir();
  for (const auto& candidate :
       {exe_dir / ".." / "share" / "orvane" / "resources", exe_dir / ".." / ".." / "resources",
        exe_dir / ".." / "resources"}) {
    // Resolving the ".." steps turns /usr/bin/../share/orvane/resources into
    // /usr/share/orvane/resources.
    if (has_pages(candidate)) return std::filesystem::weakly_canonical(candidate);
  }
  return std::filesystem::path(ORVANE_SOURCE_DIR) / "resources";
}

std::filesystem::path halvik_dir() { return std::filesystem::path(env::home()) / ".halvik"; }

}  // namespace orvane
