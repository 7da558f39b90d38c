// Top-level windows of an X display, as a window manager sees them: find one
// by its title, and ask it to close as the close button does.
#pragma once

#include <optional>
#include <string>

namespace orvane::testing {

// Whether a top-level window titled `title` is mapped on `display`.
bool has_window(const std::string& display, const std::string& title);

// The WM_CLASS class part and the width of the _NET_WM_ICON (0 when none) of
// the first top-level window titled `title`; std::nullopt when there is none.
struct WindowLook {
  std::string wm_class;
  unsigned long icon_width = 0;
};
std::optional<WindowLook> window_look(const std::string& display, const std::string& title);

// Sends WM_DELETE_WINDOW to every top-level window titled `title`; gives
// whether one was found.
bool close_window(const std::string& display, const std::string& title);

}  // namespace orvane::testing
