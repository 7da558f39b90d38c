// Where the program finds its own files and the user's per-user folder.
#pragma once

#include <filesystem>

namespace orvane {

// The folder holding the pages ("setup.html", "dashboard.html", "finance/...").
// Looked up from the running executable (/proc/self/exe): ORVANE_RESOURCE_DIR
// if set in the launch environment, else <exe>/../share/orvane/resources
// (installed; first, so a program installed in ~/.local/bin never takes a
// stray ~/resources folder), else <exe>/../../resources (build tree), else the
// source tree's resources folder. Works from any working folder.
std::filesystem::path resource_dir();

// The folder of the running executable (/proc/self/exe), or an empty path
// when it cannot be read.
std::filesystem::path executable_dir();

// "~/.halvik": the per-user folder of the desktop app, dashboard data and ledger.
std::filesystem::path halvik_dir();

}  // namespace orvane
