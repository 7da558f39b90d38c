// The desktop log "desktop.log" in the per-user folder.
//
// redirect_output_to_log opens the log for appending (created 0600 when
// missing; never truncated) and makes it the process's standard output and
// error (file descriptors 1 and 2), so everything the process and its
// libraries print lands there. Standard output is switched to line buffering
// so each line is written when it ends; standard error stays unbuffered.
// Throws std::system_error when the log cannot be opened; the streams are then
// unchanged. Call once, from the main thread, before other threads start.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kDesktopLogName = "desktop.log";

void redirect_output_to_log(const std::filesystem::path& folder);

}  // namespace orvane
