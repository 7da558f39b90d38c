/*
 * Starts a child with fork and execve and collects its exit status at most once. wait_for polls
 * without blocking and keeps the result in status_. Once that is set, neither wait_for nor the
 * destructor touches the pid again, which matters because the system may reuse the number after
 * the child is reaped.
 */
#include "tests/support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/exec_args.h"

namespace orvane::testing {
namespace {

int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const std::filesystem::path& output) {
  // Built before the fork, so the child has just system calls left to make before execve.
  ExecArgs exec_args(argv, env);
  const std::string out_path = output.empty() ? "/dev/null" : output.string();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // A failure in the child can't throw in the parent; it shows up as exit status 126 here, or
    // 127 when execve fails.
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close(in);
    ::close(out);
    ::execve(exec_args.path(), exec_args.argv(), exec_args.envp());
    ::_exit(127);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<int> BackgroundProcess::wait_for(std::chrono::milliseconds limit) {
  eventually(
      [this] {
        if (status_) return true;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, which leaves status_ empty.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = exit_code(status);
        return status_.has_value();
      },
      limit);
  return status_;
}

// A zero limit still checks once, because eventually tests the condition before the deadline.
bool BackgroundProcess::running() { return !wait_for(std::chrono::milliseconds(0)); }

}  // namespace orvane::testing
