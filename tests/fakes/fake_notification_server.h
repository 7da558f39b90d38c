// A notification server of the tests' own on a given D-Bus bus: it owns
// org.freedesktop.Notifications and answers Notify (recording every call),
// GetCapabilities ("actions", "body", "body-markup"), GetServerInformation
// and CloseNotification, on a thread with its own GLib main loop. `click`
// emits ActionInvoked for a recorded notification, as a desktop does when the
// user clicks it. Throws std::runtime_error when it cannot connect or take
// the name within 10 seconds. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

struct NotifyCall {
  std::uint32_t id = 0;
  std::string app_name;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label ...
  std::map<std::string, std::string> text_hints;
};

class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(const std::string& bus_address);
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  std::vector<NotifyCall> calls() const;
  // Waits until at least `count` calls arrived; gives whether they did.
  bool wait_for_calls(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void click(std::uint32_t id, const std::string& action = "default");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
