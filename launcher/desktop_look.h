// How Orvane's windows fit in on a Linux desktop: FLTK's "gtk+" scheme on
// GTK's light window colour, the
// window class "Orvane" (the desktop entry's StartupWMClass, so the desktop
// groups the windows under Orvane's icon) and the 48-pixel icon, compiled
// into the program from resources/desktop/orvane-48.png.
//
// use_desktop_look sets them as FLTK's defaults for every window made
// afterwards (the launcher window and the information box). Idempotent; call
// on the window thread before the first window is shown.
#pragma once

namespace orvane {

inline constexpr const char* kWindowClass = "Orvane";

void use_desktop_look();

}  // namespace orvane
