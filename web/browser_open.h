// Opens a URL in the user's default browser with the desktop's opener
// ("xdg-open", or "open" on macOS), started directly (no shell) so the URL is
// one argument and never interpreted. Does not wait for the browser; the
// opener is reaped on a detached thread. Gives false when it cannot be started.
// Thread-safe.
#pragma once

#include <string>

namespace orvane {

bool open_in_browser(const std::string& url);

}  // namespace orvane
