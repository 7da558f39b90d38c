// A private X display for window tests: starts Xvfb (Debian's xvfb) on a free
// display number chosen by the server itself (-displayfd), without TCP. The
// destructor stops it. Throws std::runtime_error when Xvfb cannot be started
// or does not report its display within 10 seconds.
#pragma once

#include <string>

namespace orvane::testing {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":<number>", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

}  // namespace orvane::testing
