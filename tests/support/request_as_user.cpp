// The child uses plain system calls only (it is forked from a process that
// may run threads) and reports through a socket pair; _exit skips the
// parent's atexit work.
#include "tests/support/request_as_user.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::testing {
namespace {

// Loops because send may take just part of the data; MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would kill the process.
void send_all(int fd, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    const auto sent = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

std::string read_all(int fd) {
  // The 20 seconds apply to each recv, not to the whole read; when they run out, recv fails and
  // the loop ends with what has arrived so far.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  char chunk[4096];
  for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace

bool can_switch_users() { return ::geteuid() == 0; }

std::optional<std::string> request_as_user(int port, std::optional<uid_t> uid,
                                           const std::string& request) {
  int report[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, report) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    send_all(fd, request);
    send_all(report[1], read_all(fd));
    ::_exit(0);
  }
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return std::nullopt;
  }
  // Read before waitpid: a child with a long answer blocks in send until the socket pair is
  // drained, so waiting first could hang both.
  std::string got = read_all(report[0]);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit codes 2 and 3 from the child, or death by a signal, discard the bytes read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

}  // namespace orvane::testing
