// The layout is computed from a cursor moving down the window: each row adds
// its space above, its height and its space below. Wrapped labels are sized
// for two lines of the body font, enough for every status text at 455 px.
#include "launcher/launcher_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <cstdint>
#include <thread>

#include "launcher/desktop_look.h"

namespace orvane {
namespace {

constexpr int kWidth = 510;
constexpr int kHeight = 310;
constexpr int kMargin = 24;
constexpr int kWrap = 455;
constexpr int kTitleSize = 25;
constexpr int kBodySize = 13;
constexpr int kButtonHeight = 26;
constexpr int kEntryHeight = 25;
constexpr int kButtonGap = 8;
// An event that arrives between two ticks waits about this long at most while the event loop is
// free.
constexpr double kPollSeconds = 0.15;

// fl_width measures in the current font, so the font is set first, to the size the button labels
// use.
int text_width(const char* text) {
  fl_font(FL_HELVETICA, kBodySize);
  return static_cast<int>(fl_width(text));
}

Fl_Box* wrapped_label(int x, int y, int h, const char* text) {
  auto* box = new Fl_Box(FL_FLAT_BOX, x, y, kWrap, h, nullptr);
  // Copies the text, so callers may pass a temporary string.
  box->copy_label(text);
  box->labelsize(kBodySize);
  box->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  return box;
}

}  // namespace

// The widget pointers do not own anything: the window deletes its children, and ~LauncherWindow
// deletes the window.
struct LauncherWindow::Impl {
  LauncherQueue& queue;
  WindowActions actions;
  // Empty until a Ready event arrives, which is why quit tests it first.
  std::function<void()> shutdown;
  bool polling = false;
  Fl_Window* window = nullptr;
  Fl_Box* status = nullptr;
  Fl_Output* address = nullptr;
  Fl_Button* manager = nullptr;
  Fl_Button* treasurer = nullptr;
  Fl_Button* setup = nullptr;
  Fl_Button* quit = nullptr;
  LauncherWindow* owner = nullptr;

  Impl(LauncherQueue& q, WindowActions a) : queue(q), actions(std::move(a)) {}

  void build() {
    use_desktop_look();
    window = new Fl_Window(kWidth, kHeight);
    window->copy_label("Orvane");
    // Equal minimum and maximum sizes keep the user from resizing the fixed layout.
    window->size_range(kWidth, kHeight, kWidth, kHeight);
    window->user_data(owner);
    window->callback([](Fl_Widget*, void* data) {
      // FLTK also calls this for the Escape key; only the close button quits.
      if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
      static_cast<LauncherWindow*>(data)->close();
    });

    fl_font(FL_HELVETICA, kBodySize);
    // With a font height of 16 this gives 34 pixels.
    const int two_lines = 2 * fl_height() + 2;
    const int inner = kWidth - 2 * kMargin;
    int y = kMargin;

    auto* title = new Fl_Box(FL_NO_BOX, kMargin, y, inner, kTitleSize + 8, "Orvane");
    title->labelfont(FL_HELVETICA_BOLD);
    title->labelsize(kTitleSize);
    title->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    // The title is 25 + 8 = 33 high, so y goes from 24 to 24 + 33 + 15 = 72, where the status
    // label starts.
    y += title->h() + 15;

    status = wrapped_label(kMargin, y, two_lines, std::string(kStartingText).c_str());
    y += status->h() + 15 + 8;

    address = new Fl_Output(kMargin, y, inner, kEntryHeight);
    address->textsize(kBodySize);
    y += kEntryHeight + 8 + 12;

    int x = kMargin;
    // The button keeps the label pointer without copying it, so only text that outlives the
    // window, such as a literal, may be passed. Each call moves x past the new button and the gap.
    const auto add_button = [&](const char* label) {
      auto* button = new Fl_Button(x, y, text_width(label) + 28, kButtonHeight, label);
      button->labelsize(kBodySize);
      x += button->w() + kButtonGap;
      return button;
    };
    manager = add_button("Manager");
    treasurer = add_button("Treasurer");
    setup = add_button("Setup");
    y += kButtonHeight + 12;

    wrapped_label(kMargin, y, two_lines, std::string(kKeepOpenText).c_str());
    y += two_lines + 8;

    const int quit_width = text_width("Quit Orvane") + 28;
    // Placed from the right edge: a width of 100 would put it at 510 - 24 - 100 = 386.
    quit =
        new Fl_Button(kWidth - kMargin - quit_width, y, quit_width, kButtonHeight, "Quit Orvane");
    quit->labelsize(kBodySize);

    const struct {
      Fl_Button* button;
      Button which;
    } wiring[] = {{manager, Button::kManager},
                  {treasurer, Button::kTreasurer},
                  {setup, Button::kSetup},
                  {quit, Button::kQuit}};
    for (const auto& [button, which] : wiring) {
      button->callback(
          [](Fl_Widget* widget, void* data) {
            // The callback's data slot already carries the Button value, stored as a pointer-sized
            // integer, so the LauncherWindow is taken from the user data of the enclosing window.
            auto* self = static_cast<LauncherWindow*>(widget->window()->user_data());
            self->press(static_cast<Button>(reinterpret_cast<std::intptr_t>(data)));
          },
          reinterpret_cast<void*>(static_cast<std::intptr_t>(which)));
    }
    // Closes the group, so widgets made later are not added to this window.
    window->end();
  }

