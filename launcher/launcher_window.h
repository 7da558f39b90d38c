// The desktop launcher's window: a fixed 510x310 window titled "Orvane" that
// shows the local app's address, opens its pages in the browser and quits.
//
// Content, top to bottom, inside a 24-pixel margin: the title "Orvane"; the
// status label (kStartingText until the app reports); a read-only entry with
// the address (empty until ready); the buttons "Manager", "Treasurer" and
// "Setup", which open the address, the address + "finance" and the address +
// "setup" once the address is shown and do nothing before; a note; and
// "Quit Orvane", right-aligned. The window's close button quits too.
//
// poll() takes at most one event from the queue without waiting: a failure
// sets the status text; ready shows the address, remembers the server's
// shutdown, records the address (`record_address`), sets kReadyText and opens
// the address. start_polling() polls now and then every 150 ms on the window's
// thread. quit() runs the remembered shutdown on a new detached thread (the
// window does not wait for the server) and hides the window, which ends
// Fl::run().
//
// Every member must be called on the thread that runs FLTK's event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/launcher_events.h"

class Fl_Window;

namespace orvane {

inline constexpr std::string_view kStartingText = "Starting your workspace\u2026";
inline constexpr std::string_view kReadyText =
    "Your workspace is running on this computer. First time? Finish setup in your browser.";
inline constexpr std::string_view kKeepOpenText =
    "Keep this window open while using Orvane. Quit stops background checks.";

struct WindowActions {
  std::function<void(const std::string& url)> open_url;             // the default browser
  std::function<void(const std::string& base_url)> record_address;  // the address file
};

class LauncherWindow {
 public:
  enum class Button { kManager, kTreasurer, kSetup, kQuit };

  LauncherWindow(LauncherQueue& queue, WindowActions actions);
  ~LauncherWindow();
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;

  void show();
  void poll();
  void start_polling();
  void quit();
  // What a click on the button does.
  void press(Button button);
  // The window manager's close button.
  void close();

  std::string address() const;
  std::string status() const;
  Fl_Window& window();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
