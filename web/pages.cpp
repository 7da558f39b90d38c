#include "web/pages.h"

#include <stdexcept>
#include <system_error>

#include "common/atomic_file.h"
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

}  // namespace

std::vector<std::filesystem::path> asset_folders() {
  std::vector<std::filesystem::path> folders = {resource_dir()};
  if (auto own = program_folder(); !own.empty()) folders.push_back(own);
  return folders;
}

std::optional<std::string> asset(std::string_view name,
                                 const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    if (auto bytes = read_regular(folder / name)) return bytes;
  }
  return std::nullopt;
}

std::optional<std::string> asset(std::string_view name) { return asset(name, asset_folders()); }

std::string load_setup_page(const std::filesystem::path& folder) {
  const auto path = folder / "setup.html";
  auto text = read_regular(path);
  if (!text) throw std::runtime_error("The setup page is missing: " + path.string());
  return *text;
}

}  // namespace orvane
