// fork + execve with three pipes and one poll loop, so a child that writes a
// lot to both streams while reading its input never deadlocks against us.
#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/exec_args.h"

namespace orvane::testing {

// Returns when both output streams have ended or `limit` has passed. A child killed at the limit
// keeps the output read so far and gets code 137, which is 128 plus 9 for SIGKILL.
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          std::chrono::seconds limit) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0) throw std::runtime_error("pipe");
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  ExecArgs exec_args(argv, env);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must not keep its copy of in[1], or its own standard input would never reach the
    // end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execve(exec_args.path(), exec_args.argv(), exec_args.envp());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  bool in_open = !input.empty();
  // With nothing to send, closing at once lets the child read end of file straight away.
  if (!in_open) ::close(in[1]);
  bool out_open = true, err_open = true;
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in_open) fds.push_back({in[1], POLLOUT, 0});
    // Waits at most a second, so the deadline is checked again even when the child stays silent.
    // Timeouts and interrupted calls just go round the loop.
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A write fails when the child has closed its input. With SIGPIPE ignored that merely ends
        // the sending, and the output is still collected.
        if (n < 0 || written == input.size()) {
          ::close(in[1]);
          in_open = false;
        }
        continue;
      }
      char buf[65536];
      const ssize_t n = ::read(p.fd, buf, sizeof buf);
      std::string& sink = p.fd == out[0] ? result.out : result.err;
      // A read of zero means every holder of the write end has closed it, including processes the
      // child started itself.
      if (n > 0) {
        sink.append(buf, static_cast<std::size_t>(n));
      } else {
        (p.fd == out[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_open) ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
  // A stream still open here means the loop ended at the deadline, so the child is killed before
  // the blocking wait below.
  if (out_open || err_open) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace orvane::testing
