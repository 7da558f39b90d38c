// Runs a program as a child process for end-to-end tests: exactly the given
// environment, `input` written to its standard input (then closed), both
// output streams collected. A child still running after `limit` is killed.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace orvane::testing {

struct ProgramResult {
  int code = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// argv[0] is the program's path. Throws std::runtime_error when the pipes
// cannot be made or the process cannot be started.
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::string& input = "",
                          std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace orvane::testing
