// The argument and environment arrays execve wants, built before fork so the
// child only calls async-signal-safe functions. The arrays point into the
// object's own strings: keep it alive until execve.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvane::testing {

class ExecArgs {
 public:
  // argv[0] is the program's path; `env` becomes exactly the child's environment.
  ExecArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  const char* path() const { return argv_text_.empty() ? "" : argv_text_[0].c_str(); }
  char* const* argv() { return args_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> args_;
  std::vector<char*> envp_;
};

}  // namespace orvane::testing
