// A private D-Bus session bus for notification tests: starts Debian's
// dbus-daemon with the session configuration (--session --nofork
// --print-address=FD) and gives its address for DBUS_SESSION_BUS_ADDRESS.
// The destructor stops it. Throws std::runtime_error when dbus-daemon cannot
// be started or does not print its address within 10 seconds.
#pragma once

#include <string>

namespace orvane::testing {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  int pid_ = -1;
  std::string address_;
};

}  // namespace orvane::testing
