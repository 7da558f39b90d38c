#include "launcher/desktop_look.h"

#include <FL/Fl.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>

#include "launcher/window_icon_png.h"

namespace orvane {

void use_desktop_look() {
  static const Fl_PNG_Image icon("orvane-48.png", kWindowIconPng, kWindowIconPngSize);
  Fl::scheme("gtk+");
  // The light window colour of GTK's default theme instead of FLTK's grey.
  Fl::background(246, 245, 244);
  Fl_Window::default_xclass(kWindowClass);
  if (icon.w() > 0) Fl_Window::default_icon(&icon);
}

}  // namespace orvane
