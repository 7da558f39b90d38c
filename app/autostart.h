// Start at login, the XDG way: a desktop entry "orvane.desktop" in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart when
// that is unset or not absolute) that the desktop session runs at login. The
// entry runs the desktop program with "--background": the local app and its
// background loop, no window and no browser, under the same instance lock as
// the window (launcher/background_start.h).
//
// autostart_exec: the entry's Exec value for `program` (an absolute path),
//   quoted and escaped as desktop entries require; throws std::invalid_argument
//   for a relative path or one holding a control character.
// enable_autostart: writes the entry for `program` atomically (mode 0644) and
//   creates the folder (0700) when missing; throws std::system_error or
//   std::invalid_argument, the old entry then unchanged.
// disable_autostart: removes the entry; nothing when it is absent; throws
//   std::system_error when it cannot be removed.
// autostart_names: true when the entry exists and its Exec value is exactly
//   the one this program writes for `program`; the entry is read again only
//   when it changed (common/file_cache.h). Never throws.
// desktop_program: the desktop program beside the running executable
//   (<exe folder>/orvane), the one both starts run; found once per process.
// Reads HOME and XDG_CONFIG_HOME at each call; safe from any thread (two
// writers at once: the last rename wins).
#pragma once

#include <filesystem>
#include <string>

namespace orvane {

inline constexpr const char* kBackgroundArgument = "--background";

std::filesystem::path autostart_path();
std::string autostart_exec(const std::filesystem::path& program);
std::string autostart_entry(const std::filesystem::path& program);
void enable_autostart(const std::filesystem::path& program);
void disable_autostart();
bool autostart_names(const std::filesystem::path& program);
std::filesystem::path desktop_program();

}  // namespace orvane
