/*
 * Runs an Xvfb server as a child and learns its display number through a pipe. The constructor
 * blocks for the number's line, then builds the DISPLAY value; the destructor ends the server and
 * waits for it.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace orvane::testing {

Xvfb::Xvfb() {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(ready[0]);
    std::string fd = std::to_string(ready[1]);
    std::vector<const char*> args = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                                     "800x600x24", "-nolisten",  "tcp",      nullptr};
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp("Xvfb", const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  ::close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  // Each wait for a byte has its own 10 seconds; a timeout, a closed pipe or the newline ends the
  // loop.
  while (::poll(&wait, 1, 10000) > 0) {
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (number.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  }
  // The server writes the bare number, so "99" becomes ":99".
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace orvane::testing
