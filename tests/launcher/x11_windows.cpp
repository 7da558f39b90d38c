#include "tests/launcher/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace orvane::testing {
namespace {

std::vector<Window> windows_titled(Display* x, const std::string& title) {
  std::vector<Window> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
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
    XFlush(x);
    return !targets.empty();
  });
}

}  // namespace orvane::testing
