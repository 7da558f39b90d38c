// Desktop notifications: freedesktop notifications over the session D-Bus
// (org.freedesktop.Notifications), through libnotify.
//
// DesktopNotifier is the small interface the background loop talks to, so
// tests stand a recording fake in for it. `show` never blocks the caller and
// never throws: a notice that cannot be shown is dropped.
//
// LibnotifyNotifier runs libnotify on a thread of its own with a GLib main
// loop (started with the first notice), so a slow or missing notification
// server never holds up a check, and clicking a notice (its "default" action)
// reaches `open_url` with the notice's url while the process runs. Without a
// session bus (no DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus), or
// when the bus has no notification server, nothing is shown and one debug
// line (PLAYMETRICS_DEBUG) says so for the process's life. Titles go out as
// plain text and bodies with markup characters escaped: they carry texts the
// model wrote from inbox messages. `show` may be called from any thread;
// `flush` waits until every notice handed over so far has been dealt with.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orvane {

struct DesktopNotice {
  std::string kind;   // one of the kinds of check_notices.h
  std::string title;  // one line
  std::string body;   // plain text, lines separated by "\n"
  std::string url;    // what clicking opens
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual void show(const DesktopNotice& notice) = 0;
};

class LibnotifyNotifier : public DesktopNotifier {
 public:
  explicit LibnotifyNotifier(std::function<void(const std::string& url)> open_url);
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  void show(const DesktopNotice& notice) override;

  // Tests: waits for the notices handed over so far; then how many reached a
  // notification server and how many were dropped.
  void flush();
  std::size_t shown() const;
  std::size_t dropped() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
