// The page files of the local app.
//
// The setup page "setup.html" is read once, when the app is loaded, from the
// program's resource folder (`load_setup_page`; the app does not start
// without it). Other pages are looked up on each request by `asset`: the
// resource folder first, then the folder holding the program itself; the first
// regular file found wins. Each file is read again only when it changed
// (common/file_cache.h), and `asset(name)` finds its folders once per
// ORVANE_RESOURCE_DIR setting. Names are fixed by the routes, never taken
// from a request. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Sent instead of the setup page once the account is configured.
inline constexpr std::string_view kRedirectPage =
    "<!doctype html><html><head><meta http-equiv=refresh content='0;url=/dashboard.html'>"
    "</head><body></body></html>";

// The folders `asset` searches, in order.
std::vector<std::filesystem::path> asset_folders();

// The bytes of the first regular file `name` in `folders`, or std::nullopt.
std::optional<std::string> asset(std::string_view name,
                                 const std::vector<std::filesystem::path>& folders);
std::optional<std::string> asset(std::string_view name);

// "setup.html" from the resource folder. Throws std::runtime_error naming the
// path when it is missing or unreadable.
std::string load_setup_page(const std::filesystem::path& folder);

}  // namespace orvane
