/*
 * Finds windows by exact title among the direct children of the default screen's root, then
 * inspects or messages them. Each public function opens its own connection through with_display,
 * looks the title up afresh with windows_titled and closes the connection again, so no state or
 * window id outlives a call. A display that can't be opened gives the same answer as a title that
 * isn't found: false or std::nullopt.
 */
#include "tests/launcher/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace orvane::testing {
namespace {

// Matches come in XQueryTree's order, bottom to top of the stacking, so the first match is the
// lowest one.
std::vector<Window> windows_titled(Display* x, const std::string& title) {
  std::vector<Window> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // Unmapped windows aren't IsViewable, so a hidden window with the right title doesn't count.
    if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) {
      continue;
    }
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name != nullptr) {
      if (title == name) found.push_back(children[i]);
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

template <typename Body>
bool with_display(const std::string& display, Body body) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  const bool result = body(x);
  XCloseDisplay(x);
  return result;
}

}  // namespace

bool has_window(const std::string& display, const std::string& title) {
  return with_display(display, [&](Display* x) { return !windows_titled(x, title).empty(); });
}

std::optional<WindowLook> window_look(const std::string& display, const std::string& title) {
  std::optional<WindowLook> look;
  with_display(display, [&](Display* x) {
    const auto targets = windows_titled(x, title);
    if (targets.empty()) return false;
    // From here the look has a value, even if the window has neither a class nor an icon.
    look.emplace();
    XClassHint hint{};
    if (XGetClassHint(x, targets[0], &hint)) {
      if (hint.res_class != nullptr) look->wm_class = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    // Asks for two 32-bit items at offset 0; the first is the icon's width. A missing property
    // still returns Success but with zero items, hence the check on items.
    if (XGetWindowProperty(x, targets[0], XInternAtom(x, "_NET_WM_ICON", False), 0, 2, False,
                           XA_CARDINAL, &type, &format, &items, &left, &data) == Success &&
        data != nullptr) {
      // Xlib hands back format 32 data as an array of long, even where long has 64 bits.
      if (items >= 1) look->icon_width = reinterpret_cast<unsigned long*>(data)[0];
      XFree(data);
    }
    return true;
  });
  return look;
}

bool close_window(const std::string& display, const std::string& title) {
  return with_display(display, [&](Display* x) {
    const auto targets = windows_titled(x, title);
    for (Window target : targets) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = target;
      event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(x, target, False, NoEventMask, &event);
    }
    // XSendEvent only queues the requests, so they are pushed out here.
    XFlush(x);
    return !targets.empty();
  });
}

}  // namespace orvane::testing
