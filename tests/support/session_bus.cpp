/*
 * Forks and execs dbus-daemon, then reads the address it prints on a pipe, one byte at a time up
 * to the newline. The constructor blocks for that line, and the destructor ends the process and
 * reaps it.
 */
#include "tests/support/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace orvane::testing {

SessionBus::SessionBus() {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(ready[0]);
    // The pipe is made without close-on-exec, so its write end survives execvp and the daemon can
    // print to the number named here.
    const std::string print = "--print-address=" + std::to_string(ready[1]);
    std::vector<const char*> args = {"dbus-daemon", "--session", "--nofork", print.c_str(),
                                     nullptr};
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp("dbus-daemon", const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  ::close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  while (::poll(&wait, 1, 10000) > 0) {
    char c = 0;
    // A child that fails to exec closes its write end on exit; read then gives 0 and the address
    // stays empty.
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    address_ += c;
  }
  ::close(ready[0]);
  if (address_.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("dbus-daemon did not start (is the dbus-daemon package installed?)");
  }
}

SessionBus::~SessionBus() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace orvane::testing