  void set_status(std::string_view text) {
    status->copy_label(std::string(text).c_str());
    status->redraw();
  }

  void open_page(std::string_view path) {
    const std::string base = address->value();
    if (base.empty()) return;  // not ready yet
    if (actions.open_url) actions.open_url(base + std::string(path));
  }

  // FLTK timeouts fire once, so each tick sets the next one after handling at most one event.
  static void poll_again(void* data) {
    auto* self = static_cast<Impl*>(data);
    self->owner->poll();
    Fl::repeat_timeout(kPollSeconds, poll_again, data);
  }
};

LauncherWindow::LauncherWindow(LauncherQueue& queue, WindowActions actions)
    : impl_(std::make_unique<Impl>(queue, std::move(actions))) {
  // Set before build, which stores this pointer in the window. The LauncherWindow must therefore
  // stay at its address for as long as the widgets exist.
  impl_->owner = this;
  impl_->build();
}

LauncherWindow::~LauncherWindow() {
  // The pending timeout holds a pointer to impl_, so it is removed before impl_ goes away.
  if (impl_->polling) Fl::remove_timeout(Impl::poll_again, impl_.get());
  delete impl_->window;
}

void LauncherWindow::show() { impl_->window->show(); }

// Takes one event per call. A failure changes only the status, so with no earlier address the page
// buttons still do nothing. On Ready, the address and shutdown are stored before the browser is
// opened.
void LauncherWindow::poll() {
  auto event = impl_->queue.try_pop();
  if (!event) return;
  if (auto* failed = std::get_if<LauncherFailed>(&*event)) {
    impl_->set_status(failed->message);
    return;
  }
  auto& ready = std::get<LauncherReady>(*event);
  impl_->address->value(ready.base_url.c_str());
  impl_->shutdown = std::move(ready.shutdown);
  if (impl_->actions.record_address) impl_->actions.record_address(ready.base_url);
  impl_->set_status(kReadyText);
  if (impl_->actions.open_url) impl_->actions.open_url(ready.base_url);
}

// Polls once right away, so an event already queued is shown without waiting for the timer. A
// repeated call polls again but adds no second timer.
void LauncherWindow::start_polling() {
  poll();
  if (impl_->polling) return;
  impl_->polling = true;
  Fl::add_timeout(kPollSeconds, Impl::poll_again, impl_.get());
}

void LauncherWindow::quit() {
  // Runs on its own thread, so a shutdown that takes time does not block the window. The thread
  // has its own copy of the function and does not need impl_.
  if (impl_->shutdown) std::thread(impl_->shutdown).detach();
  if (impl_->polling) Fl::remove_timeout(Impl::poll_again, impl_.get());
  impl_->polling = false;
  // Hiding the last shown window makes Fl::run return.
  impl_->window->hide();
}

void LauncherWindow::press(Button button) {
  switch (button) {
    case Button::kManager:
      return impl_->open_page("");
    case Button::kTreasurer:
      return impl_->open_page("finance");
    case Button::kSetup:
      return impl_->open_page("setup");
    case Button::kQuit:
      return quit();
  }
}

void LauncherWindow::close() { quit(); }

std::string LauncherWindow::address() const { return impl_->address->value(); }

std::string LauncherWindow::status() const {
  // A label may be null, and a std::string must not be built from a null pointer.
  return impl_->status->label() ? impl_->status->label() : "";
}

Fl_Window& LauncherWindow::window() { return *impl_->window; }

}  // namespace orvane
